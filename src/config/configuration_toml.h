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
// A key may also be given by name alone ("pin1 = "b B""), by a short form
// ("pin1 = "b"") or by code alone.
// A pin the file leaves out has no choice (as a list without a selection);
// so does a port without a type.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "config/configuration_value.h"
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

// The file text of config, naming each choice as lists show it, with each
// pin's function beside it ("# Button 1"). A pin that the type fixes is
// written as a comment only, so that a hand edit cannot contradict the type.
std::string FormatConfigFile(const Configuration& config, const FormView& lists);

// s as a TOML basic string, quotes and escapes included: the form in which
// a file gives a name.
std::string TomlQuoted(std::string_view s);

// The short forms by which a file may give the key of a key table row
// besides its name: each legend of a key named by two of one character
// ("a" for "a A", letter case ignored; "1" or "!" for "1 !"). Empty for
// the other rows.
std::vector<std::string> KeyShortForms(int row);

}  // namespace varnix
