#include "cli/command_line.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <filesystem>
#include <string_view>
#include <vector>

#include "cli/exit_codes.h"
#include "platform/long_options.h"
#include "platform/nearest_name.h"
#include "platform/printable.h"

namespace varnix::cli {
namespace {

constexpr const char* kProgram = "varnixcfg";

// The numbers are written out by hand, so a change to the constants in exit_codes.h has to be
// repeated here.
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

constexpr const char* kDashDashHelp =
    "Options may stand before or after the command. '--' ends the options, so that a\n"
    "FILE whose name begins with '-' can be given: varnixcfg verify -- -game.toml\n";

// One command: its name, its operand as the usage line shows it, a line for
// the list of commands and the words of its own help.
struct CommandInfo {
  // The parser copies this into the result when the command's name is found among the arguments.
  Command command;
  const char* name;
  const char* operand;  // "" (none), "[FILE]" (may be left out) or "FILE"
  const char* summary;
  const char* description;
};

constexpr CommandInfo kCommands[] = {
    {Command::Read, "read", "[FILE]", "reads the adapter's configuration and prints it, or writes FILE",
     "Reads the adapter's configuration. Without FILE it is printed on the standard output;\n"
     "with FILE it is saved there (a FILE that exists is replaced). A FILE that cannot be\n"
     "saved is refused before the adapter is woken.\n"},
    {Command::Write, "write", "FILE", "writes FILE's configuration into the adapter, then verifies it",
     "Writes FILE's configuration into the adapter, then verifies it (compares what the\n"
     "adapter holds with FILE).\n"},
    {Command::Verify, "verify", "FILE", "compares the adapter's configuration with FILE",
     "Compares the adapter's configuration with FILE and says where the first difference is.\n"},
    {Command::Test, "test", "[FILE]", "shows which pin each key of the joystick comes from, until Ctrl+C",
     "Listens to the adapter and prints one line for each key it reports, pressed or\n"
     "released, with the pin that gives it: \"press    Joy2 pin 6 (Button 1): Space\".\n"
     "The pins are FILE's, or the adapter's own (read first) when no FILE is given. On\n"
     "the adapter's own device (Linux) the device is held meanwhile, so that the joystick\n"
     "types into no other program. Ctrl+C ends it. It only listens: no lock key is touched.\n"},
    {Command::Keys, "keys", "", "prints every key name a configuration file may give, with its code",
     "Prints every key name that a configuration file may give a pin, with its USB usage\n"
     "code, and the short forms that a file may use instead.\n"},
    {Command::Examples, "examples", "", "lists the example setups for the popular emulators, with their files",
     "Lists the example setups that come with varnixcfg, one for each emulator's documented\n"
     "joystick keys: each one's title, then its file. Give a file to write or verify, or\n"
     "open it in the window (File > Examples).\n"},
};

// The commands that take no option but --help.
bool TakesNoOptions(Command c) { return c == Command::Keys || c == Command::Examples; }

// The option lines that the help shows.
struct Options {
  bool backend = false;  // --backend and --device
  bool setup = false;
  std::string backend_names;  // "auto, device or x11"
};

// A null command stands for the main help, the only one that shows --setup and --version.
// --no-verify appears only in the help of write, the one subcommand that registers it.
std::string OptionLines(const Options& o, const CommandInfo* command) {
  std::string text = "Options:\n";
  if (command != nullptr && command->command == Command::Write)
    text += "      --no-verify     do not verify after writing\n";
  if (o.backend) {
    text += "      --backend=NAME  how to reach the adapter: " + o.backend_names + " (default: choose)\n";
    text += "      --device=PATH   the adapter's input device (/dev/input/eventN)\n";
  }
  if (o.setup && command == nullptr)
    text += "      --setup         gives the user logged in at this seat access to the adapter's\n"
            "                      input device: writes a udev rule for it and reloads udev\n"
            "                      (run as root: sudo varnixcfg --setup)\n";
  text += "  -h, --help          show this help and exit\n";
  if (command == nullptr) text += "  -V, --version       show the version and exit\n";
  return text;
}

std::string UsageLine(const CommandInfo& c, bool first) {
  std::string line = std::string(first ? "Usage: " : "  or:  ") + kProgram;
  if (!TakesNoOptions(c.command)) line += " [OPTION]...";
  line += std::string(" ") + c.name;
  if (c.command == Command::Write) line += " [--no-verify]";
  if (*c.operand != '\0') line += std::string(" ") + c.operand;
  return line + "\n";
}

std::string MainHelp(const Options& o) {
  std::string text = std::string("Usage: ") + kProgram + " [OPTION]...\n";
  for (const CommandInfo& c : kCommands) text += UsageLine(c, false);
  if (o.setup) text += std::string("  or:  ") + kProgram + " --setup [--device=PATH]\n";
  text += "Configures the VARNIX joystick adapter. With no command, opens the window.\n\nCommands:\n";
  for (const CommandInfo& c : kCommands) {
    std::string head = std::string("  ") + c.name + (*c.operand ? " " : "") + c.operand;
    // Summaries start at column 16, with at least two blanks before them: "  read [FILE]" has 13
    // characters and is padded to 16.
    head.resize(std::max<std::size_t>(head.size() + 2, 16), ' ');
    text += head + c.summary + "\n";
  }
  text += "\n" + OptionLines(o, nullptr) + "\n" + kDashDashHelp + "'" + kProgram +
          " COMMAND --help' tells more of one command.\n\n" + kExitCodeHelp;
  return text;
}

std::string CommandHelp(const Options& o, const CommandInfo& c) {
  std::string text = UsageLine(c, true) + c.description + "\n";
  if (TakesNoOptions(c.command)) return text + "Options:\n  -h, --help          show this help and exit\n";
  return text + OptionLines(o, &c) + "\n" + kDashDashHelp + "\n" + kExitCodeHelp;
}

// A usage error: said in the program's words, with where to find help.
struct UsageError {
  std::string text;
  // False for --setup given together with a command: --setup is explained in the main help, not in
  // the command's.
  bool of_command = true;  // the help to point to is the command's, when one is given
};

// For words taken from the arguments. The handler prints a UsageError's text as it stands, so they
// pass through Printable while the message is built.
std::string Quoted(const std::string& s) { return "'" + Printable(s) + "'"; }

char Folded(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// An argument that names a configuration file rather than a command: the
// files' extension, or a file that is there.
bool LooksLikeAFile(const std::string& a) {
  const std::string extension = ".toml";
  if (a.size() > extension.size()) {
    std::string end = a.substr(a.size() - extension.size());
    for (char& c : end) c = Folded(c);
    if (end == extension) return true;
  }
  std::error_code error;
  return std::filesystem::is_regular_file(a, error);
}

}  // namespace

ParseOutcome ParseCommandLine(const std::vector<std::string>& args, const std::vector<std::string>& backends,
                              std::FILE* out, std::FILE* err) {
  ParseOutcome outcome;
  CommandLine& line = outcome.line;
  Options shown;
  shown.backend = !backends.empty();
  shown.setup = std::find(backends.begin(), backends.end(), "device") != backends.end();
  for (std::size_t i = 0; i < backends.size(); ++i)
    shown.backend_names += (i == 0 ? "" : i + 1 == backends.size() ? " or " : ", ") + backends[i];

  // CLI11 does the parsing; every message and the help are the program's
  // own. Its help flags are replaced by ours, what it does not know is kept
  // for us to name, and an option after the command falls through to the
  // program's own options.
  CLI::App app("", kProgram);
  app.set_help_flag();
  app.allow_extras();
  app.fallthrough();
  // GNU options on Windows too: CLI11 would there take "/x" for an option
  // and refuse a file named "/configs/game.toml" as an unknown one. The
  // subcommands inherit it.
  app.allow_windows_style_options(false);
  bool help = false, version = false, setup = false, no_verify = false;
  app.add_flag("-h,--help", help);
  app.add_flag("-V,--version", version);
  CLI::Option* backend_option = nullptr;
  CLI::Option* device_option = nullptr;
  if (shown.backend) {
    backend_option = app.add_option("--backend", line.backend);
    device_option = app.add_option("--device", line.device);
  }
  if (shown.setup) app.add_flag("--setup", setup);
  app.require_subcommand(0, 1);

  struct Parsed {
    const CommandInfo* info;
    CLI::App* app;
    CLI::Option* file = nullptr;
    bool help = false;
  };
  std::vector<Parsed> commands;
  commands.reserve(std::size(kCommands));
  for (const CommandInfo& c : kCommands) {
    CLI::App* sub = app.add_subcommand(c.name, c.summary);
    sub->set_help_flag();
    sub->allow_extras();
    commands.push_back({&c, sub});
    sub->add_flag("-h,--help", commands.back().help);
    if (*c.operand != '\0') commands.back().file = sub->add_option("FILE", line.file);
    if (c.command == Command::Write) sub->add_flag("--no-verify", no_verify);
  }
  const Parsed* chosen = nullptr;

  try {
    // The GNU forms CLI11 lacks: a unique prefix of a long name, an empty
    // "--name=". A flag given a value ("--no-verify=false") is refused:
    // CLI11 would take some values and not others.
    std::vector<LongOption> names{{"help", false}, {"version", false}, {"no-verify", false}};
    if (shown.backend) names.insert(names.end(), {{"backend", true}, {"device", true}});
    if (shown.setup) names.push_back({"setup", false});
    std::vector<std::string> expanded;
    std::string expand_error;
    if (!ExpandLongOptions({args.begin() + (args.empty() ? 0 : 1), args.end()}, names, expanded, expand_error))
      throw UsageError{expand_error};
    std::vector<std::string> reversed(expanded.rbegin(), expanded.rend());
    try {
      app.parse(reversed);
    } catch (const CLI::ArgumentMismatch& e) {
      // "--backend: 1 required TEXT missing": the option is what precedes the colon.
      const std::string what = e.what();
      throw UsageError{"option '" + Printable(what.substr(0, what.find(':'))) + "' needs a value"};
    } catch (const CLI::ParseError&) {
      throw UsageError{"the arguments cannot be read"};
    }
    for (const Parsed& p : commands)
      if (p.app->parsed()) chosen = &p;
    if (help || (chosen && chosen->help)) {
      std::fputs((chosen ? CommandHelp(shown, *chosen->info) : MainHelp(shown)).c_str(), out);
      return outcome;
    }
    if (version) {
      std::fprintf(out, "%s %s\n", kProgram, VARNIX_VERSION);
      return outcome;
    }
    std::vector<std::string> extra = app.remaining();
    for (const Parsed& p : commands)
      for (const std::string& a : p.app->remaining()) extra.push_back(a);
    for (const std::string& a : extra) {
      if (a == "--") continue;  // the end of the options, kept by CLI11
      if (a.size() > 1 && a[0] == '-') {
        std::string text = "unknown option " + Quoted(a.rfind("--", 0) == 0 ? a.substr(0, a.find('=')) : a);
        if (chosen && chosen->file && a[1] != '-')  // "-game.toml" rather than a mistyped option
          text += " (a FILE whose name begins with '-' goes after '--': " + std::string(kProgram) + " " +
                  chosen->info->name + " -- " + Printable(a) + ")";
        throw UsageError{text};
      }
      if (!chosen && line.file.empty() && LooksLikeAFile(a)) {
        line.file = a;  // "varnixcfg game.toml": the window, with the file open
        continue;
      }
      if (chosen) throw UsageError{"unexpected argument " + Quoted(a)};
      std::vector<std::string> names;
      for (const CommandInfo& c : kCommands) names.emplace_back(c.name);
      const std::string nearest = NearestName(a, names);
      throw UsageError{"unknown command " + Quoted(a) + (nearest.empty() ? "" : " (did you mean '" + nearest + "'?)")};
    }
    if (backend_option && backend_option->count() > 0 &&
        std::find(backends.begin(), backends.end(), line.backend) == backends.end())
      throw UsageError{"unknown backend " + Quoted(line.backend) + " (it is " + shown.backend_names + ")"};
    if (device_option && device_option->count() > 0) {
      if (line.device.empty()) throw UsageError{"--device: the device's name is empty"};
      if (line.backend == "x11")
        throw UsageError{"--device names the adapter's input device, which --backend x11 does not use"};
    }
    if (chosen) {
      line.command = chosen->info->command;
      const std::string operand = chosen->info->operand;
      if (operand == "FILE" && chosen->file->count() == 0) throw UsageError{std::string(chosen->info->name) + ": FILE is missing"};
      if (chosen->file && chosen->file->count() > 0 && line.file.empty())
        throw UsageError{std::string(chosen->info->name) + ": the FILE name is empty"};
    }
    line.verify_after_write = !no_verify;
    if (setup) {
      if (!line.file.empty()) throw UsageError{"--setup runs on its own, without a file", false};
      if (chosen) throw UsageError{"--setup runs on its own, without a command", false};
      line.command = Command::Setup;
    }
  } catch (const UsageError& e) {
    const std::string help_for =
        chosen && e.of_command ? std::string(kProgram) + " " + chosen->info->name : std::string(kProgram);
    std::fprintf(err, "%s: %s\nTry '%s --help' for more information.\n", kProgram, e.text.c_str(), help_for.c_str());
    outcome.exit_code = kExitUsage;
    return outcome;
  }
  if (!line.device.empty() && line.backend.empty()) line.backend = "device";
  outcome.run = true;
  return outcome;
}

}  // namespace varnix::cli
