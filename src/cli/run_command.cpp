#include "cli/run_command.h"

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "cli/console_form.h"
#include "cli/exit_codes.h"
#include "config/config_file.h"
#include "config/configuration.h"
#include "config/key_table.h"
#include "link/led_link.h"
#include "platform/printable.h"
#include "transfer/framing.h"
#include "transfer/transactions.h"
#include "ui/configuration_files.h"

namespace varnix::cli {
namespace {

constexpr const char* kProgram = "varnixcfg";

struct Transaction {
  const char* name;   // "read"
  const char* label;  // on the progress bar
  const char* gauge;
  void (*run)(FormView&, Link&);
};
constexpr Transaction kRead{"read", "Reading", "GaugeRead", ReadTransaction};
constexpr Transaction kWrite{"write", "Writing", "GaugeWrite", WriteTransaction};
constexpr Transaction kVerify{"verify", "Verifying", "GaugeVerify", VerifyTransaction};

int ExitCodeOf(KeysFault fault) { return fault == KeysFault::DeviceError ? kExitDeviceError : kExitLost; }

// What a transaction's ending was, from its last log line and gauge colour.
int ExitCodeOfEnding(const ConsoleForm& form, const Transaction& t, const std::optional<KeysFailure>& failure) {
  const std::string_view last = form.log.back();
  if (last != kLineEnd && failure) return ExitCodeOf(failure->fault);
  if (last == kLineEnd) return form.ForeColor(t.gauge) == kGreen ? kExitOk : kExitMismatch;
  if (last == kLineNotConnected) return kExitNotConnected;
  if (last == kLineNotResponding) return kExitNotResponding;
  if (last == kLineIncomplete) return kExitIncomplete;
  if (last == kLineBusy) return kExitBusy;
  if (last == kLineDisturbed) return kExitDisturbed;
  return kExitFailure;
}

std::string FailureText(const KeysFailure& failure) {
  std::string text;
  switch (failure.fault) {
    case KeysFault::DisplayLost: text = "display lost"; break;
    case KeysFault::DeviceLost: text = "device lost"; break;
    case KeysFault::DeviceError: text = "device error"; break;
  }
  return failure.what.empty() ? text : text + ": " + failure.what;
}

std::string OutcomeText(int code) {
  switch (code) {
    case kExitOk: return "done";
    case kExitNotConnected: return "VARNIX not connected: no adapter answered";
    case kExitNotResponding: return "VARNIX not responding: it stopped answering during the transfer";
    case kExitMismatch: return "the adapter holds another configuration";
    case kExitIncomplete: return "configuration incomplete";
    case kExitBusy: return "another transfer is running on the same lock keys; try again when it is done";
    case kExitDisturbed: return "transfer disturbed: a lock key changed that the transfer did not change";
    default: return "failed";
  }
}

class Runner {
 public:
  Runner(LockKeys& keys, EventPump& pump, const Console& console, const StopRequest* stop)
      : console_(console), bar_(console.err, console.err_is_terminal), form_(bar_), link_{keys, pump, form_} {
    link_.stop = stop;
  }

  int Read(const std::string& file) {
    std::string error;
    // A file that cannot be saved is told before the adapter is woken.
    if (!file.empty() && !CanSaveConfigurationFile(file, error)) {
      Say(error);
      return kExitBadFile;
    }
    const int code = Run(kRead);
    if (code != kExitOk) return code;
    if (file.empty()) {
      // What cannot be written out is no success: a full disk, a closed pipe.
      if (std::fputs(FormatConfigFile(ConfigurationOf(form_), form_).c_str(), console_.out) == EOF ||
          std::fflush(console_.out) != 0) {
        Say(std::string("cannot write the standard output: ") + std::strerror(errno));
        return kExitBadFile;
      }
      return kExitOk;
    }
    if (!SaveConfigurationFile(file, form_, error)) {
      Say(error);
      return kExitBadFile;
    }
    return kExitOk;
  }

  int Write(const std::string& file, bool verify) {
    if (const int code = Load(file); code != kExitOk) return code;
    const int code = Run(kWrite);
    if (code != kExitOk || !verify) return code;
    return Verify();
  }

  int Verify(const std::string& file) {
    if (const int code = Load(file); code != kExitOk) return code;
    return Verify();
  }

