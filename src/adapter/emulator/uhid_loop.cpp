#include "adapter/emulator/uhid_loop.h"

#include <poll.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>

#include "adapter/emulator/uhid_keyboard.h"
#include "adapter/emulator/uinput_loop.h"
#include "adapter/emulator_cli/state_file.h"

namespace varnix {
namespace {

constexpr int kMaxWaitMs = 100;  // a stop request is seen within this

std::chrono::steady_clock::time_point Start() {
  static const auto start = std::chrono::steady_clock::now();
  return start;
}

std::uint32_t NowMs() {
  return static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - Start()).count());
}

// One log line, after the milliseconds since the start.
__attribute__((format(printf, 2, 3))) void Line(std::FILE* log, const char* format, ...) {
  if (!log) return;
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - Start());
  std::fprintf(log, "%10.3f  ", static_cast<double>(us.count()) / 1000.0);
  std::va_list args;
  va_start(args, format);
  std::vfprintf(log, format, args);
  va_end(args);
  std::fputc('\n', log);
  std::fflush(log);
}

class UhidKeys : public AdapterKeys {
 public:
  UhidKeys(UhidKeyboard& keyboard, std::FILE* log) : keyboard_(keyboard), log_(log) {}
  void Toggle(Lock lock) override {
    Line(log_, "press  %s", LockName(lock));
    if (!keyboard_.Tap(UsageOf(lock), error_)) failed_ = true;
  }
  bool failed() const { return failed_; }
  const std::string& error() const { return error_; }

 private:
  UhidKeyboard& keyboard_;
  std::FILE* log_;
  bool failed_ = false;
  std::string error_;
};

}  // namespace

int RunUhidLoop(const EmulatorSetup& setup, std::string& error) {
  Start();
  auto keyboard = UhidKeyboard::Create({kUhidName, static_cast<std::uint16_t>(kUinputVendor),
                                        static_cast<std::uint16_t>(kUinputProduct)},
                                       error);
  if (!keyboard) return 1;
  std::FILE* log = setup.log;
  UhidKeys keys(*keyboard, log);
  EmulatedAdapter adapter(setup.adapter, keys);
  adapter.OnWrite([&](const Image& image) {
    Line(log, "write  %s", ImageToHex(image).c_str());
    std::string save_error;
    if (!setup.state_file.empty() && !SaveStateFile(setup.state_file, image, save_error))
      std::fprintf(stderr, "varnix-emulator: %s\n", save_error.c_str());
  });
  Line(log, "start  uhid, image %s, delay %u ms", ImageToHex(setup.adapter.image).c_str(),
       static_cast<unsigned>(setup.adapter.answer_delay_ms));

  // The device starts with its LEDs off, until the kernel sends others.
  adapter.Observe(keyboard->leds(), NowMs());
  int status = 0;
  while (!g_emulator_stop) {
    adapter.Poll(NowMs());
    if (keys.failed()) {
      error = "the HID device refused a key press: " + keys.error();
      status = 1;
      break;
    }
    if (adapter.phase() == EmulatedAdapter::Phase::Stopped) {
      Line(log, "stop   after %u pairs, as asked", adapter.pairs_handled());
      break;
    }
    int wait = kMaxWaitMs;
    if (auto due = adapter.NextDeadline()) {
      const std::int32_t left = static_cast<std::int32_t>(*due - NowMs());
      wait = left <= 0 ? 0 : left < wait ? left : wait;
    }
    pollfd p{keyboard->fd(), POLLIN, 0};
    if (::poll(&p, 1, wait) <= 0) continue;
    const UhidKeyboard::Message message = keyboard->Service(error);
    if (message == UhidKeyboard::Message::Gone) {
      status = 1;
      break;
    }
    if (message == UhidKeyboard::Message::Leds) {
      const LockState& s = keyboard->leds();
      Line(log, "locks  num %d caps %d scroll %d", s.num ? 1 : 0, s.caps ? 1 : 0, s.scroll ? 1 : 0);
      adapter.Observe(s, NowMs());
    }
  }
  if (g_emulator_stop) Line(log, "stop   on a signal");
  return status;
}

}  // namespace varnix
