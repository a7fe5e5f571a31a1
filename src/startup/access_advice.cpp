/*
 * Turns the result of a device search into one message for the user. DeviceAdvice takes the
 * findings in a fixed order: a problem, then denied devices, then a named path, then no device at
 * all. NoBackendAdvice puts the X display's reason in front of that text.
 */
#include "startup/access_advice.h"

#include <cstring>

namespace varnix {
namespace {

std::string Described(const InputDeviceInfo& info) {
  std::string text = info.path;
  // A device with no name and both IDs zero is shown by its path alone; with IDs but no name the
  // brackets hold just the ID.
  if (!info.name.empty() || info.vendor != 0 || info.product != 0) {
    text += " (";
    if (!info.name.empty()) text += "\"" + info.name + "\", ";
    text += "ID " + IdsOf(info) + ")";
  }
  return text;
}

// Ends in the bare command without a full stop, so a caller that goes on after it brings its own.
const std::string kFix = std::string("To give the logged-in user access to the adapter alone, run once, with the adapter "
                                     "plugged in: ") + kSetupCommand;

}  // namespace

std::string DeviceAdvice(const DeviceSearch& search, const std::string& named_path) {
  if (!search.problem.empty()) return "The adapter's device cannot be used: " + search.problem + ".";
  if (search.denied.size() == 1) {
    const DeniedDevice& d = search.denied.front();
    return "The adapter's input device " + Described(d.info) +
           " cannot be used: this user may not read and write it (" + std::strerror(d.error) + "). " + kFix;
  }
  if (!search.denied.empty()) {
    std::string list;
    for (const DeniedDevice& d : search.denied) list += (list.empty() ? "" : ", ") + Described(d.info);
    // One reason is quoted for the whole list, that of the first denied device.
    return "No input device with lock-key lights can be opened by this user (" +
           std::string(std::strerror(search.denied.front().error)) + "): " + list +
           ". The adapter is one of them if it is plugged in. " + kFix;
  }
  if (!named_path.empty()) return "The adapter's device " + named_path + " cannot be used.";
  return "No VARNIX adapter was found: no input device with Num Lock, Caps Lock and Scroll Lock lights and keys "
         "is there. Plug the adapter in; if it is still not found, run once: " +
         std::string(kSetupCommand);
}

std::string XwaylandAdvice() {
  return "The X display is Xwayland (a Wayland desktop): its lock keys cannot reach the adapter, so the "
         "tool talks to the adapter through its own input device instead.";
}

std::string NoBackendAdvice(const DeviceSearch& search, const std::string& named_path, XServerKind x) {
  std::string text = DeviceAdvice(search, named_path);
  // For XServerKind::X11 neither branch applies and the device's text stands alone.
  if (x == XServerKind::Xwayland) text = XwaylandAdvice() + " " + text;
  else if (x == XServerKind::NoDisplay)
    text = "No X display can be reached, so the tool can use only the adapter's own input device. " + text;
  return text;
}

}  // namespace varnix
