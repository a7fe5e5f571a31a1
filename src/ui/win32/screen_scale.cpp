/*
 * Answers DPI questions with the newest Windows function that is present and falls back to older
 * ones. Lookup resolves each function by name on first use, and a function-local static keeps the
 * result, null included, so a missing function is not searched for again. Both DPI queries end in
 * SystemDpi when the lookup or the call gives nothing.
 */
#include "ui/win32/screen_scale.h"

namespace varnix::win32 {
namespace {

// MONITOR_DPI_TYPE's MDT_EFFECTIVE_DPI: the DPI that the user's scale setting gives.
constexpr int kEffectiveDpi = 0;

using GetDpiForMonitorFn = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
using AdjustWindowRectExForDpiFn = BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT);

template <typename Fn>
Fn Lookup(const wchar_t* module, const char* name) {
  HMODULE m = GetModuleHandleW(module);
  // The loaded module is not freed, because the pointers kept in statics must stay valid.
  if (!m) m = LoadLibraryW(module);
  // The cast from FARPROC is how Windows hands out its optional functions.
  return m ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(m, name))) : nullptr;
}

UINT SystemDpi() {
  HDC screen = GetDC(nullptr);
  const int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSY) : 0;
  if (screen) ReleaseDC(nullptr, screen);
  // Falling back to 96 makes ScaleToDpi return lengths unchanged.
  return dpi > 0 ? static_cast<UINT>(dpi) : kLayoutDpi;
}

}  // namespace

UINT MonitorDpiAt(POINT point) {
  static const auto get_dpi_for_monitor = Lookup<GetDpiForMonitorFn>(L"shcore.dll", "GetDpiForMonitor");
  if (get_dpi_for_monitor) {
    UINT x = 0, y = 0;
    if (SUCCEEDED(get_dpi_for_monitor(MonitorFromPoint(point, MONITOR_DEFAULTTONEAREST), kEffectiveDpi, &x, &y)) &&
        y > 0)
      return y;
  }
  return SystemDpi();
}

UINT WindowDpi(HWND hwnd) {
  static const auto get_dpi_for_window = Lookup<GetDpiForWindowFn>(L"user32.dll", "GetDpiForWindow");
  if (get_dpi_for_window && hwnd) {
    if (const UINT dpi = get_dpi_for_window(hwnd); dpi > 0) return dpi;
  }
  return SystemDpi();
}

void AdjustWindowRectForDpi(RECT& rect, DWORD style, DWORD ex_style, UINT dpi) {
  static const auto adjust = Lookup<AdjustWindowRectExForDpiFn>(L"user32.dll", "AdjustWindowRectExForDpi");
  // A failed call falls through to the sizing that ignores dpi.
  if (adjust && adjust(&rect, style, FALSE, ex_style, dpi)) return;
  AdjustWindowRectEx(&rect, style, FALSE, ex_style);
}

}  // namespace varnix::win32
