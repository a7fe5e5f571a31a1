// The Win32 gauge on its own, in this process: how it tells an ending in
// words (its picture and its window text, which a screen reader reads), in
// a red frame that shows at every percentage, and in its tooltip; and that
// a new start takes all of that away again.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ui/win32/control_ids.h"
#include "ui/win32/gauge.h"
#include "win32_harness.h"

namespace varnix::win32 {
namespace {

constexpr COLORREF kNavy = RGB(0, 0, 128), kGreen = RGB(0, 128, 0), kRed = RGB(255, 0, 0);
// A COLORREF keeps red in its low byte, so kRed is 0x0000FF, while the same red in a 32-bit bitmap
// reads 0xFF0000. The two constants cannot stand in for each other.
constexpr std::uint32_t kRedPixel = 0xFF0000;  // as 0x00RRGGBB

class Win32Gauge : public ::testing::Test {
 protected:
  void SetUp() override {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    // SetUp runs for each test, but Windows refuses to register a class name twice in one process,
    // so the static keeps the first result.
    static const bool registered = RegisterGaugeClass(instance);
    ASSERT_TRUE(registered);
    // The popup is created without WS_VISIBLE and is not shown later, so nothing appears on the
    // screen; Picture asks for the drawing by message instead.
    parent_ = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 420, 40, nullptr, nullptr, instance, nullptr);
    ASSERT_NE(parent_, nullptr);
    // The size 409 by 25 is repeated in Picture, in TextDiffering and in the pixel positions that
    // the tests check, so all of them change together.
    gauge_ = CreateWindowExW(0, kGaugeClassName, L"", WS_CHILD | WS_VISIBLE, 0, 0, 409, 25, parent_, nullptr,
                             instance, nullptr);
    ASSERT_NE(gauge_, nullptr);
  }
  // Destroying the parent destroys the gauge with it, as its child.
  void TearDown() override { DestroyWindow(parent_); }

  void Set(int progress, COLORREF color) {
    SendMessageW(gauge_, kGaugeSetProgress, static_cast<WPARAM>(progress), 0);
    SendMessageW(gauge_, kGaugeSetColor, color, 0);
  }
  std::wstring Text() const {
    wchar_t text[256] = {};
    GetWindowTextW(gauge_, text, 256);
    return text;
  }
  // The gauge's picture as it paints it, as 0x00RRGGBB, row by row.
  std::vector<std::uint32_t> Picture() const {
    constexpr int kWidth = 409, kHeight = 25;
    std::vector<std::uint32_t> pixels = win32test::BitmapPixels(kWidth, kHeight, [this](HDC dc) {
      SendMessageW(gauge_, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc), PRF_CLIENT);
    });
    for (std::uint32_t& p : pixels) p &= 0xFFFFFF;
    return pixels;
  }
  static int Count(const std::vector<std::uint32_t>& pixels, std::uint32_t colour) {
    int n = 0;
    for (std::uint32_t p : pixels) n += p == colour;
    return n;
  }
  // How many pixels differ between two pictures, inside the border and a
  // failure's frame: where the text is.
  static int TextDiffering(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
    int n = 0;
    for (int y = 4; y < 25 - 4; ++y)
      for (int x = 4; x < 409 - 4; ++x) n += a[static_cast<std::size_t>(y * 409 + x)] != b[static_cast<std::size_t>(y * 409 + x)];
    return n;
  }

  HWND parent_ = nullptr, gauge_ = nullptr;
};

struct EndingCase {
  const char* name;
  int progress;
  COLORREF fore;
  GaugeEnding ending;
  const wchar_t* says;  // what the bar shows, and its window text
};

