// varnix-emulator.exe: plays the VARNIX adapter in a Windows session, as a
// second process that presses the lock keys through the same Win32 backend
// as the program, so that varnixcfg.exe can be tried with no hardware.
#include <windows.h>
#include <shellapi.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "sim/emulated_adapter.h"
#include "emulators/cli/emulator_start.h"
#include "emulators/cli/state_file.h"
#include "emulators/win32/lock_key_watch.h"
#include "link/win32/win32_lock_keys.h"
#include "platform/printable.h"

namespace {

constexpr varnix::EmulatorPlatform kPlatform{
    "varnix-emulator.exe",
    "Plays the VARNIX adapter in this Windows session, as a second keyboard would: it\n"
    "follows Num Lock, Caps Lock and Scroll Lock and answers with lock-key presses,\n"
    "so that varnixcfg.exe can read, write and verify it with no hardware.\n",
    false,
    "It runs until it is interrupted (Ctrl+C) or has handled N pairs.\n",
};
constexpr const char* kProgram = varnix::kEmulatorProgram;
// The longest sleep between two passes of the loop: the watch's hook runs
// only when the loop pumps.
constexpr std::uint32_t kLookIntervalMs = 1;
// How long the watch must have seen no press before a state read may
// correct it.
constexpr std::uint32_t kResyncQuietMs = 200;
// How long reads must keep differing from the watch before they are taken.
constexpr std::uint32_t kResyncDifferMs = 50;
constexpr int kWarmUpAttempts = 5;
constexpr std::uint32_t kUnseenPressMs = 50;
constexpr std::uint32_t kWarmUpWaitMs = 300;

volatile LONG g_stop = 0;

BOOL WINAPI OnConsoleEvent(DWORD) {
  InterlockedExchange(&g_stop, 1);
  return TRUE;
}

class Log {
 public:
  Log(std::FILE* file, std::uint32_t start) : file_(file), start_(start) {}
  void Line(const char* format, ...) {
    if (!file_) return;
    va_list args;
    va_start(args, format);
    std::fprintf(file_, "%8u ", static_cast<unsigned>(GetTickCount() - start_));
    std::vfprintf(file_, format, args);
    std::fputc('\n', file_);
    std::fflush(file_);
    va_end(args);
  }

 private:
  std::FILE* file_;
  std::uint32_t start_;
};

// The adapter's key presses: the same press and release as the program's.
class SessionKeys : public varnix::AdapterKeys {
 public:
  SessionKeys(varnix::Win32LockKeys& keys, Log& log) : keys_(keys), log_(log) {}
  void Toggle(varnix::Lock lock) override {
    log_.Line("press  %s", varnix::LockName(lock));
    keys_.Toggle(lock);
    unseen_.push_back({lock, keys_.GetTickCount()});
  }
  // The watch saw a press of lock's key: the oldest own press of that key
  // not yet seen, if any, has taken effect.
  void Seen(varnix::Lock lock) {
    for (auto it = unseen_.begin(); it != unseen_.end(); ++it)
      if (it->lock == lock) {
        unseen_.erase(it);
        return;
      }
  }
  // Under wine a key event of the emulator's now and then vanishes (the
  // first after the program has started, mostly): no hook sees it and no
  // lock changes. An own press that the watch has not seen after
  // kUnseenPressMs is made again; the program waits far longer for it.
  void PressAgainIfLost() {
    const std::uint32_t now = keys_.GetTickCount();
    for (Unseen& u : unseen_)
      if (now - u.since > kUnseenPressMs) {
        log_.Line("again  %s (the press was lost)", varnix::LockName(u.lock));
        keys_.Toggle(u.lock);
        u.since = now;
      }
  }

 private:
  struct Unseen {
    varnix::Lock lock;
    std::uint32_t since;
  };
  std::vector<Unseen> unseen_;
  varnix::Win32LockKeys& keys_;
  Log& log_;
};

int Fail(const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", kProgram, varnix::Printable(message).c_str());
  return 1;
}

std::vector<std::string> Arguments() {
  // The UTF-16 command line, so that file names outside the code page work.
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::vector<std::string> args;
  for (int i = 1; argv && i < argc; ++i) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);
    std::string arg(static_cast<std::size_t>(n > 0 ? n - 1 : 0), '\0');
    if (n > 1) WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, arg.data(), n, nullptr, nullptr);
    args.push_back(arg);
  }
  if (argv) LocalFree(argv);
  return args;
}

}  // namespace

