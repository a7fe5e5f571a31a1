// The configuration file: one adapter configuration as human-editable TOML.
//
//   format = "varnixcfg configuration"
//   version = 1
//   [Joy1]
//   type = "MSX / Sharp MZ800"
//   pin1 = { key = "b B", usage = 0x05 }
//   ...
//
// Keys are named as the pin's list shows them, with their USB usage code
// beside them; the code decides, so a file survives an entry renamed later.
// A key may also be given by name alone ("pin1 = "b B"") or by code alone.
// A pin the file leaves out has no choice (as a list without a selection);
// so does a port without a type.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "config/configuration.h"
#include "config/form_view.h"

namespace varnix {

inline constexpr std::string_view kConfigFormat = "varnixcfg configuration";
inline constexpr int kConfigVersion = 1;

struct ParsedConfig {
  bool ok = false;
  Configuration config;
  // When !ok: what is wrong, starting with the line ("line 7: unknown key "Foo" for pin 3").
  std::string error;
  // When ok: what the reader should know (a key found by its code under another name).
  std::vector<std::string> notes;
};

// Reads text as a configuration file. Names are looked up in the lists that
// lists holds (the window's type and pin lists, as built at its creation).
ParsedConfig ParseConfigFile(std::string_view text, const FormView& lists);

// The file text of config, naming each choice as lists show it.
std::string FormatConfigFile(const Configuration& config, const FormView& lists);

}  // namespace varnix
