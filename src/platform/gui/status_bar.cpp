#include "platform/gui/status_bar.h"

#include <QLabel>
#include <QSizeGrip>

namespace vornapax::gui {

TStatusBar::TStatusBar(QWidget* parent) : QWidget(parent) {
  for (int i = 0; i < PanelCount; ++i) {
    auto* panel = new QLabel(this);
    panel->setObjectName(QStringLiteral("Panel%1").arg(i));
    panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    panel->setAlignment((i < 2 ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignVCenter);
    panel->setTextFormat(Qt::PlainText);
    FPanels[static_cast<std::size_t>(i)] = panel;
  }
  FGrip = new QSizeGrip(this);
  setFocusPolicy(Qt::NoFocus);
  // Opaque, so that repainting the bar after each received line leaves the window
  // behind it alone.
  setAutoFillBackground(true);
}

void TStatusBar::SetPanelText(int panel, const QString& text) {
  Panel(panel)->setText(text);
  emit PanelTextChanged(panel, text);
}

QString TStatusBar::PanelText(int panel) const { return Panel(panel)->text(); }

void TStatusBar::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const int h = height();
  Panel(0)->setGeometry(0, 0, FixedPanelWidth, h);
  Panel(1)->setGeometry(FixedPanelWidth, 0, FixedPanelWidth, h);
  Panel(2)->setGeometry(2 * FixedPanelWidth, 0, qMax(0, width() - 2 * FixedPanelWidth), h);
  const QSize grip = FGrip->sizeHint().boundedTo(QSize(h, h));
  FGrip->setGeometry(width() - grip.width(), h - grip.height(), grip.width(), grip.height());
  FGrip->raise();
}

}  // namespace vornapax::gui