int main() {
  varnix::EmulatorOptions options;
  if (auto status = varnix::AnswerCommandLine(Arguments(), kPlatform, options)) return *status;

  std::string error;
  auto asked = varnix::StartConfig(options, error);
  if (!asked) return Fail(error);
  const varnix::AdapterConfig config = *asked;
  // Written at start too, so that a file that cannot be written is known now
  // rather than after the first write, and a new file holds the start image.
  if (!options.state_file.empty() && !varnix::SaveStateFile(options.state_file, config.image, error))
    return Fail(error);

  std::FILE* log_file = nullptr;
  if (!varnix::OpenEmulatorLog(options.log_file, log_file, error)) return Fail(error);

  varnix::Win32LockKeys keys;
  varnix::Win32EventPump pump;
  Log log(log_file, keys.GetTickCount());
  SessionKeys adapter_keys(keys, log);
  varnix::EmulatedAdapter adapter(config, adapter_keys);
  bool save_failed = false;
  adapter.OnWrite([&](const varnix::Image& image) {
    log.Line("write  %s", varnix::ImageToHex(image).c_str());
    if (!options.state_file.empty() && !varnix::SaveStateFile(options.state_file, image, error))
      save_failed = true;
  });
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);

  // The machine sees every lock state in order, its own presses included:
  // the watch follows each lock key press of the session. A state read
  // stands in only when the watch has been quiet for a while and the locks
  // keep differing from what it counted (a change no press made).
  varnix::LockKeyWatch watch(keys.ReadState());
  if (!watch.installed()) return Fail("cannot watch the keyboard (no low-level keyboard hook)");
  // Under wine the first key event of a new process can vanish while its
  // display driver starts up, and to the program that looks like a lost
  // hand-shake. So the emulator presses Scroll Lock twice before it starts,
  // until the watch has seen both presses, and takes the state from there.
  auto wait_for_press = [&](std::uint32_t ms) {
    const std::uint32_t since = keys.GetTickCount();
    while (keys.GetTickCount() - since < ms) {
      pump.Pump();
      if (watch.Next()) return true;
      keys.WaitForChange(kLookIntervalMs);
    }
    return false;
  };
  for (int attempt = 0; attempt < kWarmUpAttempts; ++attempt) {
    keys.Toggle(varnix::Lock::Scroll);
    if (!wait_for_press(kWarmUpWaitMs)) continue;
    keys.Toggle(varnix::Lock::Scroll);
    if (wait_for_press(kWarmUpWaitMs)) break;
  }
  pump.Pump();
  const varnix::LockState start = keys.ReadState();
  watch.Resync(start);
  varnix::LockState fed;
  auto show = [&](const varnix::LockState& state) {
    log.Line("locks  num %d caps %d scroll %d", state.num ? 1 : 0, state.caps ? 1 : 0, state.scroll ? 1 : 0);
    fed = state;
    adapter.Observe(state, keys.GetTickCount());
  };
  log.Line("start  image %s, delay %u ms", varnix::ImageToHex(config.image).c_str(),
           static_cast<unsigned>(config.answer_delay_ms));
  // Once it answers: after the log's start line, which a log on the
  // standard output opens with.
  std::fputs(varnix::StartMessage(options, config, "the session's lock keys").c_str(), stderr);
  std::fflush(stderr);
  show(start);

  auto phase = adapter.phase();
  bool differs = false;            // the last reads differ from the watch
  std::uint32_t differs_since = 0;  // since then
  while (!g_stop) {
    pump.Pump();  // runs the watch's hook for the presses since the last pass
    while (auto state = watch.Next()) {
      adapter_keys.Seen(watch.last_lock());
      show(*state);
    }
    // The system applies a key event before the hook hears of it, so a
    // state read can run a few milliseconds ahead of the watch: a read that
    // differs counts only once it has kept differing for a while with no
    // press heard meanwhile.
    if (keys.GetTickCount() - watch.last_press_tick() > kResyncQuietMs) {
      const varnix::LockState state = keys.ReadState();
      const std::uint32_t now = keys.GetTickCount();
      if (state == fed) {
        differs = false;
      } else if (!differs) {
        differs = true;
        differs_since = now;
      } else if (now - differs_since > kResyncDifferMs) {
        watch.Resync(state);
        show(state);
        differs = false;
      }
    } else {
      differs = false;
    }
    adapter.Poll(keys.GetTickCount());
    while (auto state = watch.Next()) {
      adapter_keys.Seen(watch.last_lock());
      show(*state);
    }
    adapter_keys.PressAgainIfLost();
    if (adapter.phase() != phase) {
      phase = adapter.phase();
      log.Line("phase  %d (%u pairs so far)", static_cast<int>(phase), adapter.pairs_handled());
    }
    if (save_failed) {
      std::fprintf(stderr, "%s: %s\n", kProgram, varnix::Printable(error).c_str());
      save_failed = false;
    }
    if (phase == varnix::EmulatedAdapter::Phase::Stopped) {
      log.Line("stop   after %u pairs, as asked", adapter.pairs_handled());
      break;
    }
    keys.WaitForChange(kLookIntervalMs);
  }
  varnix::CloseEmulatorLog(log_file);
  return 0;
}
