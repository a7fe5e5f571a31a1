// The words for a user whose adapter cannot be reached: which device, which
// permission is missing, and the one command that fixes it.
#pragma once

#include <string>

#include "link/device/device_search.h"
#include "link/x11/xwayland_check.h"

namespace varnix {

inline constexpr const char* kSetupCommand = "sudo varnixcfg --setup";

// Why the device backend cannot run, from a search that found no usable device.
std::string DeviceAdvice(const DeviceSearch& search, const std::string& named_path);

// Why neither backend can run: the device's reason, then the X display's.
std::string NoBackendAdvice(const DeviceSearch& search, const std::string& named_path, XServerKind x);

// The X11 backend refused on Xwayland.
std::string XwaylandAdvice();

}  // namespace varnix
