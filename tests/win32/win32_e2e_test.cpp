// The Windows program end to end, under wine or on Windows: the real
// varnixcfg.exe with its Win32 backend against varnix-emulator.exe, a second
// process pressing the lock keys through the same backend. The test program
// plays the user through window messages (see win32_harness.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

#include "config/key_table.h"
#include "link/led_link.h"
#include "platform/hex_form.h"
#include "form/form_layout.h"
#include "form/window_menu.h"
#include "ui/win32/control_ids.h"
#include "ui/win32/win32_text.h"
#include "support/completion_cases.h"
#include "win32_harness.h"

#include <shellapi.h>

namespace varnix::win32test {
namespace {

constexpr COLORREF kNavyRef = RGB(0, 0, 128), kGreenRef = RGB(0, 128, 0), kRedRef = RGB(255, 0, 0);
constexpr DWORD kStartMs = 20000;
constexpr DWORD kTransactionMs = 30000;

// Port 1: "MSX / Sharp MZ800" with pin 5 on power; arrows, Space, Return, and
// a code on pin 9 that the type overrides. Port 2: "Custom" with a to g.
constexpr std::array<std::uint8_t, 16> kImage = {0x83, 0x52, 0x51, 0x50, 0x4F, 0x2C, 0x28, 0x1E,
                                                 0x00, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A};
constexpr const char* kPinLists[2][7] = {{"CB11", "CB12", "CB13", "CB14", "CB16", "CB17", "CB19"},
                                         {"CB21", "CB22", "CB23", "CB24", "CB26", "CB27", "CB29"}};

std::wstring Hex(const std::array<std::uint8_t, 16>& image) {
  wchar_t text[40] = {};
  for (std::size_t i = 0; i < image.size(); ++i) std::swprintf(text + 2 * i, 3, L"%02x", image[i]);
  return text;
}

std::wstring TempPath(const wchar_t* name) {
  wchar_t folder[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, folder);
  return std::wstring(folder) + name + std::to_wstring(GetCurrentProcessId());
}

std::string ReadWholeFile(const std::wstring& path) {
  std::ifstream in(path.c_str(), std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A length of the layout (96-dpi pixels) at dpi, as the window rounds it.
int AtDpi(int length, UINT dpi) { return MulDiv(length, static_cast<int>(dpi), 96); }

// The window's place, client size, controls and font, as the layout table has
// them at dpi.
void ExpectLaidOutAt(const FormProbe& probe, UINT dpi) {
  HWND form = probe.form();
  const FormLayout& layout = MainFormLayout();
  RECT client{}, outer{};
  GetClientRect(form, &client);
  GetWindowRect(form, &outer);
  // The layout's client area with the status line below it; the menu bar
  // is the frame's.
  EXPECT_EQ(client.right, AtDpi(layout.client_width, dpi));
  EXPECT_EQ(client.bottom, AtDpi(layout.client_height + layout.status_height, dpi));
  EXPECT_NE(GetMenu(form), nullptr);
  EXPECT_EQ(outer.left, AtDpi(layout.left, dpi));
  EXPECT_EQ(outer.top, AtDpi(layout.top, dpi));
  for (const ControlLayout& c : layout.controls) {
    SCOPED_TRACE(std::string(c.name));
    ASSERT_NE(probe.Control(c.name), nullptr);
    int left = c.left, top = c.top;
    if (const ControlLayout* group = FindControl(c.parent)) {
      left += group->left;
      top += group->top;
    }
    const RECT r = probe.ClientRect(c.name);
    EXPECT_EQ(r.left, AtDpi(left, dpi));
    EXPECT_EQ(r.top, AtDpi(top, dpi));
    if (c.kind == ControlKind::Label) {
      EXPECT_GT(r.right - r.left, 0);  // sized to its text
      EXPECT_GE(r.bottom - r.top, AtDpi(layout.font_pixels, dpi)) << "the font is not at the window's scale";
    } else {
      EXPECT_EQ(r.right - r.left, AtDpi(c.width, dpi));
      EXPECT_EQ(r.bottom - r.top, AtDpi(c.height, dpi));
    }
  }
}

class Win32EndToEnd : public ::testing::Test {
 protected:
  void TearDown() override {
    // Closing the window ends the program normally.
    CloseProgramAndEmulator(app_, emulator_, true);
    if (!state_file_.empty()) DeleteFileW(state_file_.c_str());
  }

  void StartEmulator(const std::wstring& extra) {
    state_file_ = TempPath(L"varnix-state-");
    DeleteFileW(state_file_.c_str());
    const std::wstring exe = ProgramPath("VARNIX_EMULATOR_EXE", VARNIX_EMULATOR_PATH);
    ASSERT_TRUE(emulator_.Start(exe, L"--image " + Hex(kImage) + L" --state \"" + state_file_ + L"\" --log - " + extra, true))
        << "cannot start the emulator";
    std::string line;
    ASSERT_TRUE(emulator_.ReadLine(line, kStartMs)) << "the emulator did not start";
    ASSERT_NE(line.find("start"), std::string::npos) << line;
  }

  FormProbe StartProgram() {
    const std::wstring exe = ProgramPath("VARNIX_APP_EXE", VARNIX_APP_PATH);
    EXPECT_TRUE(app_.Start(exe, L"", false)) << "cannot start the program";
    HWND form = FormProbe::WaitForForm(kStartMs);
    EXPECT_NE(form, nullptr) << "no window";
    return FormProbe(form);
  }

  ChildProcess app_, emulator_;
  std::wstring state_file_;
};

// The window as the layout table has it, and its state right after start.
TEST_F(Win32EndToEnd, ShowsTheWindowAsLaidOut) {
  FormProbe probe = StartProgram();
  ASSERT_NE(probe.form(), nullptr);
  HWND form = probe.form();
  const FormLayout& layout = MainFormLayout();

  wchar_t caption[128] = {};
  GetWindowTextW(form, caption, 128);
  EXPECT_STREQ(caption, L"VARNIX configuration settings");
  HWND owner = GetWindow(form, GW_OWNER);
  ASSERT_NE(owner, nullptr) << "no application window";
  wchar_t title[128] = {};
  GetWindowTextW(owner, title, 128);
  EXPECT_STREQ(title, L"VARNIXCFG");

  const LONG style = GetWindowLongW(form, GWL_STYLE);
  EXPECT_TRUE(style & WS_CAPTION);
  EXPECT_TRUE(style & WS_SYSMENU);
  EXPECT_TRUE(style & WS_MINIMIZEBOX);
  EXPECT_FALSE(style & WS_MAXIMIZEBOX);
  EXPECT_FALSE(style & WS_THICKFRAME) << "the border must be fixed";
  const std::wstring exe = ProgramPath("VARNIX_APP_EXE", VARNIX_APP_PATH);
  EXPECT_GE(ExtractIconExW(exe.c_str(), -1, nullptr, nullptr, 0), 1u) << "the program has no icon";

  ExpectLaidOutAt(probe, 96);
  for (const ControlLayout& c : layout.controls) {
    SCOPED_TRACE(std::string(c.name));
    if (c.kind == ControlKind::Gauge) {
      EXPECT_EQ(probe.Text(c.name), "0%") << "a gauge's text is what it shows";
    } else if (c.kind != ControlKind::ComboBox) {
      EXPECT_EQ(probe.Text(c.name), c.caption);  // the buttons' too: no accelerator
    }
    EXPECT_EQ(probe.Visible(c.name), c.visible);
    EXPECT_EQ(probe.Enabled(c.name), c.enabled);
  }

  // The lists as the creation handler leaves them.
  for (const char* type_list : {"Joy1Type", "Joy2Type"}) {
    ASSERT_EQ(probe.Count(type_list), 5);
    EXPECT_EQ(probe.Entry(type_list, 2), "Atari / Commodore C64");
    EXPECT_EQ(probe.Index(type_list), 0);
    EXPECT_EQ(probe.Text(type_list), "Custom");
  }
  for (const auto& port : kPinLists)
    for (const char* list : port) {
      EXPECT_EQ(probe.Count(list), kKeyCount) << list;
      EXPECT_EQ(probe.Index(list), 0) << list;
    }
  EXPECT_EQ(probe.Count("CB15"), 2);
  EXPECT_EQ(probe.Entry("CB11", 1), "not used");
  EXPECT_EQ(probe.Entry("CB11", 120), "Right GUI");
  EXPECT_EQ(probe.Entry("CB17", 1), "Power 5V");
  EXPECT_EQ(probe.Entry("CB29", 1), "GND");
  for (const char* gauge : {"GaugeRead", "GaugeWrite", "GaugeVerify"}) {
    EXPECT_EQ(probe.Progress(gauge), 0);
    EXPECT_EQ(probe.Color(gauge), kNavyRef);
  }
  EXPECT_EQ(probe.Log(), std::vector<std::string>{"Memo1"});

  // The Tab key's round: the layout's sequence, and back to the start.
  const std::vector<std::string_view> sequence = TabSequence();
  ASSERT_FALSE(sequence.empty());
  HWND at = probe.Control(sequence.front());
  for (std::size_t i = 1; i <= sequence.size(); ++i) {
    at = GetNextDlgTabItem(form, at, FALSE);
    EXPECT_EQ(at, probe.Control(sequence[i % sequence.size()])) << "after " << sequence[i - 1];
  }
}

// A screen reader reads the windows in their window order and names a list
// by the label just before it, a window of a class of its own by its text:
// each list comes after its row's labels, each gauge (its text its state)
// after its button, and the ground pin's labels between pins 7 and 9.
TEST_F(Win32EndToEnd, AScreenReaderFindsEachControlAfterWhatNamesIt) {
  FormProbe probe = StartProgram();
  ASSERT_NE(probe.form(), nullptr);
  std::vector<std::string> order;  // the names of the children, in window order
  for (HWND w = GetWindow(probe.form(), GW_CHILD); w; w = GetWindow(w, GW_HWNDNEXT))
    order.emplace_back(win32::ControlName(GetDlgCtrlID(w)));
  using Texts = std::vector<std::string>;
  // The texts of the n windows just before the control, in window order.
  auto before = [&](const char* control, std::size_t n) {
    const auto at = std::find(order.begin(), order.end(), control);
    Texts texts;
    for (auto i = at; i != order.begin() && texts.size() < n;) texts.insert(texts.begin(), probe.Text(*--i));
    return texts;
  };
  const std::pair<const char*, Texts> named[] = {
      {"Joy1Type", {"Type:"}},       {"CB11", {"(1)", "Up"}},  {"CB15", {"(5)", "Power"}},
      {"CB19", {"(9)", "Button 3"}}, {"Joy2Type", {"Type:"}},  {"CB29", {"(9)", "Button 3"}},
      {"GaugeRead", {"Read"}},       {"GaugeWrite", {"Write"}}, {"GaugeVerify", {"Verify"}}};
  for (const auto& [control, want] : named) EXPECT_EQ(before(control, want.size()), want) << control;
  EXPECT_EQ(probe.Text("GaugeRead"), "0%");
  const auto at = [&](const char* name) { return std::find(order.begin(), order.end(), name) - order.begin(); };
  EXPECT_LT(at("CB17"), at("Label116"));
  EXPECT_LT(at("Label18"), at("Label126"));
  probe.Type("Joy1Type", L"ms");  // MSX / Sharp MZ800: pin 9 is GND
  EXPECT_EQ(before("CB19", 2), (Texts{"(9)", "GND"}));
}

// A transaction disables the buttons; the focus on the button that ran it
// comes back to it at the end, instead of being lost.
TEST_F(Win32EndToEnd, TheFocusStaysOnTheButtonAcrossATransaction) {
  FormProbe probe = StartProgram();
  ASSERT_NE(probe.form(), nullptr);
  const DWORD thread = GetWindowThreadProcessId(probe.form(), nullptr);
  auto focus = [&] {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    return GetGUIThreadInfo(thread, &info) ? info.hwndFocus : nullptr;
  };
  HWND button = probe.Control("ButtonWrite");
  SetForegroundWindow(probe.form());
  ASSERT_TRUE(WaitUntil([&] { return GetForegroundWindow() == probe.form(); }, 5000));
  // The Tab key, as the user presses it, until the focus is on the button.
  for (int i = 0; i < 30 && focus() != button; ++i) {
    for (bool up : {false, true}) {
      INPUT input{};
      input.type = INPUT_KEYBOARD;
      input.ki.wVk = VK_TAB;
      input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
      SendInput(1, &input, sizeof input);
    }
    WaitUntil([&] { return false; }, 50);
  }
  ASSERT_EQ(focus(), button) << "the Tab key did not reach the button";
  probe.Click("ButtonWrite");  // no adapter: the Write ends not connected
  ASSERT_TRUE(probe.WaitForTransaction("GaugeWrite", kTransactionMs));
  EXPECT_TRUE(WaitUntil([&] { return focus() == button; }, 2000))
      << "the focus is on " << win32::ControlName(GetDlgCtrlID(focus())) << " (" << focus() << ")";
}

// The pixels of a control as they are on the screen, as 0x00RRGGBB.
std::vector<std::uint32_t> ScreenPixels(HWND control, int& width, int& height) {
  RECT r{};
  GetWindowRect(control, &r);
  width = r.right - r.left;
  height = r.bottom - r.top;
  return BitmapPixels(width, height, [&](HDC dc) {
    HDC screen = GetDC(nullptr);
    BitBlt(dc, 0, 0, width, height, screen, r.left, r.top, SRCCOPY);
    ReleaseDC(nullptr, screen);
  });
}

// The percentage is black over the white field and white over the fill,
// whatever the fore colour, as in the Qt window.
TEST_F(Win32EndToEnd, GaugeDrawsItsPercentageBlackOnTheFieldWhiteOnTheFill) {
  FormProbe probe = StartProgram();
  ASSERT_NE(probe.form(), nullptr);
  HWND gauge = probe.Control("GaugeVerify");
  SendMessageW(gauge, win32::kGaugeSetColor, kRedRef, 0);
  // The colours of the text's pixels (those inside the border that are not
  // background), once the screen shows the bar filled to filled_columns.
  auto text_pixels = [&](int filled_columns, std::uint32_t background) {
    std::vector<std::uint32_t> out;
    WaitUntil(
        [&] {
          int width = 0, height = 0;
          const std::vector<std::uint32_t> pixels = ScreenPixels(gauge, width, height);
          out.clear();
          int fill = 0;
          for (int y = 2; y < height - 2; ++y)
            for (int x = 2; x < width - 2; ++x) {
              const std::uint32_t c = pixels[static_cast<std::size_t>(y * width + x)] & 0xFFFFFF;
              if (y == 2 && c == 0xFF0000) ++fill;
              if (c != background) out.push_back(c);
            }
          return fill == filled_columns && !out.empty();
        },
        5000);
    return out;
  };
  auto red = [](std::uint32_t c) { return static_cast<int>((c >> 16) & 255); };
  auto green = [](std::uint32_t c) { return static_cast<int>((c >> 8) & 255); };
  auto blue = [](std::uint32_t c) { return static_cast<int>(c & 255); };
  SendMessageW(gauge, win32::kGaugeSetProgress, 0, 0);
  const std::vector<std::uint32_t> on_field = text_pixels(0, 0xFFFFFF);
  ASSERT_FALSE(on_field.empty()) << "no text drawn";
  for (std::uint32_t c : on_field) ASSERT_LE(std::abs(red(c) - green(c)), 40) << "not grey: " << std::hex << c;
  EXPECT_TRUE(std::any_of(on_field.begin(), on_field.end(), [&](std::uint32_t c) { return red(c) < 100; }));
  SendMessageW(gauge, win32::kGaugeSetProgress, 100, 0);
  RECT r{};
  GetClientRect(gauge, &r);
  const std::vector<std::uint32_t> on_fill = text_pixels(r.right - 4, 0xFF0000);  // all inside the border and margin
  ASSERT_FALSE(on_fill.empty()) << "no text drawn";
  for (std::uint32_t c : on_fill) {
    ASSERT_GE(red(c), 200) << "not between red and white: " << std::hex << c;
    ASSERT_LE(std::abs(green(c) - blue(c)), 40) << std::hex << c;
  }
}

// A Write refused before anything is sent stands at 0 %: its words say why,
// and its frame is red where no part of the bar is filled.
TEST_F(Win32EndToEnd, ARefusedWriteSaysWhyAndShowsRedAtNoProgress) {
  FormProbe probe = StartProgram();
  ASSERT_NE(probe.form(), nullptr);
  probe.Type("CB11", L"qq");
  ASSERT_EQ(probe.Index("CB11"), -1);
  probe.Click("ButtonWrite");
  ASSERT_TRUE(WaitUntil([&] { return probe.Color("GaugeWrite") == kRedRef; }, kTransactionMs));
  EXPECT_EQ(probe.Progress("GaugeWrite"), 0);
  EXPECT_EQ(probe.Text("GaugeWrite"), "0% \u2013 refused: Joy1 pin 1 has no choice");
  EXPECT_EQ(probe.Log().back(), "ERROR !!! Configuration incomplete.");
  // What to do next, and the list to do it in holds the focus.
  EXPECT_TRUE(WaitUntil([&] { return probe.StatusLine() ==
      "Write: refused: Joy1 pin 1 has no choice. Choose an entry in its list, then Write again."; }, 5000))
      << probe.StatusLine();
  GUITHREADINFO focus{};
  focus.cbSize = sizeof focus;
  ASSERT_TRUE(GetGUIThreadInfo(GetWindowThreadProcessId(probe.form(), nullptr), &focus));
  EXPECT_TRUE(focus.hwndFocus == probe.Control("CB11") || GetParent(focus.hwndFocus) == probe.Control("CB11"));
  // A choice makes the refusal's words stale: colour and percentage stay.
  probe.Type("CB11", L"w");
  EXPECT_TRUE(WaitUntil([&] { return probe.Text("GaugeWrite") == "0%"; }, 5000)) << probe.Text("GaugeWrite");
  EXPECT_EQ(probe.Color("GaugeWrite"), kRedRef);
  int red = 0;
  EXPECT_TRUE(WaitUntil(
      [&] {
        int width = 0, height = 0;
        const std::vector<std::uint32_t> pixels = ScreenPixels(probe.Control("GaugeWrite"), width, height);
        red = static_cast<int>(
            std::count_if(pixels.begin(), pixels.end(), [](std::uint32_t c) { return (c & 0xFFFFFF) == 0xFF0000; }));
        return red > 300;
      },
      5000))
      << "only " << red << " red pixels on the screen";
}

// The manifest declares per-monitor DPI awareness (version 2, then 1), so
// that Windows leaves the drawing at the monitor's scale to the program.
TEST(Win32Program, ManifestDeclaresPerMonitorDpiAwareness) {
  const std::wstring exe = ProgramPath("VARNIX_APP_EXE", VARNIX_APP_PATH);
  HMODULE module = LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(module, nullptr);
  HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));  // the process manifest
  ASSERT_NE(found, nullptr) << "no manifest among the resources";
  const char* data = static_cast<const char*>(LockResource(LoadResource(module, found)));
  const std::string manifest(data, SizeofResource(module, found));
  FreeLibrary(module);
  const std::size_t awareness = manifest.find("<dpiAwareness");
  ASSERT_NE(awareness, std::string::npos) << manifest;
  const std::size_t value = manifest.find('>', awareness) + 1;
  EXPECT_EQ(manifest.substr(value, manifest.find('<', value) - value), "PerMonitorV2, PerMonitor");
  EXPECT_NE(manifest.find(">true/pm</dpiAware>"), std::string::npos) << "the older systems' form";
}

// At 150 % (LogPixels 144, which wine takes as every monitor's scale) the
// window is the layout scaled by 1.5: place, sizes and font alike.
class Win32AtScale : public Win32EndToEnd {
 protected:
  static constexpr DWORD kDpi = 144;
  explicit Win32AtScale(DWORD dpi = kDpi) : dpi_(dpi) {}
  void SetUp() override {
    // This thread sees the program's window in its own pixels.
    SetThreadDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
    DWORD size = sizeof saved_;
    had_value_ = RegGetValueW(HKEY_CURRENT_USER, kDesktopKey, L"LogPixels", RRF_RT_REG_DWORD, nullptr, &saved_,
                              &size) == ERROR_SUCCESS;
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, kDesktopKey, L"LogPixels", REG_DWORD, &dpi_, sizeof dpi_),
              ERROR_SUCCESS);
  }
  void TearDown() override {
    Win32EndToEnd::TearDown();
    if (had_value_) {
      RegSetKeyValueW(HKEY_CURRENT_USER, kDesktopKey, L"LogPixels", REG_DWORD, &saved_, sizeof saved_);
    } else {
      RegDeleteKeyValueW(HKEY_CURRENT_USER, kDesktopKey, L"LogPixels");
    }
  }
  static constexpr const wchar_t* kDesktopKey = L"Control Panel\\Desktop";
  DWORD dpi_;
  DWORD saved_ = 0;
  bool had_value_ = false;
};

