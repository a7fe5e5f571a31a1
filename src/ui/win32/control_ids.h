// What the Win32 window shows to other programs: its window class names, the
// child-window id of every control of the layout, and the messages by which a
// gauge is set and read. The window uses them to build itself; the end-to-end
// test driver uses them to find the controls of the running program, so both
// agree by construction. No Windows header is included here.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string_view>

namespace varnix::win32 {

inline constexpr const wchar_t* kFormClassName = L"TForm1";
inline constexpr const wchar_t* kApplicationClassName = L"TApplication";
inline constexpr const wchar_t* kGaugeClassName = L"TGauge";

// Control ids start above the ids that dialog navigation sends by itself
// (IDOK 1, IDCANCEL 2 ...).
inline constexpr int kFirstControlId = 1000;

// The status line below the layout's client area (a static text): what the
// last ending means and what to do next.
inline constexpr int kStatusLineId = 999;
// The menu bar's commands: kFirstMenuCommandId plus the WindowCommand's
// number (form/window_menu.h).
inline constexpr int kFirstMenuCommandId = 200;
// File > Examples: kFirstExampleCommandId plus the example's place in the list.
inline constexpr int kFirstExampleCommandId = 300;
inline constexpr int kMaxExamples = 100;
// The joystick tester's timer.
inline constexpr UINT_PTR kTesterTimerId = 1;

// The id of the layout's control of that name: kFirstControlId plus its place
// in the layout. 0 for a name the layout does not hold.
int ControlId(std::string_view name);
// The name of the control with that id, or "" when none has it.
std::string_view ControlName(int id);

// Gauge messages (WM_USER + n). Set: wParam is the progress (0 to 100) or the
// colour as 0x00BBGGRR; the gauge redraws at once. Get: the result is the value.
inline constexpr unsigned kGaugeSetProgress = 0x0400 + 1;
inline constexpr unsigned kGaugeGetProgress = 0x0400 + 2;
inline constexpr unsigned kGaugeSetColor = 0x0400 + 3;
inline constexpr unsigned kGaugeGetColor = 0x0400 + 4;

}  // namespace varnix::win32
