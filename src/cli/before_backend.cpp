#include "cli/before_backend.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "cli/exit_codes.h"
#include "config/configuration_toml.h"
#include "config/configuration_value.h"
#include "config/key_table.h"
#include "config/port_settings.h"
#include "platform/printable.h"
#include "form/configuration_load_save.h"
#include "form/example_setups.h"
#include "platform/program_location.h"
#include "form/memory_form.h"

namespace varnix::cli {
namespace {

void Say(std::FILE* err, const std::string& text) { std::fprintf(err, "varnixcfg: %s\n", Printable(text).c_str()); }

}  // namespace

int PrintKeyNames(std::FILE* out) {
  std::string text =
      "# Every key that a pin may be given in a varnixcfg configuration file: its usage code,\n"
      "# then its name (letter case ignored), then the short forms a file may give instead.\n";
  for (int row = 0; row < kKeyCount; ++row) {
    char code[8];
    std::snprintf(code, sizeof code, "0x%02X", static_cast<unsigned>(KeyUsage(row)));
    std::string line = std::string(code) + "  " + TomlQuoted(KeyName(row));
    std::string also;
    for (const std::string& form : KeyShortForms(row)) also += (also.empty() ? "or " : ", ") + TomlQuoted(form);
    if (row == 1) also = "pins 5 and 7; on pin 9 it is \"GND\"";
    if (!also.empty()) {
      line.resize(std::max<std::size_t>(line.size() + 2, 26), ' ');
      line += also;
    }
    text += line + "\n";
  }
  std::fputs(text.c_str(), out);
  return kExitOk;
}

int PrintExamples(std::FILE* out, std::FILE* err, const std::vector<std::string>& folders) {
  const std::string folder = FirstExampleFolder(folders);
  const std::vector<ExampleSetup> examples = folder.empty() ? std::vector<ExampleSetup>{} : ListExampleSetups(folder);
  if (examples.empty()) {
    std::string looked;
    for (const std::string& f : folders) looked += (looked.empty() ? "" : ", ") + f;
    Say(err, "no example setups found" + (looked.empty() ? std::string() : " (looked in " + looked + ")"));
    return kExitFailure;
  }
  std::string text =
      "# The example setups that come with varnixcfg: each one's title, then its file, which\n"
      "# write and verify take and the window opens (File > Examples).\n";
  for (const ExampleSetup& e : examples) text += Printable(e.title) + "\n    " + Printable(e.path) + "\n";
  std::fputs(text.c_str(), out);
  return kExitOk;
}

namespace {

// A command's file, loaded here only to be judged: the command loads it
// again and tells its notes then. complete: a setup with a type or pin
// without a choice is refused too.
std::optional<int> JudgeFile(const std::string& file, const Console& console, bool complete) {
  MemoryForm form;
  BuildPinLists(form);
  const LoadOutcome loaded = LoadConfigurationFile(file, form);
  if (!loaded.ok) {
    Say(console.err, loaded.error);
    return kExitBadFile;
  }
  if (const std::string missing = ConfigurationOf(form).FirstWithoutChoice(); complete && !missing.empty()) {
    for (const std::string& note : loaded.notes) Say(console.err, note);
    Say(console.err, file + ": " + missing + " has no choice: configuration incomplete");
    return kExitIncomplete;
  }
  return std::nullopt;
}

}  // namespace

std::optional<int> RunBeforeBackend(const CommandLine& line, const Console& console) {
  switch (line.command) {
    case Command::Keys:
      return PrintKeyNames(console.out);
    case Command::Examples:
      return PrintExamples(console.out, console.err, ExampleFolders(ProgramFolder()));
    case Command::Read: {
      std::string error;
      if (!line.file.empty() && !CanSaveConfigurationFile(line.file, error)) {
        Say(console.err, error);
        return kExitBadFile;
      }
      return std::nullopt;
    }
    case Command::Write:
    case Command::Verify:
      return JudgeFile(line.file, console, true);
    case Command::Test:
      // The setup to name the keys by; pins without a choice give no key,
      // which is no reason to refuse it.
      if (line.file.empty()) return std::nullopt;
      return JudgeFile(line.file, console, false);
    case Command::Window:
    case Command::Setup:
      break;
  }
  return std::nullopt;
}

namespace {

int OutputStatus(std::FILE* out, std::FILE* err, int status, bool close) {
  // Cleared so that a reason printed later comes from the flush or the close, not from older
  // calls.
  errno = 0;
  // Asked before the flush: an earlier write may have failed even if the flush then finds nothing
  // left to write and succeeds.
  const bool failed_before = std::ferror(out) != 0;
  const bool flushed = std::fflush(out) == 0;
  // Saved at once, because fclose may change errno.
  const int flush_errno = errno;
  const bool closed = !close || std::fclose(out) == 0;
  const int close_errno = errno;
  // A command that failed has said why already (a read that could not write
  // its configuration among them).
  if ((!failed_before && flushed && closed) || status != kExitOk) return status;
  // When only an earlier write failed, its errno is long gone; why is then 0 and the message gives
  // no reason.
  const int why = !flushed ? flush_errno : !closed ? close_errno : 0;
  std::fprintf(err, "varnixcfg: cannot write the standard output%s%s\n", why != 0 ? ": " : "",
               why != 0 ? std::strerror(why) : "");
  return kExitFailure;
}

}  // namespace

int CheckOutput(std::FILE* out, std::FILE* err, int status) { return OutputStatus(out, err, status, false); }

// The stream is closed here, so nothing may be written to it afterwards.
int FinishOutput(std::FILE* out, std::FILE* err, int status) { return OutputStatus(out, err, status, true); }

}  // namespace varnix::cli