TEST_F(Win32AtScale, WindowKeepsTheLayoutsProportions) {
  FormProbe probe = StartProgram();
  ASSERT_NE(probe.form(), nullptr);
  ExpectLaidOutAt(probe, kDpi);
}

// At scale 2 (192 dpi) the window is taller than the 1080 pixels of the test's
// screen, and at scale 4 wider than its 1920 too: it is moved onto the work
// area as far as it must, and the layout's part of its client area scrolls,
// the status line staying in view at its foot.
class Win32TooLargeForTheScreen : public Win32AtScale, public ::testing::WithParamInterface<DWORD> {
 protected:
  Win32TooLargeForTheScreen() : Win32AtScale(GetParam()) {}
};

TEST_P(Win32TooLargeForTheScreen, LiesOnTheScreenAndScrolls) {
  const UINT dpi = GetParam();
  FormProbe probe = StartProgram();
  ASSERT_NE(probe.form(), nullptr);
  HWND form = probe.form();
  const FormLayout& layout = MainFormLayout();
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  ASSERT_TRUE(GetMonitorInfoW(MonitorFromWindow(form, MONITOR_DEFAULTTONEAREST), &monitor));
  const RECT room = monitor.rcWork;
  RECT outer{}, client{};
  GetWindowRect(form, &outer);
  GetClientRect(form, &client);
  EXPECT_GE(outer.left, room.left);
  EXPECT_GE(outer.top, room.top);
  EXPECT_LE(outer.right, room.right);
  EXPECT_LE(outer.bottom, room.bottom);
  const bool too_wide = AtDpi(layout.client_width, dpi) + 40 > room.right - room.left;
  const bool too_high = AtDpi(layout.client_height + layout.status_height, dpi) + 40 > room.bottom - room.top;
  ASSERT_TRUE(too_high) << "no test of the fit at this screen size";
  // Moved only as far as it must: where the width fits, it keeps its place's left.
  if (!too_wide) {
    EXPECT_EQ(outer.left, AtDpi(layout.left, dpi));
    EXPECT_EQ(client.right, AtDpi(layout.client_width, dpi));
  }
  const LONG style = GetWindowLongW(form, GWL_STYLE);
  EXPECT_NE(style & WS_VSCROLL, 0);
  EXPECT_EQ((style & WS_HSCROLL) != 0, too_wide);

  // The status line at the foot of the client area, in view.
  RECT status{};
  GetWindowRect(GetDlgItem(form, win32::kStatusLineId), &status);
  MapWindowPoints(HWND_DESKTOP, form, reinterpret_cast<POINT*>(&status), 2);
  const int status_height = AtDpi(layout.client_height + layout.status_height, dpi) - AtDpi(layout.client_height, dpi);
  const int page = client.bottom - status_height;
  EXPECT_GE(status.top, page);
  EXPECT_LE(status.bottom, client.bottom);
  // Where the layout has a control, at the scale, unscrolled.
  auto place = [dpi](const char* name) {
    const ControlLayout* c = FindControl(name);
    int left = c->left, top = c->top;
    if (const ControlLayout* group = FindControl(c->parent)) {
      left += group->left;
      top += group->top;
    }
    return POINT{AtDpi(left, dpi), AtDpi(top, dpi)};
  };
  EXPECT_EQ(probe.ClientRect("Joy1Type").top, place("Joy1Type").y) << "the top of the layout at first";

  // The buttons lie below what shows, until it scrolls to the bottom (and
  // to the right).
  EXPECT_GT(probe.ClientRect("ButtonVerify").bottom, page);
  SendMessageW(form, WM_VSCROLL, SB_BOTTOM, 0);
  SendMessageW(form, WM_HSCROLL, SB_BOTTOM, 0);
  for (const char* name : {"ButtonRead", "ButtonVerify", "GaugeVerify"}) {
    SCOPED_TRACE(name);
    const RECT r = probe.ClientRect(name);
    EXPECT_GE(r.top, 0);
    EXPECT_LE(r.bottom, page);
    EXPECT_LE(r.right, client.right);
  }
  RECT after{};
  GetWindowRect(GetDlgItem(form, win32::kStatusLineId), &after);
  MapWindowPoints(HWND_DESKTOP, form, reinterpret_cast<POINT*>(&after), 2);
  EXPECT_EQ(after.top, status.top) << "the status line does not scroll";
  // The layout's proportions hold while scrolled.
  const RECT read = probe.ClientRect("ButtonRead"), verify = probe.ClientRect("ButtonVerify");
  EXPECT_EQ(verify.left - read.left, place("ButtonVerify").x - place("ButtonRead").x);
  EXPECT_EQ(verify.top - read.top, place("ButtonVerify").y - place("ButtonRead").y);

  // Back at the top, as it started.
  SendMessageW(form, WM_VSCROLL, SB_TOP, 0);
  SendMessageW(form, WM_HSCROLL, SB_TOP, 0);
  EXPECT_EQ(probe.ClientRect("ButtonRead").left, place("ButtonRead").x);
  EXPECT_EQ(probe.ClientRect("ButtonRead").top, place("ButtonRead").y);

  // The Tab key to the Verify button, out of sight below: it scrolls into view.
  ASSERT_GT(probe.ClientRect("ButtonVerify").bottom, page);
  const DWORD thread = GetWindowThreadProcessId(form, nullptr);
  auto focus = [&] {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    return GetGUIThreadInfo(thread, &info) ? info.hwndFocus : nullptr;
  };
  for (int i = 0; i < 40 && focus() != probe.Control("ButtonVerify"); ++i) {
    const HWND before = focus();
    probe.Key(VK_TAB);
    WaitUntil([&] { return focus() != before; }, 2000);
  }
  ASSERT_EQ(focus(), probe.Control("ButtonVerify"));
  EXPECT_TRUE(WaitUntil([&] { return probe.ClientRect("ButtonVerify").bottom <= page; }, 5000))
      << probe.ClientRect("ButtonVerify").bottom << " below " << page;
  EXPECT_GE(probe.ClientRect("ButtonVerify").top, 0);
}

