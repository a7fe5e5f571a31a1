// varnix-emulator.exe: plays the VARNIX adapter in a Windows session, as a
// second process that presses the lock keys through the same Win32 backend
// as the program, so that varnixcfg.exe can be tried with no hardware.
#include <windows.h>
#include <shellapi.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "adapter/emulated_adapter.h"
#include "adapter/win32_emulator/lock_key_watch.h"
#include "adapter/win32_emulator/win32_emulator_options.h"
#include "adapter/win32_emulator/win32_state_file.h"
#include "link/win32/win32_lock_keys.h"

#ifndef VARNIX_VERSION
#define VARNIX_VERSION "unknown"
#endif

namespace {

constexpr const char* kProgram = "varnix-emulator";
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
  void Toggle(std::uint8_t vk) override {
    log_.Line("press  %s", Name(vk));
    keys_.Toggle(vk);
    unseen_.push_back({vk, keys_.GetTickCount()});
  }
  // The watch saw a press of vk: the oldest own press of that key not yet
  // seen, if any, has taken effect.
  void Seen(std::uint8_t vk) {
    for (auto it = unseen_.begin(); it != unseen_.end(); ++it)
      if (it->vk == vk) {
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
        log_.Line("again  %s (the press was lost)", Name(u.vk));
        keys_.Toggle(u.vk);
        u.since = now;
      }
  }

 private:
  static const char* Name(std::uint8_t vk) {
    return vk == varnix::kVkNumLock ? "Num Lock" : vk == varnix::kVkCapsLock ? "Caps Lock" : "Scroll Lock";
  }
  struct Unseen {
    std::uint8_t vk;
    std::uint32_t since;
  };
  std::vector<Unseen> unseen_;
  varnix::Win32LockKeys& keys_;
  Log& log_;
};

int Fail(const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", kProgram, message.c_str());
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
  std::string error;
  auto options = varnix::ParseWin32EmulatorOptions(Arguments(), error);
  if (!options) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", kProgram, error.c_str(), kProgram);
    return 2;
  }
  if (options->help) {
    std::fputs(varnix::Win32EmulatorUsage().c_str(), stdout);
    return 0;
  }
  if (options->version) {
    std::printf("%s %s\n", kProgram, VARNIX_VERSION);
    return 0;
  }

  varnix::AdapterConfig config;
  config.answer_delay_ms = options->answer_delay_ms;
  config.stop_after_pairs = options->stop_after_pairs;
  if (!options->state_file.empty()) {
    // A file that exists must be ours, even when --image replaces its image:
    // it is about to be overwritten.
    varnix::Image stored{};
    auto load = varnix::LoadWin32StateFile(options->state_file, stored, error);
    if (load == varnix::Win32StateLoad::Refused) return Fail(error);
    if (load == varnix::Win32StateLoad::Loaded) config.image = stored;
  }
  if (options->image) config.image = *options->image;
  if (!options->state_file.empty() && !varnix::SaveWin32StateFile(options->state_file, config.image, error))
    return Fail(error);

  std::FILE* log_file = nullptr;
  if (options->log_file == "-") {
    log_file = stdout;
  } else if (!options->log_file.empty()) {
    log_file = std::fopen(options->log_file.c_str(), "w");
    if (!log_file) return Fail("cannot write the log " + options->log_file);
  }

  varnix::Win32LockKeys keys;
  varnix::Win32EventPump pump;
  Log log(log_file, keys.GetTickCount());
  SessionKeys adapter_keys(keys, log);
  varnix::EmulatedAdapter adapter(config, adapter_keys);
  bool save_failed = false;
  adapter.OnWrite([&](const varnix::Image& image) {
    log.Line("write  %s", varnix::HexFromImage(image).c_str());
    if (!options->state_file.empty() && !varnix::SaveWin32StateFile(options->state_file, image, error))
      save_failed = true;
  });
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);

  // The machine sees every lock state in order, its own presses included:
  // the watch follows each lock key press of the session. A state read
  // stands in only when the watch has been quiet for a while and the locks
  // keep differing from what it counted (a change no press made).
  varnix::LockKeyWatch watch(keys.ReadLocks());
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
    keys.Toggle(varnix::kVkScrollLock);
    if (!wait_for_press(kWarmUpWaitMs)) continue;
    keys.Toggle(varnix::kVkScrollLock);
    if (wait_for_press(kWarmUpWaitMs)) break;
  }
  pump.Pump();
  const varnix::LockState start = keys.ReadLocks();
  watch.Resync(start);
  varnix::LockState fed;
  auto show = [&](const varnix::LockState& state) {
    log.Line("locks  num %d caps %d scroll %d", state.num ? 1 : 0, state.caps ? 1 : 0, state.scroll ? 1 : 0);
    fed = state;
    adapter.Observe(state, keys.GetTickCount());
  };
  log.Line("start  image %s, delay %u ms", varnix::HexFromImage(config.image).c_str(),
           static_cast<unsigned>(config.answer_delay_ms));
  show(start);

  auto phase = adapter.phase();
  bool differs = false;            // the last reads differ from the watch
  std::uint32_t differs_since = 0;  // since then
  while (!g_stop) {
    pump.Pump();  // runs the watch's hook for the presses since the last pass
    while (auto state = watch.Next()) {
      adapter_keys.Seen(watch.last_vk());
      show(*state);
    }
    // The system applies a key event before the hook hears of it, so a
    // state read can run a few milliseconds ahead of the watch: a read that
    // differs counts only once it has kept differing for a while with no
    // press heard meanwhile.
    if (keys.GetTickCount() - watch.last_press_tick() > kResyncQuietMs) {
      const varnix::LockState state = keys.ReadLocks();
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
      adapter_keys.Seen(watch.last_vk());
      show(*state);
    }
    adapter_keys.PressAgainIfLost();
    if (adapter.phase() != phase) {
      phase = adapter.phase();
      log.Line("phase  %d (%u pairs so far)", static_cast<int>(phase), adapter.pairs_handled());
    }
    if (save_failed) {
      std::fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
      save_failed = false;
    }
    if (phase == varnix::EmulatedAdapter::Phase::Stopped) {
      log.Line("stop   after %u pairs, as asked", adapter.pairs_handled());
      break;
    }
    keys.WaitForChange(kLookIntervalMs);
  }
  if (log_file && log_file != stdout) std::fclose(log_file);
  return 0;
}
