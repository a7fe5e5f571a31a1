// The gauge: a horizontal bar with a single border on a field, border, field
// and text in the system's window colours (black on white in the usual
// scheme, so a dark or high-contrast scheme keeps it readable), range 0 to
// 100, the part left of the progress filled in the fore colour and the
// progress as a whole-number percentage centred on the bar. A window class of
// its own, drawn by us; set and read through the messages of control_ids.h.
//
// Once its transaction has ended, the gauge also says how, readable without
// telling red from green, as the Qt gauge does: the ending's words beside
// the percentage ("30% – differs at Joy1 pin 3"), a red frame around the
// field for a failure (seen at 0 % too), and the ending's log line as its
// tooltip. Its window text is what the bar says, so a screen reader, which
// names a window of its own class by its text, reads the state.
#pragma once

#include <windows.h>

#include <string>

namespace varnix::win32 {

// Registers kGaugeClassName for this program. Call once before creating one.
bool RegisterGaugeClass(HINSTANCE instance);

// How a transaction ended, as its gauge tells it.
struct GaugeEnding {
  std::wstring words;     // "done", "not connected", "differs at Joy1 pin 3"
  std::wstring log_line;  // the line that the ending wrote to the transfer log
  bool failed = false;
};

// Shown until ClearGaugeEnding (the next transaction's start). In the
// gauge's own process only.
void ShowGaugeEnding(HWND gauge, const GaugeEnding& ending);
void ClearGaugeEnding(HWND gauge);
// The gauge's tooltip text: the ending's log line, or "" without an ending.
std::wstring GaugeTooltipText(HWND gauge);

}  // namespace varnix::win32