INSTANTIATE_TEST_SUITE_P(Scales, Win32TooLargeForTheScreen, ::testing::Values(DWORD{192}, DWORD{384}));

// Typing completes to the first entry that begins with the typed text; a
// type list's change runs its profile, a pin list's runs nothing.
TEST_F(Win32EndToEnd, ListsCompleteWhatIsTypedAndTypeListsApplyTheirProfile) {
  FormProbe probe = StartProgram();
  ASSERT_NE(probe.form(), nullptr);

  probe.Type("CB12", L"s");
  EXPECT_EQ(probe.Index("CB12"), 20);  // "s S"
  probe.Type("CB12", L"P", false);
  EXPECT_EQ(probe.Index("CB12"), 42);  // "Space", letter case ignored
  EXPECT_EQ(probe.Text("CB12"), "sPace");  // the letters as typed, the rest as the entry has it
  probe.Type("CB12", L"x", false);
  EXPECT_EQ(probe.Index("CB12"), -1);
  EXPECT_EQ(probe.Text("CB12"), "sPx");
  probe.Type("CB12", L"\b", false);
  EXPECT_EQ(probe.Index("CB12"), -1) << "what is left is no entry";
  EXPECT_EQ(probe.Text("CB12"), "sP");

  probe.Type("Joy1Type", L"ms");
  EXPECT_EQ(probe.Index("Joy1Type"), 3);
  EXPECT_EQ(probe.Text("Joy1Type"), "msX / Sharp MZ800");
  EXPECT_EQ(probe.Index("CB15"), 1);
  EXPECT_FALSE(probe.Enabled("CB15"));
  EXPECT_EQ(probe.Index("CB19"), 1);
  EXPECT_EQ(probe.Text("Label19"), "GND");

  // Text that no entry begins with applies no profile.
  probe.Type("Joy1Type", L"q");
  EXPECT_EQ(probe.Index("Joy1Type"), -1);
  EXPECT_EQ(probe.Text("Label19"), "GND");
  EXPECT_FALSE(probe.Enabled("CB19"));

  // Picking the next entry with the arrow key is a change too.
  probe.Key("Joy2Type", VK_DOWN);
  EXPECT_EQ(probe.Index("Joy2Type"), 1);  // "Amstrad CPC"
  EXPECT_EQ(probe.Text("Label25"), "N.C.");
  EXPECT_FALSE(probe.Enabled("CB25"));
}

