// The gauge on its own: how it tells an ending in words, in a red frame
// that shows at every percentage, in its tooltip and to a screen reader,
// and that a new transaction's start takes all of that away again.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QImage>
#include <QtMath>
#include <memory>

#include "ui/qt/gauge.h"
#include "ui/qt/main_window.h"

namespace varnix::qt {
namespace {

const QColor kNavy(0, 0, 128), kGreen(0, 128, 0), kRed(255, 0, 0), kWhite(255, 255, 255);

// How many of a gauge's pixels inside its border are pure red: the fill of
// a failure, or its frame.
int RedPixels(Gauge& gauge) {
  const QImage image = gauge.grab().toImage();
  const int border = qCeil(image.devicePixelRatio());
  int n = 0;
  for (int y = border; y < image.height() - border; ++y)
    for (int x = border; x < image.width() - border; ++x) n += image.pixelColor(x, y) == kRed;
  return n;
}

// How many pixels differ between two pictures of the same gauge, inside
// its border and a failure's frame: where the text is.
int TextDiffering(const QImage& a, const QImage& b) {
  const int inner = qCeil(4 * a.devicePixelRatio());
  int n = 0;
  for (int y = inner; y < a.height() - inner; ++y)
    for (int x = inner; x < a.width() - inner; ++x) n += a.pixel(x, y) != b.pixel(x, y);
  return n;
}

class GaugeEndings : public ::testing::Test {
 protected:
  GaugeEndings() : gauge(std::make_unique<Gauge>()) {
    gauge->setFont(WindowFont());
    gauge->resize(409, 25);
  }
  std::unique_ptr<Gauge> gauge;
};

struct EndingCase {
  const char* name;
  int progress;
  QColor fore;
  GaugeEnding ending;
  const char* says;  // what the bar shows, and a screen reader reads
};

const EndingCase kEndings[] = {
    {"done", 100, kGreen, {"done", "END.", false}, "100% \u2013 done"},
    {"not connected", 20, kRed, {"not connected", "ERROR !!! VARNIX not connected.", true}, "20% \u2013 not connected"},
    {"differs", 30, kRed, {"differs at Joy1 pin 3", "END.", true}, "30% \u2013 differs at Joy1 pin 3"},
    {"refused", 0, kRed,
     {"refused: Joy1 pin 1 has no choice", "ERROR !!! Configuration incomplete.", true},
     "0% \u2013 refused: Joy1 pin 1 has no choice"},
    {"busy", 0, kRed,
     {"another transfer is running", "ERROR !!! Another transfer is running.", true},
     "0% \u2013 another transfer is running"},
    {"stopped", 15, kRed, {"stopped", "ERROR !!! Transfer stopped.", true}, "15% \u2013 stopped"},
};

TEST_F(GaugeEndings, TellEachEndingInWordsTooltipAndToAScreenReader) {
  for (const EndingCase& c : kEndings) {
    SCOPED_TRACE(c.name);
    gauge->ClearEnding();
    gauge->SetProgress(c.progress);
    gauge->SetForeColor(c.fore);
    const QImage before = gauge->grab().toImage();
    gauge->ShowEnding(c.ending);

    EXPECT_EQ(gauge->StateText(), QString::fromUtf8(c.says));
    EXPECT_EQ(gauge->toolTip(), c.ending.log_line);
    EXPECT_GT(TextDiffering(before, gauge->grab().toImage()), 100) << "the words are not drawn";
    if (c.ending.failed) {
      EXPECT_GT(RedPixels(*gauge), 300) << "a failure must show red at " << c.progress << " %";
    } else {
      EXPECT_EQ(RedPixels(*gauge), 0);
    }

    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(gauge.get());
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->role(), QAccessible::ProgressBar);
    EXPECT_EQ(a->text(QAccessible::Description), QString::fromUtf8(c.says));
    ASSERT_NE(a->valueInterface(), nullptr);
    EXPECT_EQ(a->valueInterface()->currentValue().toInt(), c.progress);
    EXPECT_EQ(a->valueInterface()->maximumValue().toInt(), 100);
  }
}

// A red gauge at 0 % without an ending (a transaction still to tell how it
// ended) has no red to show; with a failed ending its frame is red.
TEST_F(GaugeEndings, AFailureAtNoProgressIsRedOnlyByItsFrame) {
  gauge->SetProgress(0);
  gauge->SetForeColor(kRed);
  EXPECT_EQ(RedPixels(*gauge), 0);
  gauge->ShowEnding({"another transfer is running", "ERROR !!! Another transfer is running.", true});
  const QImage image = gauge->grab().toImage();
  const qreal dpr = image.devicePixelRatio();
  // A logical pixel's colour, taken at its centre.
  auto at = [&](int x, int y) { return image.pixelColor(QPoint(qFloor((x + 0.5) * dpr), qFloor((y + 0.5) * dpr))); };
  EXPECT_EQ(at(0, 0), QColor(0, 0, 0)) << "the single border stays";
  for (QPoint p : {QPoint(2, 12), QPoint(200, 2), QPoint(406, 12), QPoint(200, 22)})
    EXPECT_EQ(at(p.x(), p.y()), kRed) << p.x() << "," << p.y();
  EXPECT_EQ(at(5, 12), kWhite) << "the field inside the frame";
}

TEST_F(GaugeEndings, ANewStartShowsThePercentageAloneAgain) {
  gauge->SetProgress(20);
  gauge->SetForeColor(kRed);
  gauge->ShowEnding({"not connected", "ERROR !!! VARNIX not connected.", true});
  gauge->ClearEnding();
  gauge->SetProgress(0);
  gauge->SetForeColor(kNavy);
  EXPECT_EQ(gauge->StateText(), "0%");
  EXPECT_TRUE(gauge->toolTip().isEmpty());
  EXPECT_EQ(RedPixels(*gauge), 0);
  gauge->SetProgress(45);
  EXPECT_EQ(gauge->StateText(), "45%");
  EXPECT_EQ(QAccessible::queryAccessibleInterface(gauge.get())->text(QAccessible::Description), "45%");
}

// Words too long for the bar end in an ellipsis on it, never outside its
// field; the tooltip and the screen reader keep them whole.
TEST_F(GaugeEndings, WordsTooLongForTheBarAreCutOnItOnly) {
  const QString words = QString("differs ").repeated(20).trimmed();
  gauge->SetProgress(0);
  gauge->ShowEnding({words, "END.", true});
  EXPECT_EQ(gauge->StateText(), "0% \u2013 " + words);
  const QImage image = gauge->grab().toImage();
  const int inner = qCeil(4 * image.devicePixelRatio());  // border and frame
  for (int y = inner; y < image.height() - inner; ++y) {
    EXPECT_EQ(image.pixelColor(inner, y), kWhite) << "text runs into the left end, row " << y;
    EXPECT_EQ(image.pixelColor(image.width() - inner - 1, y), kWhite) << "text runs into the right end, row " << y;
  }
}

// Under a dark theme the field and the percentage over it are the palette's,
// so that both stay readable; the fill keeps its navy, green or red and the
// text over the fill stays white.
TEST_F(GaugeEndings, ADarkPaletteDrawsTheFieldAndTextFromThePalette) {
  const QColor dark_base(30, 30, 36), light_text(230, 230, 230);
  QPalette dark = gauge->palette();
  dark.setColor(QPalette::Base, dark_base);
  dark.setColor(QPalette::Text, light_text);
  dark.setColor(QPalette::WindowText, light_text);
  gauge->setPalette(dark);
  gauge->SetForeColor(kNavy);
  gauge->SetProgress(30);
  const QImage image = gauge->grab().toImage();
  const qreal dpr = image.devicePixelRatio();
  const int y = qRound(4 * dpr);  // above the text
  EXPECT_EQ(image.pixelColor(qRound(10 * dpr), y), kNavy);
  EXPECT_EQ(image.pixelColor(image.width() - qRound(10 * dpr), y), dark_base);
  int light = 0, white_field = 0;
  for (int yy = 0; yy < image.height(); ++yy)
    for (int x = image.width() * 4 / 10; x < image.width() * 6 / 10; ++x) {
      light += image.pixelColor(x, yy) == light_text;
      white_field += image.pixelColor(x, yy) == kWhite;
    }
  EXPECT_GT(light, 10) << "the percentage over the dark field is the palette's text";
  EXPECT_EQ(white_field, 0) << "no white field under a dark palette";
}

}  // namespace
}  // namespace varnix::qt
