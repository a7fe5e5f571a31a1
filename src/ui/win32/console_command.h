// varnixcfg.exe with arguments: the command line, run without a window in the
// console the program was started from. The program is built for the window
// (no console of its own), so a command attaches to its parent's console and
// writes there, except where the parent has redirected an output to a pipe or
// a file, which keeps working so that scripts can capture it.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace varnix::win32 {

// The program's arguments as UTF-8, the program's name first, from the
// UTF-16 command line, so that file names outside the code page work.
std::vector<std::string> CommandArguments();

// Parses args and runs the command they name on the session's lock keys.
// Returns the exit code, or nothing when the arguments ask for the window,
// with window_file the file to open in it ("varnixcfg.exe game.toml"; ""
// for none).
std::optional<int> RunConsoleCommand(const std::vector<std::string>& args, std::string& window_file);

}  // namespace varnix::win32
