#include "emulators/linux/emulator_loop.h"

#include <unistd.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "emulators/linux/joystick_input.h"
#include "emulators/linux/loop_log.h"
#include "emulators/linux/x11_joystick.h"
#include "emulators/cli/state_file.h"
#include "link/evdev/hid_key_codes.h"
#include "link/x11/x11_lock_keys.h"

namespace varnix {

volatile std::sig_atomic_t g_emulator_stop = 0;

namespace {

// The longest single wait, so that a stop request is seen in good time even
// if the signal lands just before the wait begins.
constexpr int kMaxWaitMs = 100;

const char* PhaseName(EmulatedAdapter::Phase phase) {
  switch (phase) {
    case EmulatedAdapter::Phase::Idle: return "idle";
    case EmulatedAdapter::Phase::AwaitCommand: return "awaiting the command";
    case EmulatedAdapter::Phase::Serving: return "serving its image";
    case EmulatedAdapter::Phase::Taking: return "taking an image";
    case EmulatedAdapter::Phase::Stopped: return "stopped";
  }
  return "?";
}

// The adapter's key presses: one XTest press and release each.
class DisplayKeys : public AdapterKeys {
 public:
  DisplayKeys(X11LockKeys& keys, LoopLog& log) : keys_(keys), log_(log) {}
  void Toggle(Lock lock) override {
    log_.Line("press  %s", LockName(lock));
    keys_.Toggle(lock);
  }

 private:
  X11LockKeys& keys_;
  LoopLog& log_;
};

}  // namespace

int RunEmulatorLoop(X11LockKeys& keys, const EmulatorSetup& setup, std::string& error) {
  LoopClock clock;
  LoopLog log(setup.log, clock);
  DisplayKeys adapter_keys(keys, log);

  EmulatedAdapter adapter(setup.adapter, adapter_keys);

  std::string save_error;
  bool save_failed = false;
  adapter.OnWrite([&](const Image& image) {
    log.Line("write  %s", ImageToHex(image).c_str());
    if (setup.state_file.empty()) return;
    if (!SaveStateFile(setup.state_file, image, save_error)) {
      save_failed = true;
      log.Line("error  %s", save_error.c_str());
    }
  });

  log.Line("start  display %s, image %s, delay %u ms", keys.display_name().c_str(),
           ImageToHex(setup.adapter.image).c_str(),
           static_cast<unsigned>(setup.adapter.answer_delay_ms));

  auto log_state = [&](const LockState& s) {
    log.Line("locks  num %d caps %d scroll %d", s.num ? 1 : 0, s.caps ? 1 : 0, s.scroll ? 1 : 0);
  };
  auto phase = adapter.phase();
  auto after_step = [&] {
    if (adapter.phase() != phase) {
      phase = adapter.phase();
      log.Line("phase  %s (%u pairs so far)", PhaseName(phase), adapter.pairs_handled());
    }
  };

  // --joystick: each line's key pressed on the display through XTest.
  std::unique_ptr<X11Joystick> joystick_keys;
  std::unique_ptr<JoystickInput> joystick;
  if (setup.joystick) {
    joystick_keys = X11Joystick::Open(keys.display_name(), error);
    if (!joystick_keys) return 1;
    joystick = std::make_unique<JoystickInput>(STDIN_FILENO);
  }
  auto joystick_key = [&](std::uint8_t usage, bool press) {
    if (const std::optional<std::uint16_t> code = KeyCodeOfUsage(usage)) joystick_keys->Key(*code, press);
  };

  LockState state;
  if (keys.ReadLocks(state)) {
    log_state(state);
    adapter.Observe(state, clock.Ms());
    after_step();
  }

  int status = 0;
  while (!g_emulator_stop) {
    if (joystick) PlayJoystick(*joystick, adapter.image(), log, joystick_key);
    adapter.Poll(clock.Ms());
    after_step();
    if (save_failed) {
      // The adapter keeps the image in memory, but a user relying on the file
      // must hear that it no longer holds what was written.
      std::fprintf(stderr, "varnix-emulator: %s\n", save_error.c_str());
      save_failed = false;
    }
    if (adapter.phase() == EmulatedAdapter::Phase::Stopped) {
      log.Line("stop   after %u pairs, as asked", adapter.pairs_handled());
      break;
    }
    int timeout = kMaxWaitMs;
    if (auto deadline = adapter.NextDeadline()) {
      auto left = static_cast<std::int32_t>(*deadline - clock.Ms());
      timeout = std::clamp<int>(left, 0, kMaxWaitMs);
    }
    if (keys.NextIndicatorChange(state, timeout)) {
      log_state(state);
      adapter.Observe(state, clock.Ms());
      after_step();
    } else if (!keys.connected()) {
      error = keys.last_error().empty() ? "lost the connection to the X display" : keys.last_error();
      status = 1;
      break;
    }
  }
  if (g_emulator_stop) log.Line("stop   on a signal");
  return status;
}

}  // namespace varnix
