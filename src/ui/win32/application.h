// The application object of the Win32 program: the hidden application window
// that carries the program's title ("VARNIXCFG") on the task bar and owns
// the main window, the creation of the main window, the event loop, and the pump that
// the transactions call between their steps.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <string_view>

#include "link/win32/win32_lock_keys.h"
#include "ui/win32/main_form.h"

namespace varnix::win32 {

class TApplication {
 public:
  explicit TApplication(HINSTANCE instance);
  ~TApplication();
  TApplication(const TApplication&) = delete;
  TApplication& operator=(const TApplication&) = delete;

  // Registers the window classes and creates the application window.
  void Initialize();
  // The name under which the system lists the running program.
  void SetTitle(std::string_view title);
  // Creates the main window (hidden until Run).
  void CreateForm();
  // Loads a configuration file into the main window (given at start).
  void OpenAtStart(const std::string& path) {
    if (form_) form_->OpenAtStart(path);
  }
  // Shows the main window and dispatches events until it has been closed.
  int Run();
  // One pump.
  void ProcessMessages() { pump_.Pump(); }

  HWND Handle() const { return handle_; }
  HWND FormHandle() const;

 private:
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

  HINSTANCE instance_;
  HWND handle_ = nullptr;
  HICON icon_ = nullptr;
  HICON small_icon_ = nullptr;
  Win32EventPump pump_;
  std::unique_ptr<MainWindow> form_;
  HWND focus_ = nullptr;  // the keyboard focus as last seen by the loop
};

extern TApplication* Application;

}  // namespace varnix::win32
