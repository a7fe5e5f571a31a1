// Start-up's choice of the lock-key backend, in one place: the adapter's own
// input device when it can be used; else the X11 backend in a real X11
// session (never on Xwayland); else nothing, with a message that says what
// is missing and the one command that fixes it. A request may force either.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "link/device/kernel.h"
#include "link/lock_keys.h"
#include "link/x11/xwayland_check.h"

namespace varnix {

enum class BackendKind { Auto, Device, X11 };

struct BackendRequest {
  BackendKind kind = BackendKind::Auto;
  std::string device_path;  // --device: the adapter's node; empty: searched for
};

struct OpenedBackend {
  std::unique_ptr<LockKeys> keys;  // null when none could be opened
  std::string name;                // "device" or "x11"
  // The window must sit on the lock keys' X display (the X11 backend); with
  // the device backend it may use any platform.
  bool needs_x_display = false;
  std::string x_display;  // that display's name, as the X11 backend connected
  // What the user should know of the choice, to be said once: an input
  // device that could be the adapter cannot be opened, so the X display's
  // lock keys are used instead (the device, the permission, the fix).
  std::string notice;
};

// "auto", "device" or "x11"; false for anything else.
bool ParseBackendKind(std::string_view text, BackendKind& kind);

// What start-up looks at, so that tests can stand in for the system.
struct StartupSystem {
  Kernel& kernel;
  std::function<XServerKind()> probe_x_server;
  // Opens the X11 backend; sets display to its display's name.
  std::function<std::unique_ptr<LockKeys>(std::string& error, std::string& display)> open_x11;
  // The program runs under a display server (X11 or Wayland), which keeps
  // the keyboards' LEDs itself.
  bool display_server = false;
};
StartupSystem RealStartupSystem();

// Returns the backend, or one with no keys and error set to the message for
// the user (one paragraph, no program name in front).
OpenedBackend OpenBackend(const BackendRequest& request, std::string& error);
OpenedBackend OpenBackend(const BackendRequest& request, std::string& error, const StartupSystem& system);

}  // namespace varnix
