#include "ui/win32/focus_keeper.h"

#include <cwchar>

namespace varnix::win32 {
namespace {

bool IsButton(HWND hwnd) {
  wchar_t name[16] = {};
  return GetClassNameW(hwnd, name, 16) > 0 && _wcsicmp(name, L"Button") == 0;
}

}  // namespace

FocusKeeper::FocusKeeper(HWND window) : window_(window) {
  HWND focus = GetFocus();
  if (!window_ || !focus || GetParent(focus) != window_ || !IsButton(focus)) return;
  had_focus_ = focus;
  SetFocus(window_);
}

FocusKeeper::~FocusKeeper() {
  if (!had_focus_ || !IsWindow(window_) || !IsWindow(had_focus_)) return;
  // Still parked (or lost): the user has not chosen another control meanwhile.
  const HWND now = GetFocus();
  if (now && now != window_) return;
  if (IsWindowEnabled(had_focus_) && IsWindowVisible(had_focus_)) SetFocus(had_focus_);
}

}  // namespace varnix::win32