// The keystroke table of the completion model, through the real lists of
// the running program, one case after the other.
TEST_F(Win32EndToEnd, ListsFollowTheKeystrokeTable) {
  namespace cc = completion_cases;
  FormProbe probe = StartProgram();
  ASSERT_NE(probe.form(), nullptr);
  for (const cc::Case& c : cc::kCases) {
    SCOPED_TRACE(c.name);
    // The arrow keys pass over the supply's "not used" of pins 1 to 4 and 6
    // (TheArrowKeysPassOverTheSupplysNotUsed): no arrow key picks it here.
    const std::string list_name = c.list;
    if (c.pick == 1 && list_name.size() == 4 && list_name.rfind("CB", 0) == 0 &&
        std::string("12346").find(list_name[3]) != std::string::npos)
      continue;
    HWND list = probe.Control(c.list);
    SendMessageW(list, CB_SETCURSEL, 0, 0);  // back to the window's start
    // A pick with the arrow keys, from entry 0.
    for (int i = 0; i < c.pick; ++i) probe.Key(c.list, VK_DOWN);
    probe.Type(c.list, L"");  // entered as the Tab key does: all highlighted
    for (const char* k = c.keys; *k != '\0'; ++k) {
      switch (*k) {
        case cc::kDelete: probe.Key(c.list, VK_DELETE); break;
        case cc::kHome: probe.Key(c.list, VK_HOME); break;
        case cc::kEnd: probe.Key(c.list, VK_END); break;
        case cc::kLeft: probe.Key(c.list, VK_LEFT); break;
        case cc::kRight: probe.Key(c.list, VK_RIGHT); break;
        default: probe.Type(c.list, std::wstring(1, static_cast<wchar_t>(*k)), false); break;  // Backspace too
      }
    }
    EXPECT_EQ(probe.Text(c.list), c.text);
    EXPECT_EQ(probe.Highlighted(c.list), c.highlight);
    EXPECT_EQ(probe.Index(c.list), c.selected);
  }
}

