/*
 * Intercepts three framed primitives on their way to Fusion and gives it a copy of the option
 * whose window colour has been raised; everything else passes through QProxyStyle untouched. The
 * constructor decides once whether the base is Fusion, while darkness is judged at each draw from
 * the option's own palette, so a palette change needs no notice here.
 */
#include "platform/gui/contrast_style.h"

#include <QApplication>
#include <QStyleOption>

namespace vornapax::gui {

namespace {

bool IsDark(const QPalette& palette) {
  return palette.color(QPalette::Window).lightness() <
         palette.color(QPalette::WindowText).lightness();
}

// A window colour from which Fusion's outline (that colour 40% darker) comes out
// between the window and its text, a little nearer the window.
QColor RaisedWindow(const QPalette& palette) {
  // A channel of 40 under text of 240 gives an outline of 40 + 200 * 9 / 20 = 130. lighter(140)
  // raises that to 182, and Fusion's darkening divides by 1.4 again, back to about 130.
  const QColor window = palette.color(QPalette::Window);
  const QColor text = palette.color(QPalette::WindowText);
  const auto between = [](int from, int to) { return from + (to - from) * 9 / 20; };
  const QColor outline(between(window.red(), text.red()), between(window.green(), text.green()),
                       between(window.blue(), text.blue()));
  return outline.lighter(140);
}

template <class TOption>
void DrawRaised(const QStyle* style, QStyle::PrimitiveElement element, const TOption& option,
                QPainter* painter, const QWidget* widget) {
  // The caller's option is const and may be used for further drawing, so the colour changes in a
  // copy.
  TOption raised = option;
  raised.palette.setColor(QPalette::Window, RaisedWindow(option.palette));
  style->drawPrimitive(element, &raised, painter, widget);
}

}  // namespace

TContrastStyle::TContrastStyle(const QString& key)
    : QProxyStyle(key),
      FOverFusion(baseStyle()->name().compare(u"fusion", Qt::CaseInsensitive) == 0) {}

void TContrastStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option,
                                   QPainter* painter, const QWidget* widget) const {
  const bool framed = element == PE_IndicatorCheckBox || element == PE_IndicatorRadioButton ||
                      element == PE_FrameLineEdit;
  if (!FOverFusion || !framed || option == nullptr || !IsDark(option->palette)) {
    QProxyStyle::drawPrimitive(element, option, painter, widget);
    return;
  }
  // Fusion finds the check box's own data through the option's type, so the copy keeps it.
  if (const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option)) {
    DrawRaised(baseStyle(), element, *button, painter, widget);
  } else if (const auto* frame = qstyleoption_cast<const QStyleOptionFrame*>(option)) {
    DrawRaised(baseStyle(), element, *frame, painter, widget);
  } else {
    DrawRaised(baseStyle(), element, *option, painter, widget);
  }
}

void TContrastStyle::Install() {
  // A second call finds the style in place and does nothing, so proxies don't stack.
  if (dynamic_cast<TContrastStyle*>(QApplication::style()) != nullptr) return;
  // Built from the style's name, not its object: QApplication deletes the old style when it takes
  // ownership of the new one.
  QApplication::setStyle(new TContrastStyle(QApplication::style()->name()));
}

}  // namespace vornapax::gui
