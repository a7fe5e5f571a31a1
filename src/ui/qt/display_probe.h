// Whether the X display ($DISPLAY) can be reached at all. Kept apart from
// the Qt code: Xlib's macros clash with Qt's headers.
#pragma once

namespace varnix::qt {

bool DisplayReachable();

}  // namespace varnix::qt