// A type field left partial or empty selects no type and runs no profile;
// opening the drop-down over it selects nothing behind the field's back.
TEST_F(Win32EndToEnd, PartialOrEmptyTypeFieldRunsNoProfile) {
  FormProbe probe = StartProgram();
  ASSERT_NE(probe.form(), nullptr);
  probe.Type("Joy1Type", L"m");  // MSX: pins 5 and 9 locked
  ASSERT_EQ(probe.Index("Joy1Type"), 3);
  ASSERT_FALSE(probe.Enabled("CB19"));
  probe.Type("Joy1Type", L"\b", false);
  EXPECT_EQ(probe.Text("Joy1Type"), "m");
  EXPECT_EQ(probe.Index("Joy1Type"), -1);
  probe.Type("Joy1Type", L"\b", false);
  EXPECT_EQ(probe.Text("Joy1Type"), "");
  EXPECT_EQ(probe.Index("Joy1Type"), -1) << "an empty field selects nothing";
  EXPECT_FALSE(probe.Enabled("CB19")) << "a profile ran";
  EXPECT_EQ(probe.Text("Label19"), "GND");

  probe.Type("CB11", L"sp\b");
  ASSERT_EQ(probe.Index("CB11"), -1);
  HWND list = probe.Control("CB11");
  SendMessageW(list, CB_SHOWDROPDOWN, TRUE, 0);
  Sleep(200);  // the list settles its selection after it has opened
  EXPECT_EQ(probe.Index("CB11"), -1);
  EXPECT_EQ(probe.Text("CB11"), "sp");
  SendMessageW(list, CB_SHOWDROPDOWN, FALSE, 0);
  EXPECT_EQ(probe.Index("CB11"), -1);
  EXPECT_EQ(probe.Text("CB11"), "sp");
}

// Read, Write and Verify against the emulator, with their successful and
// mismatched endings, the window following the adapter's image.
TEST_F(Win32EndToEnd, ReadWriteAndVerifyAgainstTheEmulator) {
  StartEmulator(L"");
  FormProbe probe = StartProgram();
  ASSERT_NE(probe.form(), nullptr);

  probe.Click("ButtonRead");
  // A click on another button while the transaction runs does nothing.
  ASSERT_TRUE(WaitUntil([&] { return !probe.Enabled("ButtonWrite"); }, 5000));
  probe.Click("ButtonWrite");
  ASSERT_TRUE(probe.WaitForTransaction("GaugeRead", kTransactionMs));
  EXPECT_EQ(probe.Progress("GaugeRead"), 100);
  EXPECT_EQ(probe.Color("GaugeRead"), kGreenRef);
  EXPECT_EQ(probe.Text("GaugeRead"), "100% \u2013 done");
  EXPECT_EQ(probe.Color("GaugeWrite"), kNavyRef);
  std::vector<std::string> expected_log{"Memo1"};
  for (std::uint8_t b : kImage) expected_log.push_back("Recv " + HexForm(b));
  expected_log.push_back("END.");
  EXPECT_EQ(probe.Log(), expected_log);

  EXPECT_EQ(probe.Index("Joy1Type"), 3);
  EXPECT_EQ(probe.Index("CB15"), 1);
  EXPECT_EQ(probe.Index("Joy2Type"), 0);
  EXPECT_EQ(probe.Index("CB25"), 0);
  for (int port = 0; port < 2; ++port)
    for (int pin = 0; pin < 7; ++pin) {
      const char* list = kPinLists[port][pin];
      const int expected = port == 0 && pin == 6 ? 1 : KeyIndexOfUsage(kImage[8 * port + 1 + pin]);  // pin 9 of MSX: GND
      EXPECT_EQ(probe.Index(list), expected) << list;
    }
  EXPECT_EQ(probe.Text("CB11"), "Up Arrow");

  // Write a changed port 2 pin 1 ("z Z", code 0x1D) into the emulator.
  probe.Type("CB21", L"z");
  ASSERT_EQ(probe.Index("CB21"), 27);
  probe.Click("ButtonWrite");
  ASSERT_TRUE(probe.WaitForTransaction("GaugeWrite", kTransactionMs));
  EXPECT_EQ(probe.Progress("GaugeWrite"), 100);
  EXPECT_EQ(probe.Color("GaugeWrite"), kGreenRef);
  std::array<std::uint8_t, 16> written = kImage;
  written[7] = 0x01;  // what the window holds for the overridden pin 9
  written[9] = 0x1D;
  const std::vector<std::string> log = probe.Log();
  ASSERT_GE(log.size(), 17u);
  for (std::size_t i = 0; i < 16; ++i) EXPECT_EQ(log[log.size() - 17 + i], "Send " + HexForm(written[i]));
  EXPECT_EQ(log.back(), "END.");
  const std::string stored = "varnix-emulator state 1\n" + win32::Narrow(Hex(written)) + "\n";
  EXPECT_TRUE(WaitUntil([&] { return ReadWholeFile(state_file_) == stored; }, 5000))
      << "state file: " << ReadWholeFile(state_file_);

  probe.Click("ButtonVerify");
  ASSERT_TRUE(probe.WaitForTransaction("GaugeVerify", kTransactionMs));
  EXPECT_EQ(probe.Progress("GaugeVerify"), 100);
  EXPECT_EQ(probe.Color("GaugeVerify"), kGreenRef);
  EXPECT_EQ(probe.Log().back(), "END.");

  // Port 1 pin 3 differs: red where the gauge stood, at 30.
  probe.Type("CB13", L"a");
  ASSERT_EQ(probe.Index("CB13"), 2);
  probe.Click("ButtonVerify");
  ASSERT_TRUE(probe.WaitForTransaction("GaugeVerify", kTransactionMs));
  EXPECT_EQ(probe.Progress("GaugeVerify"), 30);
  EXPECT_EQ(probe.Color("GaugeVerify"), kRedRef);
  EXPECT_EQ(probe.Text("GaugeVerify"), "30% \u2013 differs at Joy1 pin 3");
  EXPECT_EQ(probe.Log().back(), "END.");
  EXPECT_EQ(probe.Color("GaugeRead"), kGreenRef) << "a transaction touches only its own gauge";
}

