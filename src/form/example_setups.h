// The example setups that come with the program: one configuration file per
// emulator's documented joystick keys, installed in a folder beside the
// program and loaded like any configuration file. Each file's first line is
// a comment that gives its title ("# MAME: the default keys of players 1
// and 2"); the File menu and `varnixcfg examples` list them by it.
#pragma once

#include <string>
#include <vector>

namespace varnix {

struct ExampleSetup {
  std::string title;  // "Fuse (ZX Spectrum): Sinclair 1 and Sinclair 2 joysticks"
  std::string path;
};

// Where the examples may be for a program in program_folder, in the order
// they are looked in: "examples" beside the program (the Windows archive,
// the build tree), then the installed share/varnixcfg/examples.
std::vector<std::string> ExampleFolders(const std::string& program_folder);

// The first of folders that exists, or "" when none does.
std::string FirstExampleFolder(const std::vector<std::string>& folders);

// Every configuration file (*.toml) in folder, in the order of their file
// names, each with its title: its first line without the "# ", or the
// file's name where the first line is no comment. Empty when the folder
// cannot be read.
std::vector<ExampleSetup> ListExampleSetups(const std::string& folder);

}  // namespace varnix
