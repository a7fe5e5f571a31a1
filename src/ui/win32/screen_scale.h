// The screen's scale for a per-monitor DPI-aware window: the dots per inch
// of a monitor or of a window, and the layout's 96-dpi pixels converted to
// them. The functions of newer Windows versions are looked up at run time,
// so the program still starts where they are missing (it then uses the
// system's DPI for every monitor).
#pragma once

#include <windows.h>

namespace varnix::win32 {

// The design resolution of the layout table.
inline constexpr UINT kLayoutDpi = 96;

// The DPI of the monitor that holds the point (the nearest one otherwise).
UINT MonitorDpiAt(POINT point);
// The DPI a window is drawn at.
UINT WindowDpi(HWND hwnd);
// A length of the layout (96-dpi pixels) at dpi, rounded to the nearest pixel.
inline int ScaleToDpi(int length, UINT dpi) { return MulDiv(length, static_cast<int>(dpi), static_cast<int>(kLayoutDpi)); }
// AdjustWindowRectEx for a window drawn at dpi.
void AdjustWindowRectForDpi(RECT& rect, DWORD style, DWORD ex_style, UINT dpi);

}  // namespace varnix::win32