TEST_F(Win32EndToEnd, ReadWithNoAdapterEndsNotConnected) {
  FormProbe probe = StartProgram();
  ASSERT_NE(probe.form(), nullptr);
  probe.Click("ButtonRead");
  ASSERT_TRUE(probe.WaitForTransaction("GaugeRead", kTransactionMs));
  EXPECT_EQ(probe.Color("GaugeRead"), kRedRef);
  EXPECT_EQ(probe.Progress("GaugeRead"), 20);
  const std::vector<std::string> log = probe.Log();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[log.size() - 2], "Recv 55");
  EXPECT_EQ(log.back(), "ERROR !!! VARNIX not connected.");
  EXPECT_EQ(probe.Text("GaugeRead"), "20% \u2013 not connected");
  EXPECT_EQ(probe.StatusLine(),
            "Read: not connected. Plug the adapter in, or start varnix-emulator.exe to try without one.");
  EXPECT_EQ(probe.Index("Joy1Type"), 0) << "the window is unchanged";
  EXPECT_EQ(probe.Index("CB11"), 0);
}

TEST_F(Win32EndToEnd, ReadFromAnAdapterThatStopsEndsNotResponding) {
  StartEmulator(L"--stop-after 20");  // unplugged in the middle of port 1's record
  FormProbe probe = StartProgram();
  ASSERT_NE(probe.form(), nullptr);
  probe.Click("ButtonRead");
  ASSERT_TRUE(probe.WaitForTransaction("GaugeRead", kTransactionMs));
  EXPECT_EQ(probe.Color("GaugeRead"), kRedRef);
  EXPECT_LT(probe.Progress("GaugeRead"), 100);
  EXPECT_EQ(probe.Log().back(), "ERROR !!! VARNIX not responding.");
}

// A close asked for during a transaction takes effect at its ending.
TEST_F(Win32EndToEnd, ClosingDuringATransactionWaitsForItsEnding) {
  StartEmulator(L"");
  FormProbe probe = StartProgram();
  ASSERT_NE(probe.form(), nullptr);
  probe.Click("ButtonRead");
  ASSERT_TRUE(WaitUntil([&] { return !probe.Enabled("ButtonRead"); }, 5000));
  PostMessageW(probe.form(), WM_CLOSE, 0, 0);
  Sleep(500);
  EXPECT_TRUE(IsWindow(probe.form())) << "closed in the middle of the transaction";
  int last_progress = 0;  // the highest progress seen after the close was asked for
  WaitUntil(
      [&] {
        if (!IsWindow(probe.form())) return true;
        // Read while the window lasts; a gauge being destroyed reads 0.
        last_progress = std::max(last_progress, probe.Progress("GaugeRead"));
        return false;
      },
      kTransactionMs);
  EXPECT_EQ(last_progress, 100) << "the transaction did not reach its ending";
  DWORD code = 1;
  EXPECT_TRUE(app_.WaitExit(10000, code));
  EXPECT_EQ(code, 0u);
}

// A quit posted to the program's thread in the middle of a transaction (as
// the system does when the session ends) ends the program after the
// transaction, with the quit's exit code, instead of being lost.
TEST_F(Win32EndToEnd, AQuitDuringATransactionEndsTheProgramAfterIt) {
  StartEmulator(L"");
  FormProbe probe = StartProgram();
  ASSERT_NE(probe.form(), nullptr);
  const DWORD thread = GetWindowThreadProcessId(probe.form(), nullptr);
  probe.Click("ButtonRead");
  ASSERT_TRUE(WaitUntil([&] { return !probe.Enabled("ButtonRead"); }, 5000));
  ASSERT_TRUE(PostThreadMessageW(thread, WM_QUIT, 5, 0));
  int last_progress = 0;
  WaitUntil(
      [&] {
        if (!IsWindow(probe.form())) return true;
        last_progress = std::max(last_progress, probe.Progress("GaugeRead"));
        return false;
      },
      kTransactionMs);
  EXPECT_EQ(last_progress, 100) << "the transaction did not reach its ending";
  DWORD code = 0;
  ASSERT_TRUE(app_.WaitExit(10000, code)) << "the quit was lost: the program still runs";
  EXPECT_EQ(code, 5u);
}

// The menu bar is there (wine keeps a program's menus to its own process, so
// its items are not read from here: the table is the form model's, tested
// with it); About, chosen by its command, tells the version, the licence and
// where the project lives.
TEST_F(Win32EndToEnd, AboutTellsTheVersionLicenceAndHome) {
  FormProbe probe = StartProgram();
  ASSERT_NE(probe.form(), nullptr);
  EXPECT_NE(GetMenu(probe.form()), nullptr);
  PostMessageW(probe.form(), WM_COMMAND, win32::kFirstMenuCommandId + static_cast<int>(WindowCommand::About), 0);
  HWND about = DialogProbe::WaitFor(app_.pid(), L"About varnixcfg", kStartMs);
  ASSERT_NE(about, nullptr);
  const std::string text = DialogProbe::Text(about);
  EXPECT_NE(text.find("varnixcfg " VARNIX_VERSION), std::string::npos) << text;
  EXPECT_NE(text.find("MIT License"), std::string::npos) << text;
  EXPECT_NE(text.find(std::string(kProjectAddress)), std::string::npos) << text;
  DialogProbe::Press(about, IDOK);
}

