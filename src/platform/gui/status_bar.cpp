/*
 * Batches text changes so that a burst of them costs one paint. SetPanelText stores a text and
 * marks its panel, and Due arms a single-shot timer for the rest of RepaintInterval. At the
 * timeout Show hands the marked texts to the labels, or RepaintNow also paints them before it
 * returns.
 */
#include "platform/gui/status_bar.h"

#include <QLabel>
#include <QSizeGrip>
#include <QTimer>

#include <algorithm>

#include "platform/gui/application.h"

namespace vornapax::gui {

TStatusBar::TStatusBar(QWidget* parent) : QWidget(parent) {
  for (int i = 0; i < PanelCount; ++i) {
    auto* panel = new QLabel(this);
    panel->setObjectName(QStringLiteral("Panel%1").arg(i));
    panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    panel->setAlignment((i < 2 ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignVCenter);
    panel->setTextFormat(Qt::PlainText);
    panel->setAutoFillBackground(true);  // a panel's repaint leaves the bar behind it alone
    FPanels[static_cast<std::size_t>(i)] = panel;
  }
  FGrip = new QSizeGrip(this);
  FTimer = new QTimer(this);
  FTimer->setSingleShot(true);
  Application::Connect(FTimer, &QTimer::timeout, this, [this] {
    if (FRepaintDue) {
      FRepaintDue = false;
      RepaintNow();
    } else {
      Show();  // painted with the window's next paint
      FSinceRepaint.start();
    }
  });
  setFocusPolicy(Qt::NoFocus);
  // Opaque, so that repainting the bar after each received line leaves the window
  // behind it alone.
  setAutoFillBackground(true);
}

void TStatusBar::SetPanelText(int panel, const QString& text) {
  const auto index = static_cast<std::size_t>(panel);
  // Under a notice the new text is dropped, not kept for later: ClearNotice leaves the panel
  // empty, and no signal goes out.
  if (FNoticed[index]) return;
  FTexts[index] = text;
  FChanged[index] = true;
  Due();
  emit PanelTextChanged(panel, text);
}

void TStatusBar::SetNotice(int panel, const QString& text) {
  const auto index = static_cast<std::size_t>(panel);
  // Lifted for the call, as SetPanelText would otherwise return early and a second notice could
  // not replace the first.
  FNoticed[index] = false;
  SetPanelText(panel, text);
  FNoticed[index] = true;
}

void TStatusBar::ClearNotice(int panel) {
  const auto index = static_cast<std::size_t>(panel);
  if (!FNoticed[index]) return;
  FNoticed[index] = false;
  SetPanelText(panel, QString());
}

void TStatusBar::Due() {
  if (FTimer->isActive()) return;
  const qint64 since = FSinceRepaint.isValid() ? FSinceRepaint.elapsed() : RepaintInterval;
  // With 5 ms gone the timer gets 11; with 40 gone the difference of -24 is clamped to 0, and the
  // timer fires on the next pass of the event loop.
  FTimer->start(static_cast<int>(std::clamp<qint64>(RepaintInterval - since, 0, RepaintInterval)));
}

void TStatusBar::Show() {
  for (int i = 0; i < PanelCount; ++i) {
    const auto index = static_cast<std::size_t>(i);
    if (!FChanged[index]) continue;
    FChanged[index] = false;
    Panel(i)->setText(FTexts[index]);
  }
}

void TStatusBar::RepaintNow() {
  // Copied first, as Show clears the flags that tell which panels to repaint.
  std::array<bool, PanelCount> changed = FChanged;
  Show();
  for (int i = 0; i < PanelCount; ++i) {
    if (changed[static_cast<std::size_t>(i)]) Panel(i)->repaint();
  }
  FSinceRepaint.start();
}

void TStatusBar::RepaintSoon() {
  if (!FSinceRepaint.isValid() || FSinceRepaint.elapsed() >= RepaintInterval) {
    FTimer->stop();
    // Left set, this would turn the timeout of a later plain text change into a forced repaint.
    FRepaintDue = false;
    RepaintNow();
    return;
  }
  FRepaintDue = true;
  Due();
}

void TStatusBar::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const int h = height();
  Panel(0)->setGeometry(0, 0, FixedPanelWidth, h);
  Panel(1)->setGeometry(FixedPanelWidth, 0, FixedPanelWidth, h);
  Panel(2)->setGeometry(2 * FixedPanelWidth, 0, qMax(0, width() - 2 * FixedPanelWidth), h);
  const QSize grip = FGrip->sizeHint().boundedTo(QSize(h, h));
  FGrip->setGeometry(width() - grip.width(), h - grip.height(), grip.width(), grip.height());
  // The grip overlaps the right end of panel 2 and must stay above it.
  FGrip->raise();
}

}  // namespace vornapax::gui
