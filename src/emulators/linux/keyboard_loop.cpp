#include "emulators/linux/keyboard_loop.h"

#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <set>

#include "emulators/linux/joystick_input.h"
#include "emulators/linux/loop_log.h"
#include "emulators/linux/uhid_keyboard.h"
#include "emulators/cli/state_file.h"

namespace varnix {
namespace {

constexpr int kMaxWaitMs = 100;  // a stop request and an unplug are seen within this

// The adapter's presses as taps of the keyboard's lock keys; after one
// fails, no more until the loop has said so.
class KeyboardKeys : public AdapterKeys {
 public:
  KeyboardKeys(AdapterKeyboard& keyboard, LoopLog& log) : keyboard_(keyboard), log_(log) {}
  void Toggle(Lock lock) override {
    if (failed_) return;
    log_.Line("press  %s", LockName(lock));
    if (!keyboard_.Tap(UsageOf(lock), error_)) failed_ = true;
  }
  bool failed() const { return failed_; }
  const std::string& error() const { return error_; }

 private:
  AdapterKeyboard& keyboard_;
  LoopLog& log_;
  bool failed_ = false;
  std::string error_;
};

// The joystick's keys held on the keyboard, as boot keyboard reports: the
// modifiers by their bits, the last other key pressed in the key slot.
class HeldReport {
 public:
  explicit HeldReport(AdapterKeyboard& keyboard) : keyboard_(keyboard) {}
  void Key(std::uint8_t usage, bool press) {
    if (usage >= 0xE0) {
      const auto bit = static_cast<std::uint8_t>(1u << (usage - 0xE0));
      modifiers_ = press ? modifiers_ | bit : modifiers_ & ~bit;
    } else if (press) {
      key_ = usage;
    } else if (key_ == usage) {
      key_ = 0;
    }
    std::string error;
    if (!keyboard_.Report(key_, modifiers_, error)) std::fprintf(stderr, "varnix-emulator: %s\n", error.c_str());
  }

 private:
  AdapterKeyboard& keyboard_;
  std::uint8_t key_ = 0, modifiers_ = 0;
};

}  // namespace

int RunAdapterKeyboardLoop(AdapterKeyboard& keyboard, const AdapterKeyboardWords& words, const EmulatorSetup& setup,
                           std::string& error) {
  LoopClock clock;
  LoopLog log(setup.log, clock);
  KeyboardKeys keys(keyboard, log);
  EmulatedAdapter adapter(setup.adapter, keys);
  adapter.OnWrite([&](const Image& image) {
    log.Line("write  %s", ImageToHex(image).c_str());
    std::string save_error;
    if (!setup.state_file.empty() && !SaveStateFile(setup.state_file, image, save_error))
      std::fprintf(stderr, "varnix-emulator: %s\n", save_error.c_str());
  });
  log.Line("start  %s, image %s, delay %u ms", words.start.c_str(), ImageToHex(setup.adapter.image).c_str(),
           static_cast<unsigned>(setup.adapter.answer_delay_ms));

  // --joystick: the joystick's lines on the standard input.
  std::unique_ptr<JoystickInput> joystick;
  if (setup.joystick) joystick = std::make_unique<JoystickInput>(STDIN_FILENO);
  HeldReport held(keyboard);

  // The device starts with its LEDs off, until the host sends others.
  adapter.Observe(keyboard.leds(), clock.Ms());
  int status = 0;
  std::uint32_t plug_checked = clock.Ms();
  while (!g_emulator_stop) {
    if (joystick)
      PlayJoystick(*joystick, adapter.image(), log, [&](std::uint8_t usage, bool press) { held.Key(usage, press); });
    adapter.Poll(clock.Ms());
    if (g_emulator_stop) break;
    if (keys.failed() && !keyboard.Plugged()) break;  // unplugged while it answered: said below
    if (keys.failed()) {
      error = words.refused + ": " + keys.error();
      status = 1;
      break;
    }
    if (adapter.phase() == EmulatedAdapter::Phase::Stopped) {
      log.Line("stop   after %u pairs, as asked", adapter.pairs_handled());
      break;
    }
    if (clock.Ms() - plug_checked >= static_cast<std::uint32_t>(kMaxWaitMs)) {
      plug_checked = clock.Ms();
      if (!keyboard.Plugged()) break;
    }
    int wait = kMaxWaitMs;
    if (auto due = adapter.NextDeadline()) {
      const std::int32_t left = static_cast<std::int32_t>(*due - clock.Ms());
      wait = left <= 0 ? 0 : left < wait ? left : wait;
    }
    pollfd p{keyboard.fd(), POLLIN, 0};
    if (::poll(&p, 1, wait) <= 0) continue;
    const AdapterKeyboard::Message message = keyboard.Service(error);
    if (message == AdapterKeyboard::Message::Gone) {
      if (keyboard.Plugged()) status = 1;  // else unplugged: said below
      break;
    }
    if (message == AdapterKeyboard::Message::Leds) {
      const LockState& s = keyboard.leds();
      log.Line("locks  num %d caps %d scroll %d", s.num ? 1 : 0, s.caps ? 1 : 0, s.scroll ? 1 : 0);
      adapter.Observe(s, clock.Ms());
    }
  }
  if (!g_emulator_stop && status == 0 && adapter.phase() != EmulatedAdapter::Phase::Stopped) {
    log.Line("stop   %s", words.unplugged_line.c_str());
    error = words.unplugged;
    status = 1;
  }
  if (g_emulator_stop) log.Line("stop   on a signal");
  return status;
}

}  // namespace varnix