// The menu's items do what they say, chosen as the menu bar sends them
// (wine keeps the menus to their process, so the items are not clicked from
// here): Adapter's Read, Write and Verify run against the emulator as the
// buttons do, Help > Key names shows every key name with its code, and
// File > Quit's shortcut ends a window that holds what was last read.
TEST_F(Win32EndToEnd, TheMenuCommandsRunWhatTheirItemsSay) {
  StartEmulator(L"");
  FormProbe probe = StartProgram();
  ASSERT_NE(probe.form(), nullptr);
  auto command = [&](WindowCommand c) {
    PostMessageW(probe.form(), WM_COMMAND, win32::kFirstMenuCommandId + static_cast<int>(c), 0);
  };
  const struct {
    WindowCommand command;
    const char* gauge;
  } transactions[] = {{WindowCommand::Read, "GaugeRead"}, {WindowCommand::Write, "GaugeWrite"},
                      {WindowCommand::Verify, "GaugeVerify"}};
  for (const auto& t : transactions) {
    SCOPED_TRACE(t.gauge);
    command(t.command);
    ASSERT_TRUE(probe.WaitForTransaction(t.gauge, kTransactionMs));
    EXPECT_EQ(probe.Color(t.gauge), kGreenRef);
    EXPECT_EQ(probe.Text(t.gauge), "100% \u2013 done");
  }
  EXPECT_EQ(probe.Text("CB11"), "Up Arrow") << "the Read brought the adapter's setup";

  command(WindowCommand::KeyNames);
  HWND names = DialogProbe::WaitFor(app_.pid(), L"Key names", kStartMs);
  ASSERT_NE(names, nullptr);
  const std::string text = DialogProbe::Text(names);
  for (int k : {0, 4, kKeyCount - 1}) {
    const std::string entry = std::string(KeyName(k)) + " 0x" + HexForm(KeyUsage(k));
    EXPECT_NE(text.find(entry), std::string::npos) << entry;
  }
  EXPECT_NE(text.find("Up Arrow 0x52"), std::string::npos) << text;
  DialogProbe::Press(names, IDOK);
  ASSERT_TRUE(WaitUntil([&] { return !IsWindow(names); }, 5000));

  // Ctrl+Q: nothing changed since the Read, so it ends with no question.
  probe.CtrlKey('Q');
  DWORD code = 1;
  EXPECT_TRUE(app_.WaitExit(10000, code)) << "Ctrl+Q did not end the program";
  EXPECT_EQ(code, 0u);
}

// Help > Documentation (F1) opens the manual beside the program, as the
// Windows ZIP has it; where nothing on the system opens it (wine has nothing
// for a .md file), the status line says where it is instead of nothing
// happening.
TEST_F(Win32EndToEnd, F1OpensTheManualBesideTheProgramOrSaysWhereItIs) {
  if (!UnderWine()) GTEST_SKIP() << "on Windows the system's program for .md files would open";
  const std::wstring folder = TempFilePath(L"varnix-zip");
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
  const std::wstring exe = folder + L"\\varnixcfg.exe", readme = folder + L"\\README.md";
  ASSERT_TRUE(CopyFileW(ProgramPath("VARNIX_APP_EXE", VARNIX_APP_PATH).c_str(), exe.c_str(), FALSE));
  ASSERT_TRUE(WriteFileText(readme, "# varnixcfg\n"));
  ASSERT_TRUE(app_.Start(exe, L"", false));
  FormProbe probe(FormProbe::WaitForForm(kStartMs));
  ASSERT_NE(probe.form(), nullptr);
  probe.Key(VK_F1);
  EXPECT_TRUE(WaitUntil([&] { return probe.StatusLine().find("Documentation:") != std::string::npos; }, 10000))
      << probe.StatusLine();
  EXPECT_NE(probe.StatusLine().find(win32::Narrow(readme)), std::string::npos) << probe.StatusLine();
  CloseProgramAndEmulator(app_, emulator_, true);
  DeleteFileW(exe.c_str());
  DeleteFileW(readme.c_str());
  RemoveDirectoryW(folder.c_str());
}

// The second "not used" of pins 1 to 4 and 6 stands for the supply: the
// arrow keys pass over it.
TEST_F(Win32EndToEnd, TheArrowKeysPassOverTheSupplysNotUsed) {
  FormProbe probe = StartProgram();
  ASSERT_NE(probe.form(), nullptr);
  ASSERT_EQ(probe.Entry("CB11", 1), "not used");
  probe.Key("CB11", VK_DOWN);
  EXPECT_TRUE(WaitUntil([&] { return probe.Index("CB11") == 2; }, 5000)) << probe.Index("CB11");
  probe.Key("CB11", VK_UP);
  EXPECT_TRUE(WaitUntil([&] { return probe.Index("CB11") == 0; }, 5000)) << probe.Index("CB11");
  probe.Key("CB17", VK_DOWN);  // pin 7's entry 1 is "Power 5V", a choice of its own
  EXPECT_TRUE(WaitUntil([&] { return probe.Index("CB17") == 1; }, 5000)) << probe.Index("CB17");
}

// In the opened drop-down of pins 1 to 4 and 6, the supply's "not used"
// (entry 1) is drawn in the grey of what cannot be chosen, in its place;
// pin 7's entry 1 ("Power 5V") and the other entries in the window's text
// colour. Read from the screen, as the user sees it.
TEST_F(Win32EndToEnd, TheSupplysNotUsedIsGreyedInTheDropDown) {
  FormProbe probe = StartProgram();
  ASSERT_NE(probe.form(), nullptr);
  auto pixel = [](COLORREF c) { return static_cast<std::uint32_t>(GetRValue(c) << 16 | GetGValue(c) << 8 | GetBValue(c)); };
  const std::uint32_t grey = pixel(GetSysColor(COLOR_GRAYTEXT)), text = pixel(GetSysColor(COLOR_WINDOWTEXT));
  const struct {
    const char* list;
    bool greyed;
  } cases[] = {{"CB11", true}, {"CB16", true}, {"CB23", true}, {"CB17", false}, {"CB27", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list);
    HWND combo = probe.Control(c.list);
    SetForegroundWindow(probe.form());
    SendMessageW(combo, CB_SHOWDROPDOWN, TRUE, 0);
    // The opened drop-down: the program's one visible list box of a list.
    struct Search {
      DWORD pid;
      HWND found;
    } search{app_.pid(), nullptr};
    ASSERT_TRUE(WaitUntil([&] {
      search.found = nullptr;
      EnumWindows([](HWND w, LPARAM l) -> BOOL {
        auto* s = reinterpret_cast<Search*>(l);
        DWORD pid = 0;
        GetWindowThreadProcessId(w, &pid);
        wchar_t name[32] = {};
        GetClassNameW(w, name, 32);
        if (pid == s->pid && IsWindowVisible(w) && lstrcmpiW(name, L"ComboLBox") == 0) s->found = w;
        return s->found == nullptr;
      }, reinterpret_cast<LPARAM>(&search));
      return search.found != nullptr;
    }, 5000));
    const HWND drop_down = search.found;
    const int row = static_cast<int>(SendMessageW(drop_down, LB_GETITEMHEIGHT, 0, 0));
    ASSERT_GT(row, 0);
    RECT r{};
    GetWindowRect(drop_down, &r);
    const int width = r.right - r.left;
    // Rows 1 and 2 (entry 0 is the selected one, drawn highlighted).
    std::vector<std::uint32_t> rows;
    ASSERT_TRUE(WaitUntil([&] {
      UpdateWindow(drop_down);
      rows = BitmapPixels(width, 2 * row, [&](HDC dc) {
        HDC screen = GetDC(nullptr);
        BitBlt(dc, 0, 0, width, 2 * row, screen, r.left, r.top + row + 1, SRCCOPY);  // inside the list's border
        ReleaseDC(nullptr, screen);
      });
      int n = 0;
      for (int i = row * width; i < 2 * row * width; ++i) n += (rows[static_cast<std::size_t>(i)] & 0xFFFFFF) == text;
      return n > 3;  // the next entry's text has been drawn
    }, 5000));
    int grey_in_row1 = 0, text_in_row1 = 0;
    for (int i = 0; i < row * width; ++i) {
      const std::uint32_t p = rows[static_cast<std::size_t>(i)] & 0xFFFFFF;
      grey_in_row1 += p == grey;
      text_in_row1 += p == text;
    }
    if (c.greyed) {
      EXPECT_GT(grey_in_row1, 3);
      EXPECT_EQ(text_in_row1, 0);
      EXPECT_EQ(probe.Entry(c.list, 1), "not used") << "its text stays";
    } else {
      EXPECT_EQ(grey_in_row1, 0);
      EXPECT_GT(text_in_row1, 3);
    }
    SendMessageW(combo, CB_SHOWDROPDOWN, FALSE, 0);
    EXPECT_EQ(probe.Index(c.list), 0) << "opening and closing chose nothing";
  }
  // Typing still completes: "not used" gives entry 0, and the entries after
  // the greyed one as before.
  probe.Type("CB11", L"not used");
  EXPECT_EQ(probe.Index("CB11"), 0);
  probe.Type("CB11", L"sp");
  EXPECT_EQ(probe.Index("CB11"), 42);
  EXPECT_EQ(probe.Text("CB11"), "space");
}

