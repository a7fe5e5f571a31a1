// The gauge: a horizontal bar on a white field with a single border, range 0
// to 100, the part left of the progress filled in the fore colour and the
// progress as a whole-number percentage centred on the bar. A window class of
// its own, drawn by us; set and read through the messages of control_ids.h.
#pragma once

#include <windows.h>

namespace varnix::win32 {

// Registers kGaugeClassName for this program. Call once before creating one.
bool RegisterGaugeClass(HINSTANCE instance);

}  // namespace varnix::win32
