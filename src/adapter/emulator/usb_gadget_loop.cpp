#include "adapter/emulator/usb_gadget_loop.h"

#include <poll.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>

#include "adapter/emulator/uhid_keyboard.h"
#include "adapter/emulator/uinput_loop.h"
#include "adapter/emulator_cli/state_file.h"

namespace varnix {
namespace {

constexpr int kMaxWaitMs = 100;  // a stop request and an unbind are seen within this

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

class GadgetKeys : public AdapterKeys {
 public:
  GadgetKeys(UsbGadget& gadget, std::FILE* log) : gadget_(gadget), log_(log) {}
  void Toggle(Lock lock) override {
    if (failed_) return;
    Line(log_, "press  %s", LockName(lock));
    if (!gadget_.Tap(UsageOf(lock), error_)) failed_ = true;
  }
  bool failed() const { return failed_; }
  const std::string& error() const { return error_; }

 private:
  UsbGadget& gadget_;
  std::FILE* log_;
  bool failed_ = false;
  std::string error_;
};

}  // namespace

int RunUsbGadgetLoop(const EmulatorSetup& setup, UsbSpeed speed, std::string& error) {
  Start();
  auto gadget = UsbGadget::Create({kUsbGadgetManufacturer, kUsbGadgetProduct, static_cast<std::uint16_t>(kUinputVendor),
                                   static_cast<std::uint16_t>(kUinputProduct), speed},
                                  error);
  if (!gadget) return 1;
  std::FILE* log = setup.log;
  GadgetKeys keys(*gadget, log);
  EmulatedAdapter adapter(setup.adapter, keys);
  adapter.OnWrite([&](const Image& image) {
    Line(log, "write  %s", ImageToHex(image).c_str());
    std::string save_error;
    if (!setup.state_file.empty() && !SaveStateFile(setup.state_file, image, save_error))
      std::fprintf(stderr, "varnix-emulator: %s\n", save_error.c_str());
  });
  Line(log, "start  usb gadget %s (%s speed), image %s, delay %u ms", gadget->path().c_str(),
       speed == UsbSpeed::Full ? "full" : "high", ImageToHex(setup.adapter.image).c_str(),
       static_cast<unsigned>(setup.adapter.answer_delay_ms));

  // The device starts with its LEDs off, until the host sends others.
  adapter.Observe(gadget->leds(), NowMs());
  int status = 0;
  std::uint32_t bound_checked = NowMs();
  while (!g_emulator_stop) {
    adapter.Poll(NowMs());
    if (g_emulator_stop) break;
    if (keys.failed() && !gadget->Bound()) break;  // unplugged while it answered: said below
    if (keys.failed()) {
      error = "the USB host took no key press: " + keys.error();
      status = 1;
      break;
    }
    if (adapter.phase() == EmulatedAdapter::Phase::Stopped) {
      Line(log, "stop   after %u pairs, as asked", adapter.pairs_handled());
      break;
    }
    if (NowMs() - bound_checked >= static_cast<std::uint32_t>(kMaxWaitMs)) {
      bound_checked = NowMs();
      if (!gadget->Bound()) break;
    }
    int wait = kMaxWaitMs;
    if (auto due = adapter.NextDeadline()) {
      const std::int32_t left = static_cast<std::int32_t>(*due - NowMs());
      wait = left <= 0 ? 0 : left < wait ? left : wait;
    }
    pollfd p{gadget->fd(), POLLIN, 0};
    if (::poll(&p, 1, wait) <= 0) continue;
    const UsbGadget::Message message = gadget->Service(error);
    if (message == UsbGadget::Message::Gone) {
      if (gadget->Bound()) status = 1;  // else unplugged: said below
      break;
    }
    if (message == UsbGadget::Message::Leds) {
      const LockState& s = gadget->leds();
      Line(log, "locks  num %d caps %d scroll %d", s.num ? 1 : 0, s.caps ? 1 : 0, s.scroll ? 1 : 0);
      adapter.Observe(s, NowMs());
    }
  }
  if (!g_emulator_stop && status == 0 && adapter.phase() != EmulatedAdapter::Phase::Stopped) {
    Line(log, "stop   the gadget was unbound");
    error = "the USB gadget was unbound from its controller (unplugged)";
    status = 1;
  }
  if (g_emulator_stop) Line(log, "stop   on a signal");
  return status;  // the gadget is unbound and removed as it goes
}

}  // namespace varnix
