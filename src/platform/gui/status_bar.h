// The status bar: three sunken panels and a size grip.
#pragma once

#include <QElapsedTimer>
#include <QString>
#include <QWidget>
#include <array>

class QLabel;
class QSizeGrip;
class QTimer;

namespace vornapax::gui {

/// Panel 0 spans pixels 0 to 100 and panel 1 pixels 100 to 200, both centred; panel 2,
/// left-aligned, runs from 200 to the right end whatever the width.
class TStatusBar : public QWidget {
  Q_OBJECT

 public:
  static constexpr int PanelCount = 3;
  static constexpr int FixedPanelWidth = 100;

  explicit TStatusBar(QWidget* parent = nullptr);

  /// The text is the panel's at once; it reaches the screen within RepaintInterval ms,
  /// or at once with RepaintNow().
  void SetPanelText(int panel, const QString& text);
  QString PanelText(int panel) const { return FTexts[static_cast<std::size_t>(panel)]; }
  /// The panel shows text until ClearNotice: the texts it is given meanwhile are not
  /// shown over it.
  void SetNotice(int panel, const QString& text);
  /// The panel loses its notice and is empty; nothing happens when it has none.
  void ClearNotice(int panel);
  /// Paints the panels whose text changed, before returning.
  void RepaintNow();
  /// RepaintNow(), unless the last repaint was less than RepaintInterval ms ago: then
  /// once that time is up. A screen shows a frame every 16 ms or so, and one repaint
  /// costs the UI thread about a tenth of a millisecond, so under a flood of requests
  /// this paints once a frame and looks the same as painting each at once.
  void RepaintSoon();
  static constexpr int RepaintInterval = 16;
  QLabel* Panel(int panel) const { return FPanels[static_cast<std::size_t>(panel)]; }

 signals:
  void PanelTextChanged(int panel, const QString& text);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void Show();  // puts the changed texts into the panels
  void Due();   // what changed reaches the screen when the interval is up

  std::array<QLabel*, PanelCount> FPanels{};
  // The texts as set; a panel shows its text once Show() has run. Each text change
  // would otherwise cost a paint of its panel, several per received line.
  std::array<QString, PanelCount> FTexts{};
  std::array<bool, PanelCount> FChanged{};
  // The panels that show a notice, which SetPanelText passes by.
  std::array<bool, PanelCount> FNoticed{};
  QTimer* FTimer = nullptr;     // runs while changes wait for the interval to end
  QElapsedTimer FSinceRepaint;  // since the last RepaintNow
  bool FRepaintDue = false;     // a repaint was asked for while the interval ran
  QSizeGrip* FGrip = nullptr;
};

}  // namespace vornapax::gui
