// Loading a configuration file into the window and saving the window's
// configuration to one: the same for the Qt and Win32 windows and the
// command line. The messages name the file and, for a refused file, the line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "config/form_view.h"

namespace varnix {

// What the windows call loading and saving (menu items, dialog titles), and
// the files their dialogs offer.
inline constexpr std::string_view kOpenConfigurationItem = "Open configuration...";
inline constexpr std::string_view kSaveConfigurationItem = "Save configuration...";
inline constexpr std::string_view kConfigurationFileKind = "VARNIX configuration";
inline constexpr std::string_view kConfigurationFileExtension = "toml";
// A transaction runs: loading now would change what it sends or compares.
inline constexpr std::string_view kNotDuringTransfer = "Wait until the transfer has ended.";

struct LoadOutcome {
  bool ok = false;
  std::string error;               // when !ok: "game.toml: line 7: unknown key "Hyper" for Joy1 pin 2"
  std::vector<std::string> notes;  // when ok: what loading changed from the file ("game.toml: Joy1 pin 7: fixed at ...")
};

// Reads path and applies it to form as the user's own choices would be. A
// file that cannot be read or is refused leaves form exactly as it was.
LoadOutcome LoadConfigurationFile(const std::string& path, FormView& form);

// Whether a configuration can be saved at path (a regular file or a new
// name, in a folder that exists and may be written), asked before work
// whose result would be lost; false with error set ("game.toml: cannot
// save: the folder /x does not exist").
bool CanSaveConfigurationFile(const std::string& path, std::string& error);

// Writes form's configuration to path through a temporary file renamed over
// the old one, so that a failed save loses nothing. False with error set
// ("game.toml: cannot save: No space left on device") on failure.
bool SaveConfigurationFile(const std::string& path, const FormView& form, std::string& error);

}  // namespace varnix
