#include "cli/run_command.h"

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "cli/console_form.h"
#include "cli/exit_codes.h"
#include "config/configuration_toml.h"
#include "config/configuration_value.h"
#include "config/key_table.h"
#include "link/led_link.h"
#include "platform/printable.h"
#include "transfer/framing.h"
#include "transfer/transactions.h"
#include "transfer/transfer_result.h"
#include "form/configuration_load_save.h"
#include "form/ending_words.h"
#include "form/key_tester.h"

namespace varnix::cli {
namespace {

constexpr const char* kProgram = "varnixcfg";

struct Transaction {
  TransferKind kind;
  const char* name;   // "read"
  const char* label;  // on the progress bar
  TransferResult (*run)(FormView&, Link&, TransferProgress&);
};
constexpr Transaction kRead{TransferKind::Read, "read", "Reading", ReadTransaction};
constexpr Transaction kWrite{TransferKind::Write, "write", "Writing", WriteTransaction};
constexpr Transaction kVerify{TransferKind::Verify, "verify", "Verifying", VerifyTransaction};

int ExitCodeOf(TransferEnding ending) {
  switch (ending) {
    case TransferEnding::Done: return kExitOk;
    case TransferEnding::NotConnected: return kExitNotConnected;
    case TransferEnding::NotResponding: return kExitNotResponding;
    case TransferEnding::Differs: return kExitMismatch;
    case TransferEnding::Incomplete:
    case TransferEnding::SelectionLost: return kExitIncomplete;
    case TransferEnding::Busy: return kExitBusy;
    case TransferEnding::Disturbed: return kExitDisturbed;
    case TransferEnding::Stopped: return kExitFailure;
    case TransferEnding::DisplayLost:
    case TransferEnding::DeviceLost: return kExitLost;
    case TransferEnding::DeviceError: return kExitDeviceError;
  }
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

// The outcome's words; a Verify's difference has its own (Difference).
std::string OutcomeText(const TransferResult& result) {
  switch (result.ending) {
    case TransferEnding::Done: return "done";
    case TransferEnding::NotConnected: return "VARNIX not connected: no adapter answered";
    case TransferEnding::NotResponding: return "VARNIX not responding: it stopped answering during the transfer";
    case TransferEnding::Differs: return "the adapter holds another configuration";
    case TransferEnding::Incomplete:
      return result.without_choice ? PlaceName(*result.without_choice) + " has no choice: configuration incomplete"
                                   : "configuration incomplete";
    case TransferEnding::SelectionLost: return "configuration incomplete: a list lost its choice during the transfer";
    case TransferEnding::Busy: return "another transfer is running on the same lock keys; try again when it is done";
    case TransferEnding::Disturbed: return "transfer disturbed: a lock key changed that the transfer did not change";
    case TransferEnding::Stopped: return "stopped";
    case TransferEnding::DisplayLost:
    case TransferEnding::DeviceLost:
    case TransferEnding::DeviceError: return result.failure ? FailureText(*result.failure) : "failed";
  }
  return "failed";
}

// The progress bar as the transactions' progress.
class BarProgress : public TransferProgress {
 public:
  explicit BarProgress(ProgressBar& bar) : bar_(bar) {}
  void Started() override {}
  void Advanced(int percent) override { bar_.Show(percent); }
  void Ended(const TransferResult&) override {}
  void Idle() override {}

 private:
  ProgressBar& bar_;
};

class Runner {
 public:
  Runner(LockKeys& keys, EventPump& pump, const Console& console, const StopRequest* stop)
      : console_(console), bar_(console.err, console.err_is_terminal), link_{keys, pump, form_} {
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

  // The joystick tester: the setup from file, or read from the adapter;
  // then one line per key until stopped.
  int Test(const std::string& file, const KeySourceOpener& open_keys, const StopRequest* stop) {
    if (!file.empty()) {
      const LoadOutcome loaded = LoadConfigurationFile(file, form_);
      if (!loaded.ok) {
        Say(loaded.error);
        return kExitBadFile;
      }
    } else if (const int code = Run(kRead); code != kExitOk) {
      return code;
    }
    std::string why_not;
    std::unique_ptr<KeySource> source = open_keys ? open_keys(why_not) : nullptr;
    if (source == nullptr) {
      Say("test: " + (why_not.empty() ? std::string("no way to hear the adapter's keys here") : why_not));
      return kExitFailure;
    }
    if (!source->Start()) return KeysEnding(*source);
    Say("test: listening; press the joystick's directions and buttons, Ctrl+C ends");
    const std::string hint = file.empty() ? "" : file + " may not be the adapter's setup (varnixcfg read shows it)";
    while (stop == nullptr || !stop->requested()) {
      const std::optional<KeyEvent> key = source->NextKey(100);
      if (!key) {
        if (source->Failure()) return KeysEnding(*source);
        continue;
      }
      std::string line = std::string(key->pressed ? "press    " : "release  ") + KeyLine(form_, key->usage, hint);
      if (!key->device.empty()) line += "  [" + key->device + "]";
      if (std::fprintf(console_.out, "%s\n", Printable(line).c_str()) < 0 || std::fflush(console_.out) != 0) {
        Say(std::string("cannot write the standard output: ") + std::strerror(errno));
        return kExitFailure;
      }
    }
    source->Stop();
    return kExitOk;
  }

 private:
  // Names from files and the file names themselves are shown with their
  // control characters escaped.
  void Say(const std::string& text) { std::fprintf(console_.err, "%s: %s\n", kProgram, Printable(text).c_str()); }

  int Run(const Transaction& t) {
    bar_.Start(t.label);
    BarProgress progress(bar_);
    const TransferResult result = t.run(form_, link_, progress);
    bar_.Finish();
    const std::string text =
        result.difference ? DifferenceText(form_, *result.difference, "the file") : OutcomeText(result);
    Say(std::string(t.name) + ": " + text);
    if (const std::string next = NextStep(t.kind, result); !next.empty()) Say(next);
    return ExitCodeOf(result.ending);
  }

  int Verify() { return Run(kVerify); }

  // The key source failed: said as a transfer's failure of the keys is.
  int KeysEnding(const KeySource& source) {
    const KeysFailure failure = source.Failure().value_or(KeysFailure{KeysFault::DeviceError, ""});
    Say("test: " + FailureText(failure));
    return failure.fault == KeysFault::DeviceError ? kExitDeviceError : kExitLost;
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

  const Console& console_;
  ProgressBar bar_;
  ConsoleForm form_;
  Link link_;
};

}  // namespace

int RunCommand(const CommandLine& line, LockKeys& keys, EventPump& pump, const Console& console,
               const StopRequest* stop, const KeySourceOpener& open_keys) {
  Runner runner(keys, pump, console, stop);
  switch (line.command) {
    case Command::Read: return runner.Read(line.file);
    case Command::Write: return runner.Write(line.file, line.verify_after_write);
    case Command::Verify: return runner.Verify(line.file);
    case Command::Test: return runner.Test(line.file, open_keys, stop);
    case Command::Window:
    case Command::Keys:
    case Command::Examples:
    case Command::Setup: break;
  }
  return kExitUsage;
}

}  // namespace varnix::cli
