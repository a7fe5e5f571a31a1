#include "cli/command_line.h"

#include <CLI/CLI.hpp>
#include <algorithm>

#include "cli/exit_codes.h"

namespace varnix::cli {
namespace {

constexpr const char* kExitCodeHelp =
    "Exit status:\n"
    "  0  done (the adapter holds, or has given, the configuration)\n"
    "  1  any other failure\n"
    "  2  a bad argument\n"
    "  3  a configuration file that cannot be read, is refused, or cannot be written\n"
    "  4  no access to the lock keys or to the adapter's device\n"
    "  5  VARNIX not connected: no adapter answered\n"
    "  6  VARNIX not responding: it stopped answering during the transfer\n"
    "  7  verify: the adapter holds another configuration\n"
    "  8  the configuration leaves a type or a pin without a choice\n"
    "  9  another transfer is running on the same lock keys\n"
    " 10  the transfer was disturbed (a lock key changed by someone else)\n"
    " 11  the X display or the adapter's device was lost during the transfer\n"
    " 12  a call on the adapter's device failed during the transfer\n";

}  // namespace

ParseOutcome ParseCommandLine(const std::vector<std::string>& args, const std::vector<std::string>& backends,
                              std::FILE* out, std::FILE* err) {
  ParseOutcome outcome;
  CommandLine& line = outcome.line;
  const std::string name = "varnixcfg";

  CLI::App app("Configures the VARNIX joystick adapter. With no command, opens the window.", name);
  app.set_version_flag("--version", name + " " VARNIX_VERSION);
  app.footer(kExitCodeHelp);
  if (!backends.empty()) {
    std::string names;
    for (const std::string& b : backends) names += (names.empty() ? "" : "|") + b;
    app.add_option("--backend", line.backend, "How to reach the adapter: " + names + " (default: choose)")
        ->check(CLI::IsMember(backends))
        ->type_name("NAME");
    app.add_option("--device", line.device, "The adapter's input device (/dev/input/eventN)")->type_name("PATH");
  }
  bool setup = false;
  if (std::find(backends.begin(), backends.end(), "device") != backends.end())
    app.add_flag("--setup", setup,
                         "Gives the user logged in at this seat access to the adapter's input device: writes a "
                         "udev rule for it and reloads udev (run as root: sudo varnixcfg --setup)");
  app.require_subcommand(0, 1);
  // GNU options on Windows too: CLI11 would there take "/x" for an option
  // and refuse a file named "/configs/game.toml" as an unknown one. The
  // subcommands inherit it.
  app.allow_windows_style_options(false);

  CLI::App* read = app.add_subcommand("read", "Reads the adapter's configuration and prints it, or writes FILE");
  read->add_option("FILE", line.file, "Where to write the configuration");
  CLI::App* write = app.add_subcommand("write", "Writes FILE's configuration into the adapter, then verifies it");
  write->add_option("FILE", line.file, "The configuration to write")->required();
  write->add_flag("--no-verify", [&line](std::int64_t) { line.verify_after_write = false; },
                  "Do not verify after writing");
  CLI::App* verify = app.add_subcommand("verify", "Compares the adapter's configuration with FILE");
  verify->add_option("FILE", line.file, "The configuration to compare with")->required();
  for (CLI::App* sub : {read, write, verify}) sub->footer(kExitCodeHelp);

  std::vector<std::string> reversed(args.rbegin(), args.rend());
  if (!reversed.empty()) reversed.pop_back();  // the program's name
  try {
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    std::fputs(app.help().c_str(), out);
    return outcome;
  } catch (const CLI::CallForVersion&) {
    std::fprintf(out, "%s %s\n", name.c_str(), VARNIX_VERSION);
    return outcome;
  } catch (const CLI::ParseError& e) {
    // A subcommand's own --help.
    if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) {
      for (CLI::App* sub : {read, write, verify})
        if (sub->parsed()) std::fputs(sub->help().c_str(), out);
      return outcome;
    }
    std::fprintf(err, "%s: %s\nTry '%s --help' for more information.\n", name.c_str(), e.what(), name.c_str());
    outcome.exit_code = kExitUsage;
    return outcome;
  }
  if (read->parsed()) line.command = Command::Read;
  if (write->parsed()) line.command = Command::Write;
  if (verify->parsed()) line.command = Command::Verify;
  if (setup) {
    if (line.command != Command::Window) {
      std::fprintf(err, "%s: --setup runs on its own, without a command\nTry '%s --help' for more information.\n",
                   name.c_str(), name.c_str());
      outcome.exit_code = kExitUsage;
      return outcome;
    }
    line.command = Command::Setup;
  }
  if (!line.device.empty() && line.backend.empty()) line.backend = "device";
  outcome.run = true;
  return outcome;
}

}  // namespace varnix::cli