TEST_F(Win32Gauge, TellsEachEndingInWordsWindowTextAndTooltip) {
  const EndingCase cases[] = {
      {"done", 100, kGreen, {L"done", L"END.", false}, L"100% \u2013 done"},
      {"not connected", 20, kRed, {L"not connected", L"ERROR !!! VARNIX not connected.", true},
       L"20% \u2013 not connected"},
      {"differs", 30, kRed, {L"differs at Joy1 pin 3", L"END.", true}, L"30% \u2013 differs at Joy1 pin 3"},
      {"refused", 0, kRed, {L"refused: Joy1 pin 1 has no choice", L"ERROR !!! Configuration incomplete.", true},
       L"0% \u2013 refused: Joy1 pin 1 has no choice"},
      {"busy", 0, kRed, {L"another transfer is running", L"ERROR !!! Another transfer is running.", true},
       L"0% \u2013 another transfer is running"},
  };
  // All cases share one gauge, so each begins by clearing the ending of the case before; otherwise
  // the old words would be in the "before" picture.
  for (const EndingCase& c : cases) {
    SCOPED_TRACE(c.name);
    ClearGaugeEnding(gauge_);
    Set(c.progress, c.fore);
    const std::vector<std::uint32_t> before = Picture();
    ShowGaugeEnding(gauge_, c.ending);
    const std::vector<std::uint32_t> after = Picture();

    EXPECT_EQ(Text(), c.says);
    EXPECT_EQ(GaugeTooltipText(gauge_), c.ending.log_line);
    // Both pictures have the same progress and colour, so what differs between them comes from the
    // ending alone.
    EXPECT_GT(TextDiffering(before, after), 100) << "the words are not drawn";
    if (c.ending.failed) {
      EXPECT_GT(Count(after, kRedPixel), 300) << "a failure must show red at " << c.progress << " %";
      EXPECT_EQ(after[0], 0u) << "the single black border stays";
      // Row 12 is the middle of the 25 rows. Column 0 is the border and column 1 the frame; on the
      // right, column 408 is the border and 407 the frame.
      EXPECT_EQ(after[409 * 12 + 1], kRedPixel) << "the frame, left";
      EXPECT_EQ(after[409 * 12 + 407], kRedPixel) << "the frame, right";
    } else {
      EXPECT_EQ(Count(after, kRedPixel), 0);
    }
  }
}

TEST_F(Win32Gauge, ANewStartShowsThePercentageAloneAgain) {
  // This is checked before any message is sent: a newly created gauge already has its percentage
  // as window text.
  EXPECT_EQ(Text(), L"0%");
  Set(0, kRed);
  EXPECT_EQ(Count(Picture(), kRedPixel), 0) << "red at 0 % without an ending paints no red";
  ShowGaugeEnding(gauge_, {L"another transfer is running", L"ERROR !!! Another transfer is running.", true});
  ClearGaugeEnding(gauge_);
  Set(0, kNavy);
  EXPECT_EQ(Text(), L"0%");
  EXPECT_EQ(GaugeTooltipText(gauge_), L"");
  EXPECT_EQ(Count(Picture(), kRedPixel), 0);
  Set(45, kNavy);
  EXPECT_EQ(Text(), L"45%");
  SetWindowTextW(gauge_, L"something else");
  EXPECT_EQ(Text(), L"45%") << "the text is the gauge's state alone";
  EXPECT_EQ(GaugeTooltipText(parent_), L"") << "not a gauge";
}

// Under a dark high-contrast scheme the field and the text over it take the
// scheme's colours, so the percentage stays readable; the fills keep their
// colours and the text over them stays white.
TEST_F(Win32Gauge, DrawsItsFieldAndTextInTheSystemsColours) {
  const int elements[] = {COLOR_WINDOW, COLOR_WINDOWTEXT};
  COLORREF saved[2];
  for (int i = 0; i < 2; ++i) saved[i] = GetSysColor(elements[i]);
  constexpr COLORREF kDark = RGB(16, 16, 16), kYellow = RGB(255, 255, 0);
  const COLORREF dark[] = {kDark, kYellow};
  ASSERT_TRUE(SetSysColors(2, elements, dark));
  struct Restore {
    const int* elements;
    const COLORREF* colours;
    ~Restore() { SetSysColors(2, elements, colours); }
  } restore{elements, saved};
  auto pixel = [](COLORREF c) { return static_cast<std::uint32_t>(GetRValue(c) << 16 | GetGValue(c) << 8 | GetBValue(c)); };

  const struct {
    COLORREF fill;
    std::uint32_t fill_pixel;
  } fills[] = {{kNavy, 0x000080}, {kGreen, 0x008000}, {kRed, kRedPixel}};
  for (const auto& f : fills) {
    SCOPED_TRACE(f.fill_pixel);
    Set(50, f.fill);
    const std::vector<std::uint32_t> picture = Picture();
    EXPECT_EQ(picture[0], pixel(kYellow)) << "the border, in the text's colour";
    EXPECT_EQ(picture[409 * 3 + 400], pixel(kDark)) << "the field";
    EXPECT_EQ(picture[409 * 3 + 10], f.fill_pixel) << "the fill";
    // "50%" straddles the end of the fill: white over it, the scheme's text beside.
    EXPECT_GT(Count(picture, 0xFFFFFF), 5) << "the text over the fill";
    constexpr int kBorder = 2 * 409 + 2 * (25 - 2);
    EXPECT_GT(Count(picture, pixel(kYellow)), kBorder) << "the border, and the text over the field";
    EXPECT_EQ(Count(picture, 0x000000), 0) << "no black text on the dark field";
  }
  Set(0, kNavy);
  EXPECT_GT(Count(Picture(), pixel(kYellow)), 2 * 409 + 2 * (25 - 2) + 5) << "0 %: the text over the bare field";
  EXPECT_EQ(Count(Picture(), 0xFFFFFF), 0);
}

}  // namespace
}  // namespace varnix::win32
