// The window drawn in the desktop's colours: a dark palette reaches the log (text,
// background, selection) and the status panels, and no colour of their own is left; the
// frames of check marks and fields stand out in it.
#include <QContextMenuEvent>
#include <QGroupBox>
#include <QImage>
#include <QMenu>
#include <QPalette>
#include <QTimer>
#include <functional>

#include "form_fixture.h"
#include "platform/gui/contrast_style.h"

namespace vornapax::test {
namespace {

class TPalette : public TFormFixture {};

QPalette DarkPalette() {
  // Button and window colours, and the shades of the frames made from them.
  QPalette dark(QColor(49, 54, 59), QColor(49, 54, 59));
  dark.setColor(QPalette::WindowText, QColor(239, 240, 241));
  dark.setColor(QPalette::ButtonText, QColor(239, 240, 241));
  dark.setColor(QPalette::Base, QColor(35, 38, 41));
  dark.setColor(QPalette::Text, QColor(239, 240, 241));
  dark.setColor(QPalette::Highlight, QColor(61, 174, 233));
  dark.setColor(QPalette::HighlightedText, QColor(252, 252, 252));
  return dark;
}

int Count(const QImage& picture, const std::function<bool(const QColor&)>& counts) {
  int count = 0;
  for (int y = 0; y < picture.height(); ++y) {
    for (int x = 0; x < picture.width(); ++x) {
      if (counts(picture.pixelColor(x, y))) ++count;
    }
  }
  return count;
}
int Count(const QImage& picture, const QColor& colour) {
  return Count(picture, [&](const QColor& pixel) { return pixel == colour; });
}
// Letters in a light colour, smoothed into the dark around them.
int CountLight(const QImage& picture) {
  return Count(picture, [](const QColor& pixel) { return pixel.lightness() > 160; });
}

TEST_F(TPalette, LogAndPanelsAreDrawnInADarkPalette) {
  app::TMForm& form = Form();
  const QPalette dark = DarkPalette();
  form.setPalette(dark);
  WaitUntil([] { return false; }, 3 * log::TLogView::RepaintInterval, Pump);

  const QImage log = form.Logger->viewport()->grab().toImage();
  const int area = log.width() * log.height();
  // Mostly background, and the banner's letters in the text colour.
  EXPECT_GT(Count(log, dark.color(QPalette::Base)), area / 2);
  EXPECT_GT(CountLight(log), 300);

  form.Logger->SelectAll();
  const QImage selected = form.Logger->viewport()->grab().toImage();
  EXPECT_GT(Count(selected, dark.color(QPalette::Highlight)), 1000);
  EXPECT_GT(Count(selected, dark.color(QPalette::HighlightedText)), 100);

  for (int i = 0; i < gui::TStatusBar::PanelCount; ++i) {
    const QImage panel = form.StatusBar->Panel(i)->grab().toImage();
    EXPECT_GT(Count(panel, dark.color(QPalette::Window)), panel.width() * panel.height() / 2)
        << "panel " << i;
    EXPECT_GT(CountLight(panel), 20) << "panel " << i;
    // The sunken frame too is drawn from the palette, in none of the light palette's colours.
    EXPECT_EQ(Count(panel, QColor(Qt::white)), 0) << "panel " << i;
  }
}

// A pixel that a person tells apart from the background it is drawn on.
bool StandsOut(const QColor& pixel, const QColor& background) {
  return qAbs(pixel.lightness() - background.lightness()) >= 48;
}

// The picture of the log's context menu as it opens, and the place of its entry text.
QImage GrabContextMenu(log::TLogView& log, const QString& text, QRect* entry) {
  QImage picture;
  QTimer::singleShot(0, [&] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (menu == nullptr) return;
    for (QAction* action : menu->actions()) {
      if (action->text() == text) *entry = menu->actionGeometry(action);
    }
    picture = menu->grab().toImage();
    menu->close();
  });
  QContextMenuEvent open(QContextMenuEvent::Keyboard, QPoint(10, 10),
                         log.viewport()->mapToGlobal(QPoint(10, 10)));
  QApplication::sendEvent(log.viewport(), &open);
  return picture;
}

// With the program's style in place, as its main puts it, and the dark palette as the
// desktop's: a checked entry of the context menu shows its mark inside a whole frame,
// and the command box shows its edge, both apart from the window around them.
TEST_F(TPalette, CheckMarksAndFieldsStandOutInADarkPalette) {
  gui::TContrastStyle::Install();
  QApplication::setPalette(DarkPalette());
  app::TMForm& form = Form();
  form.Logger->SetShowTimes(true);
  form.Logger->setFocus();  // the command box's edge without the focus's colour
  Pump();

  QRect entry;
  const QImage menu = GrabContextMenu(*form.Logger, QStringLiteral("Show &Times"), &entry);
  ASSERT_FALSE(menu.isNull());
  ASSERT_TRUE(entry.isValid());
  const QColor background = menu.pixelColor(entry.right() - 4, entry.center().y());
  // The check box stands at the entry's left: the first run of columns, from the left,
  // that hold pixels apart from the background; a column without any ends it.
  QRect box;
  for (int x = entry.left(); x <= entry.right(); ++x) {
    QRect column;
    for (int y = entry.top(); y <= entry.bottom(); ++y) {
      if (StandsOut(menu.pixelColor(x, y), background)) column |= QRect(x, y, 1, 1);
    }
    if (column.isNull() && !box.isNull()) break;
    box |= column;
  }
  ASSERT_GE(box.width(), 10) << "a frame around the mark, not the mark alone";
  ASSERT_GE(box.height(), 10);
  const auto countOut = [&](QPoint from, QPoint step, int n) {
    int count = 0;
    for (int i = 0; i < n; ++i) {
      if (StandsOut(menu.pixelColor(from + i * step), background)) ++count;
    }
    return count;
  };
  EXPECT_GE(countOut(box.topLeft(), {1, 0}, box.width()), box.width() * 3 / 4) << "top edge";
  EXPECT_GE(countOut(box.bottomLeft(), {1, 0}, box.width()), box.width() * 3 / 4) << "bottom";
  EXPECT_GE(countOut(box.topLeft(), {0, 1}, box.height()), box.height() * 3 / 4) << "left edge";
  EXPECT_GE(countOut(box.topRight(), {0, 1}, box.height()), box.height() * 3 / 4) << "right";
  // The mark inside, in the text's colour on the box's own.
  const QRect inside = box.adjusted(3, 3, -3, -3);
  const QColor fill = menu.pixelColor(inside.topLeft());
  int mark = 0;
  for (int y = inside.top(); y <= inside.bottom(); ++y) {
    for (int x = inside.left(); x <= inside.right(); ++x) {
      if (StandsOut(menu.pixelColor(x, y), fill)) ++mark;
    }
  }
  EXPECT_GE(mark, 8) << "the check mark";

  // The command box's edge, at the middle of each side, against the group box around it.
  const QImage field = form.EditCommand->grab().toImage();
  const QRect place = form.EditCommand->geometry();
  const QColor window =
      form.GroupBox1->grab().toImage().pixelColor(place.left() - 3, place.center().y());
  const int w = field.width();
  const int h = field.height();
  for (const QPoint point : {QPoint(0, h / 2), QPoint(w - 1, h / 2), QPoint(w / 2, 0)}) {
    EXPECT_TRUE(StandsOut(field.pixelColor(point), window))
        << "the command box's edge at " << point.x() << "," << point.y();
  }
  QApplication::setPalette(QPalette());
}

}  // namespace
}  // namespace vornapax::test
