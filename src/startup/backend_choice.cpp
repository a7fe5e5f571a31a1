/*
 * Picks the lock-key backend from a device search and, where that does not settle it, a probe of
 * the X server. The search opens devices just to see whether one is usable; they are closed again
 * before a backend is made. A failure comes back as null keys with the reason in error. All access
 * to the system goes through StartupSystem, and the two-argument OpenBackend fills in the real
 * one.
 */
#include "startup/backend_choice.h"

#include <cstdlib>

#include "link/device/device_lock_keys.h"
#include "link/device/device_search.h"
#include "link/x11/x11_lock_keys.h"
#include "startup/access_advice.h"

namespace varnix {
namespace {

// Empties the list too, so no closed descriptor stays in it; problem and denied are left for
// DeviceAdvice to read.
void CloseFound(Kernel& kernel, DeviceSearch& search) {
  for (OpenDevice& d : search.found) kernel.Close(d.fd);
  search.found.clear();
}

OpenedBackend DeviceBackend(const StartupSystem& system, const std::string& named_path) {
  OpenedBackend b;
  auto keys = std::make_unique<DeviceLockKeys>(system.kernel, named_path);
  // Has to come before the move below, which leaves keys null.
  keys->SetDisplayServerKeepsLeds(system.display_server);
  b.keys = std::move(keys);
  b.name = "device";
  return b;
}

bool Set(const char* name) {
  const char* value = std::getenv(name);
  // A variable set to the empty string counts as not set.
  return value != nullptr && *value != '\0';
}

OpenedBackend X11Backend(const StartupSystem& system, std::string& error) {
  OpenedBackend b;
  b.keys = system.open_x11(error, b.x_display);
  if (b.keys) {
    b.name = "x11";
    b.needs_x_display = true;
  }
  return b;
}

}  // namespace

bool ParseBackendKind(std::string_view text, BackendKind& kind) {
  // Case counts, so "X11" is refused, and kind then keeps its old value.
  if (text == "auto") kind = BackendKind::Auto;
  else if (text == "device") kind = BackendKind::Device;
  else if (text == "x11") kind = BackendKind::X11;
  else return false;
  return true;
}

StartupSystem RealStartupSystem() {
  return {SystemKernel(), [] { return ProbeXServer(nullptr); },
          [](std::string& error, std::string& display) -> std::unique_ptr<LockKeys> {
            std::unique_ptr<X11LockKeys> keys = X11LockKeys::Open(nullptr, error);
            if (keys) display = keys->display_name();
            return keys;
          },
          Set("WAYLAND_DISPLAY") || Set("DISPLAY")};
}

OpenedBackend OpenBackend(const BackendRequest& request, std::string& error) {
  return OpenBackend(request, error, RealStartupSystem());
}

OpenedBackend OpenBackend(const BackendRequest& request, std::string& error, const StartupSystem& system) {
  error.clear();
  if (request.kind == BackendKind::X11) {
    if (system.probe_x_server() == XServerKind::Xwayland) {
      DeviceSearch search = FindLockDevices(system.kernel, request.device_path);
      // Read before CloseFound, which empties the list.
      const bool device_usable = !search.found.empty();
      CloseFound(system.kernel, search);
      error = XwaylandAdvice() + " " +
              (device_usable ? std::string("Start it without --backend x11.") : DeviceAdvice(search, request.device_path));
      return {};
    }
    // A missing display is not caught by the probe above; opening the backend has to report it.
    return X11Backend(system, error);
  }

  // The device is looked for now only to choose; the backend opens it again
  // at each conversation.
  DeviceSearch search = FindLockDevices(system.kernel, request.device_path);
  const bool device_usable = !search.found.empty();
  CloseFound(system.kernel, search);
  if (device_usable) return DeviceBackend(system, request.device_path);
  // A forced device backend ends here and never falls back to X11.
  if (request.kind == BackendKind::Device) {
    error = DeviceAdvice(search, request.device_path);
    return {};
  }
  const XServerKind x = system.probe_x_server();
  // Only Auto gets this far. A named device also rules out the fallback, so another keyboard is
  // not used in its place.
  if (x == XServerKind::X11 && request.device_path.empty()) {
    std::string x_error;
    OpenedBackend b = X11Backend(system, x_error);
    if (b.keys) {
      // With nothing denied the fallback is silent, as there is no device to give access to.
      if (!search.denied.empty())
        b.notice = DeviceAdvice(search, request.device_path) + ". Until then the lock keys of the X display are used.";
      return b;
    }
    error = x_error + " " + DeviceAdvice(search, request.device_path);
    return {};
  }
  // Reached on Xwayland, without a display, or on X11 when a device was named.
  error = NoBackendAdvice(search, request.device_path, x);
  return {};
}

}  // namespace varnix
