// The application's style, made to keep its controls visible in a dark palette.
#pragma once

#include <QProxyStyle>

namespace vornapax::gui {

/// Qt's Fusion style (the one Qt takes when the desktop names no style it has) draws
/// the frame of a check box, a radio button and a line edit in the window colour made
/// 40% darker: on a dark window that is all but the window itself, and a menu's check
/// mark or the command box's edge can hardly be seen. Over Fusion, in a palette whose
/// window is darker than its text, this style hands Fusion those frames with the
/// window colour raised so that they come out a grey halfway to the text. Every other
/// style, and every other palette, is drawn as it is.
class TContrastStyle : public QProxyStyle {
 public:
  /// Over the style that QStyleFactory makes for key.
  explicit TContrastStyle(const QString& key);

  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;

  /// Puts the style in place over the application's own (once a QApplication exists).
  static void Install();

 private:
  const bool FOverFusion;
};

}  // namespace vornapax::gui
