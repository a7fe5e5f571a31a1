// Keeps the keyboard focus where it was across a transaction. A transaction
// disables the three buttons, and a window that is disabled while it has the
// focus loses it: the window would be left with no focus at all, the Tab key
// dead. So while the transaction runs, a focus on a button is parked on the
// window itself, and given back when the transaction has ended, unless the
// user has put it elsewhere meanwhile.
#pragma once

#include <windows.h>

namespace varnix::win32 {

class FocusKeeper {
 public:
  explicit FocusKeeper(HWND window);
  ~FocusKeeper();
  FocusKeeper(const FocusKeeper&) = delete;
  FocusKeeper& operator=(const FocusKeeper&) = delete;

 private:
  HWND window_;
  HWND had_focus_ = nullptr;  // the button, while the focus is parked
};

}  // namespace varnix::win32
