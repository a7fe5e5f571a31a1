#include "startup/udev_setup.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "link/device/device_lock_keys.h"
#include "link/device/device_search.h"
#include "link/led_link.h"
#include "platform/file_io.h"
#include "platform/printable.h"
#include "transfer/framing.h"

extern char** environ;

namespace varnix {
namespace {

constexpr int kExitFailure = 1, kExitNoAccess = 4, kExitNotConnected = 5;

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// A device's name is the device's own text: shown with its control
// characters escaped, as root's terminal must not act on it.
std::string Described(const InputDeviceInfo& info) {
  return Printable(info.path) + " (\"" + Printable(info.name) + "\", USB ID " + IdsOf(info) + ")";
}

// Among several keyboards the adapter is the one that answers the wake-up's
// strobe: the device backend keeps that one. Nothing else is sent.
std::string FindByWake(Kernel& kernel, EventPump& pump) {
  DeviceLockKeys keys(kernel, "");
  if (!keys.BeginConversation()) return {};
  LineList log;
  Link link{keys, pump, log};
  NoProgress shown;
  WakeDevice(link, shown);  // the transactions' own
  WaitStrobeClear(link);
  std::string path = keys.adapter_path();
  ReleaseLocks(link);
  keys.EndConversation();
  return path;
}

int Spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

bool IsUsbId(std::string_view id) {
  if (id.size() != 4) return false;
  for (char c : id)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

std::string UdevRule(std::string_view vendor, std::string_view product) {
  if (!IsUsbId(vendor) || !IsUsbId(product)) return {};
  return "# The VARNIX adapter: the logged-in user of the seat may read and write its\n"
         "# input device, so that varnixcfg can talk to it. Written by varnixcfg --setup.\n"
         "SUBSYSTEM==\"input\", KERNEL==\"event*\", ATTRS{idVendor}==\"" +
         Lower(vendor) + "\", ATTRS{idProduct}==\"" + Lower(product) + "\", TAG+=\"uaccess\"\n";
}

SetupSystem RealSetupSystem(EventPump& pump) {
  return {SystemKernel(), pump, kUdevRulesDirectory, [] { return ::geteuid() == 0; }, Spawn};
}

int RunSetup(const std::string& device_path, SetupSystem& system, std::FILE* out, std::FILE* err) {
  if (!system.is_root()) {
    std::fprintf(err, "varnixcfg: --setup writes a udev rule and must run as root: sudo varnixcfg --setup\n");
    return kExitNoAccess;
  }
  DeviceSearch search = FindLockDevices(system.kernel, device_path);
  std::vector<InputDeviceInfo> found;
  for (OpenDevice& d : search.found) {
    found.push_back(d.info);
    system.kernel.Close(d.fd);
  }
  if (!search.problem.empty()) {
    std::fprintf(err, "varnixcfg: %s\n", search.problem.c_str());
    return kExitNotConnected;
  }
  if (found.empty()) {
    std::fprintf(err, "varnixcfg: no VARNIX adapter found: no input device with Num Lock, Caps Lock and "
                      "Scroll Lock lights and keys. Plug the adapter in and run this again.\n");
    return kExitNotConnected;
  }
  InputDeviceInfo adapter = found.front();
  if (found.size() > 1) {
    std::fprintf(out, "%zu keyboards found; waking the adapter to tell which it is...\n", found.size());
    const std::string path = FindByWake(system.kernel, system.pump);
    bool known = false;
    for (const InputDeviceInfo& info : found)
      if (info.path == path) adapter = info, known = true;
    if (!known) {
      std::fprintf(err, "varnixcfg: none of the keyboards answered as a VARNIX adapter. Name it with "
                        "--device /dev/input/eventN.\n");
      return kExitNotConnected;
    }
  }
  std::fprintf(out, "Found the adapter: %s.\n", Described(adapter).c_str());

  char vendor[8], product[8];
  std::snprintf(vendor, sizeof vendor, "%04x", adapter.vendor);
  std::snprintf(product, sizeof product, "%04x", adapter.product);
  const std::string rule = UdevRule(vendor, product);
  if (rule.empty()) {  // cannot happen with IDs of 16 bits; kept so a rule is never written unchecked
    std::fprintf(err, "varnixcfg: the adapter's USB IDs %s:%s are not four hexadecimal digits each\n", vendor, product);
    return kExitFailure;
  }
  const std::string file = system.rules_directory + "/" + kUdevRuleFile;
  // Replaced in one step, so that udev never reads half a rule; readable by
  // all, as the other rules are.
  std::string reason;
  if (!ReplaceFileContent(file, rule, reason, 0644)) {
    std::fprintf(err, "varnixcfg: cannot write %s: %s\n", file.c_str(), reason.c_str());
    return kExitNoAccess;
  }
  std::fprintf(out, "Wrote %s:\n%s", file.c_str(), rule.c_str());

  const std::string node = adapter.path.substr(adapter.path.rfind('/') + 1);
  // The trigger waits until udev has handled its event (--settle): on its
  // own it returns once the event is queued, and the user's access, which
  // the message below promises, would come only a moment later.
  if (system.run({"udevadm", "control", "--reload"}) != 0 ||
      system.run({"udevadm", "trigger", "--settle", "--action=change", "/sys/class/input/" + node}) != 0) {
    std::fprintf(err, "varnixcfg: the rule is written, but udev could not be reloaded (udevadm failed); "
                      "unplug the adapter and plug it in again, or restart the computer\n");
    return kExitFailure;
  }
  std::fprintf(out, "Reloaded udev: the user logged in at this seat may now use the adapter "
                    "(if not, unplug it and plug it in again).\n");
  return 0;
}

}  // namespace varnix