 private:
  // Names from files and the file names themselves are shown with their
  // control characters escaped.
  void Say(const std::string& text) { std::fprintf(console_.err, "%s: %s\n", kProgram, Printable(text).c_str()); }

  int Run(const Transaction& t) {
    bar_.Start(t.label);
    t.run(form_, link_);
    bar_.Finish();
    const std::optional<KeysFailure> failure = link_.keys.Failure();
    const int code = ExitCodeOfEnding(form_, t, failure);
    const bool stopped = form_.log.back() == kLineStopped;  // by a signal
    const std::string text = code == kExitLost || code == kExitDeviceError ? FailureText(*failure)
                             : stopped                                     ? "stopped"
                                                                           : OutcomeText(code);
    if (code != kExitMismatch) Say(std::string(t.name) + ": " + text);
    return code;
  }

  int Verify() {
    const std::size_t start = form_.log.size();
    const int code = Run(kVerify);
    if (code == kExitMismatch) Say("verify: " + Difference(start));
    return code;
  }

  // The file's configuration into the lists, as the window would load it.
  int Load(const std::string& file) {
    const LoadOutcome loaded = LoadConfigurationFile(file, form_);
    if (!loaded.ok) {
      Say(loaded.error);
      return kExitBadFile;
    }
    for (const std::string& note : loaded.notes) Say(note);
    const std::string missing = ConfigurationOf(form_).FirstWithoutChoice();
    if (!missing.empty()) {
      Say(file + ": " + missing + " has no choice: configuration incomplete");
      return kExitIncomplete;
    }
    return kExitOk;
  }

  // Where a Verify that ended at its first difference stopped: the last
  // byte it received, with what the adapter holds there and what the lists do.
  std::string Difference(std::size_t log_start) const {
    int received = -1, value = 0;
    for (std::size_t i = log_start; i < form_.log.size(); ++i) {
      const std::string& line = form_.log[i];
      if (line.rfind("Recv ", 0) == 0) {
        ++received;
        value = static_cast<int>(std::stoul(line.substr(5), nullptr, 16));
      }
    }
    if (received < 0 || received >= kImageBytes) return "the adapter holds another configuration";
    const int port = received < kImageBytes / 2 ? 1 : 2;
    const int position = received % (kImageBytes / 2);
    const std::string joy = "Joy" + std::to_string(port);
    auto entry = [&](const std::string& list, int index) { return "\"" + form_.ItemText(list, index) + "\""; };
    if (position == 0) {
      const std::string type_list = TypeListName(port), pin5 = PinListName(port, 5);
      const int type = TypeIndexOf(value);
      const std::string adapter_type = type < kTypeCount ? entry(type_list, type) : "type " + std::to_string(type);
      return joy + " type differs: the adapter has " + adapter_type + " with pin 5 " +
             entry(pin5, Pin5ChoiceOf(value)) + ", the file " + entry(type_list, form_.ItemIndex(type_list)) +
             " with pin 5 " + entry(pin5, form_.ItemIndex(pin5));
    }
    const int pin = kCodePins[static_cast<std::size_t>(position - 1)];
    const std::string list = PinListName(port, pin);
    const int adapter_key = KeyIndexOfUsage(value);
    const int file_key = form_.ItemIndex(list);
    const int file_code = file_key >= 0 ? keyconvtab[file_key].usage : 0;
    return joy + " pin " + std::to_string(pin) + " differs: the adapter has " + entry(list, adapter_key) + " (0x" +
           HexForm(value) + "), the file " + entry(list, file_key) + " (0x" + HexForm(file_code) + ")";
  }

  const Console& console_;
  ProgressBar bar_;
  ConsoleForm form_;
  Link link_;
};

}  // namespace

int RunCommand(const CommandLine& line, LockKeys& keys, EventPump& pump, const Console& console,
               const StopRequest* stop) {
  Runner runner(keys, pump, console, stop);
  switch (line.command) {
    case Command::Read: return runner.Read(line.file);
    case Command::Write: return runner.Write(line.file, line.verify_after_write);
    case Command::Verify: return runner.Verify(line.file);
    case Command::Window:
    case Command::Keys:
    case Command::Setup: break;
  }
  return kExitUsage;
}

}  // namespace varnix::cli
