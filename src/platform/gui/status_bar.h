// The status bar: three sunken panels and a size grip.
#pragma once

#include <QString>
#include <QWidget>
#include <array>

class QLabel;
class QSizeGrip;

namespace vornapax::gui {

/// Panel 0 spans pixels 0 to 100 and panel 1 pixels 100 to 200, both centred; panel 2,
/// left-aligned, runs from 200 to the right end whatever the width.
class TStatusBar : public QWidget {
  Q_OBJECT

 public:
  static constexpr int PanelCount = 3;
  static constexpr int FixedPanelWidth = 100;

  explicit TStatusBar(QWidget* parent = nullptr);

  void SetPanelText(int panel, const QString& text);
  QString PanelText(int panel) const;
  QLabel* Panel(int panel) const { return FPanels[static_cast<std::size_t>(panel)]; }

 signals:
  void PanelTextChanged(int panel, const QString& text);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  std::array<QLabel*, PanelCount> FPanels{};
  QSizeGrip* FGrip = nullptr;
};

}  // namespace vornapax::gui