// The title names what changed; closing a changed window asks first, and
// Cancel keeps it open.
TEST_F(Win32EndToEnd, ClosingAChangedWindowAsksAndCancelKeepsIt) {
  FormProbe probe = StartProgram();
  ASSERT_NE(probe.form(), nullptr);
  probe.Type("CB13", L"left arrow");
  EXPECT_TRUE(WaitUntil([&] { return probe.Title() == "*untitled - VARNIX configuration settings"; }, 5000))
      << probe.Title();
  PostMessageW(probe.form(), WM_CLOSE, 0, 0);
  HWND ask = DialogProbe::WaitFor(app_.pid(), win32::Widen(MainFormLayout().caption), kStartMs);
  ASSERT_NE(ask, nullptr) << "closing asked nothing";
  EXPECT_NE(DialogProbe::Text(ask).find("Save it before closing?"), std::string::npos);
  DialogProbe::Press(ask, IDCANCEL);
  EXPECT_TRUE(WaitUntil([&] { return IsWindowEnabled(probe.form()) != FALSE; }, 5000));
  EXPECT_TRUE(app_.Running());
  // A file loaded shows each entry in its own letters, and its name in the title.
  const std::wstring file = TempFilePath(L"arrows.toml");
  ASSERT_TRUE(WriteFileText(file, "format = \"varnixcfg configuration\"\nversion = 1\n[Joy1]\ntype = \"Custom\"\n"
                                  "pin1 = \"not used\"\npin2 = \"not used\"\npin3 = \"Left Arrow\"\n"
                                  "pin4 = \"not used\"\npin5 = \"not used\"\npin6 = \"not used\"\n"
                                  "pin7 = \"not used\"\npin9 = \"not used\"\n[Joy2]\ntype = \"Custom\"\n"
                                  "pin1 = \"not used\"\npin2 = \"not used\"\npin3 = \"not used\"\n"
                                  "pin4 = \"not used\"\npin5 = \"not used\"\npin6 = \"not used\"\n"
                                  "pin7 = \"not used\"\npin9 = \"not used\"\n"));
  probe.Drop(app_.pid(), {file});
  EXPECT_TRUE(WaitUntil([&] { return probe.Text("CB13") == "Left Arrow"; }, 5000)) << probe.Text("CB13");
  const std::string name = win32::Narrow(file.substr(file.find_last_of(L"\\/") + 1));
  EXPECT_TRUE(WaitUntil([&] { return probe.Title() == name + " - VARNIX configuration settings"; }, 5000))
      << probe.Title();
  EXPECT_EQ(probe.StatusLine(), "Loaded " + win32::Narrow(file) + ".");
  DeleteFileW(file.c_str());
}

// Edit > Undo and Redo, and File > Examples, chosen by their commands: an
// example loads like a file (its name in the title), Undo gives back the
// setup before it, Redo the example again. The examples lie beside the
// program in the build tree as in the Windows archive.
TEST_F(Win32EndToEnd, UndoAndRedoPutBackAnExampleLoadedFromTheMenu) {
  FormProbe probe = StartProgram();
  ASSERT_NE(probe.form(), nullptr);
  auto command = [&](WindowCommand c) {
    PostMessageW(probe.form(), WM_COMMAND, win32::kFirstMenuCommandId + static_cast<int>(c), 0);
  };
  // The first example, by file name: Caprice32's (cursor keys, Z and X).
  PostMessageW(probe.form(), WM_COMMAND, win32::kFirstExampleCommandId, 0);
  ASSERT_TRUE(WaitUntil([&] { return probe.Text("CB11") == "Up Arrow"; }, 5000)) << probe.Text("CB11");
  // An example is no open file of the user's: the title names none, and a
  // save asks where instead of writing over the example.
  EXPECT_EQ(probe.Title().find("caprice32-joystick-emulation.toml"), std::string::npos) << probe.Title();
  EXPECT_NE(probe.StatusLine().find("caprice32-joystick-emulation.toml"), std::string::npos) << probe.StatusLine();
  EXPECT_EQ(probe.Text("Joy1Type"), "Amstrad CPC");
  command(WindowCommand::Undo);
  EXPECT_TRUE(WaitUntil([&] { return probe.Text("CB11") == "not used"; }, 5000)) << probe.Text("CB11");
  EXPECT_EQ(probe.Text("Joy1Type"), "Custom");
  EXPECT_TRUE(probe.Enabled("CB15")) << "the Custom profile again";
  command(WindowCommand::Redo);
  EXPECT_TRUE(WaitUntil([&] { return probe.Text("CB11") == "Up Arrow"; }, 5000)) << probe.Text("CB11");
  EXPECT_EQ(probe.Text("CB16"), "z Z");
  EXPECT_FALSE(probe.Enabled("CB15"));
}

// Adapter > Test joystick: while it runs the transactions are off and the
// status line names each key the session hears; the item again ends it.
TEST_F(Win32EndToEnd, TheJoystickTesterNamesTheKeysItHearsAndKeepsTheTransactionsOff) {
  FormProbe probe = StartProgram();
  ASSERT_NE(probe.form(), nullptr);
  PostMessageW(probe.form(), WM_COMMAND, win32::kFirstExampleCommandId, 0);  // Caprice32: Z on Joy1 pin 6
  ASSERT_TRUE(WaitUntil([&] { return probe.Text("CB16") == "z Z"; }, 5000));
  const WPARAM test = win32::kFirstMenuCommandId + static_cast<int>(WindowCommand::TestJoystick);
  PostMessageW(probe.form(), WM_COMMAND, test, 0);
  ASSERT_TRUE(WaitUntil([&] { return !probe.Enabled("ButtonRead"); }, 5000)) << probe.StatusLine();
  INPUT key[2] = {};
  for (INPUT& k : key) {
    k.type = INPUT_KEYBOARD;
    k.ki.wScan = 0x2C;  // z
    k.ki.dwFlags = KEYEVENTF_SCANCODE;
  }
  key[1].ki.dwFlags |= KEYEVENTF_KEYUP;
  ASSERT_EQ(SendInput(2, key, sizeof key[0]), 2u);
  EXPECT_TRUE(WaitUntil([&] { return probe.StatusLine() == "Joy1 pin 6 (Button 1): z Z"; }, 5000))
      << probe.StatusLine();
  PostMessageW(probe.form(), WM_COMMAND, test, 0);
  EXPECT_TRUE(WaitUntil([&] { return probe.Enabled("ButtonRead"); }, 5000));
}

}  // namespace
}  // namespace varnix::win32test
