// The program's arguments. With none, or with a configuration file alone, it
// opens the window; with a command it runs that one transaction without a
// window. A mistyped command is answered with the nearest one. GNU-style options, parsed with
// CLI11 but in the program's own words (help, usage lines, every message);
// the same on Linux and Windows. Options may stand before or after the
// command; "--" ends them.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace varnix::cli {

enum class Command { Window, Read, Write, Verify, Keys, Setup, Examples, Test };

struct CommandLine {
  Command command = Command::Window;
  std::string file;          // read: where to write (empty: standard output); write, verify: what to send;
                             // test: the setup to name the keys by (empty: the adapter's own, read first);
                             // the window: a configuration file to open in it ("varnixcfg game.toml")
  bool verify_after_write = true;
  std::string backend;       // --backend, empty: choose
  std::string device;        // --device PATH
};

struct ParseOutcome {
  bool run = false;   // false: the program ends with exit_code
  int exit_code = 0;  // 0 after --help or --version, kExitUsage after a bad argument
  CommandLine line;
};

// Parses args (args[0] the program's name). --help and --version print to
// out; a usage error prints its message, and where to find help, to err.
// backends: the names --backend accepts here (none: no --backend or --device;
// "device" among them: also --setup, which gives the user access to it).
ParseOutcome ParseCommandLine(const std::vector<std::string>& args, const std::vector<std::string>& backends,
                              std::FILE* out, std::FILE* err);

}  // namespace varnix::cli
