// The window drawn in the desktop's colours: a dark palette reaches the log (text,
// background, selection) and the status panels, and no colour of their own is left.
#include <QImage>
#include <QPalette>
#include <functional>

#include "form_fixture.h"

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
  WaitUntil([] { return false; }, 3 * gui::TLogView::RepaintInterval, Pump);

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

}  // namespace
}  // namespace vornapax::test
