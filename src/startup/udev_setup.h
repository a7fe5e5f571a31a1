// The set-up step (varnixcfg --setup, run as root): finds the adapter's input
// device, writes a udev rule that gives the logged-in user of the seat access
// to that device alone (matched by its USB vendor and product ID, tagged
// "uaccess"), reloads udev and applies the rule to the device now.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "link/device/kernel.h"
#include "link/lock_keys.h"

namespace varnix {

// The rule's file: it must sort before 73-seat-late.rules, where the
// "uaccess" tag is acted on.
inline constexpr const char* kUdevRulesDirectory = "/etc/udev/rules.d";
inline constexpr const char* kUdevRuleFile = "70-varnix-adapter.rules";

// Four hexadecimal digits, as udev shows a USB ID.
bool IsUsbId(std::string_view id);

// The rule's text for those IDs (lower-case hexadecimal); empty when either
// is no USB ID.
std::string UdevRule(std::string_view vendor, std::string_view product);

struct SetupSystem {
  Kernel& kernel;
  EventPump& pump;  // for the wake-up that tells the adapter among several keyboards
  std::string rules_directory = kUdevRulesDirectory;
  std::function<bool()> is_root;
  // Runs a program with its arguments; its exit status (-1: it could not run).
  std::function<int(const std::vector<std::string>&)> run;
};
SetupSystem RealSetupSystem(EventPump& pump);

// Exit status: 0 done; 4 not root, or the rule cannot be written; 5 no
// adapter found; 1 udev could not be reloaded.
int RunSetup(const std::string& device_path, SetupSystem& system, std::FILE* out, std::FILE* err);

}  // namespace varnix
