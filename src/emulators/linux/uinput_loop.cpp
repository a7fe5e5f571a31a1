#include "emulators/linux/uinput_loop.h"

#include <libevdev/libevdev-uinput.h>
#include <libevdev/libevdev.h>
#include <linux/input.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>

#include "emulators/linux/joystick_input.h"
#include "emulators/linux/loop_log.h"
#include "emulators/cli/state_file.h"
#include "link/evdev/hid_key_codes.h"

namespace varnix {
namespace {

constexpr int kMaxWaitMs = 100;  // a stop request is seen within this

std::uint32_t NowMs() {
  return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

class UinputKeys : public AdapterKeys {
 public:
  explicit UinputKeys(libevdev_uinput* device) : device_(device) {}
  void Toggle(Lock lock) override {
    const unsigned code = lock == Lock::Num ? KEY_NUMLOCK : lock == Lock::Caps ? KEY_CAPSLOCK : KEY_SCROLLLOCK;
    for (int value : {1, 0}) {
      libevdev_uinput_write_event(device_, EV_KEY, code, value);
      libevdev_uinput_write_event(device_, EV_SYN, SYN_REPORT, 0);
    }
  }

 private:
  libevdev_uinput* device_;
};

}  // namespace

int RunUinputLoop(const EmulatorSetup& setup, std::string& error) {
  libevdev* dev = libevdev_new();
  libevdev_set_name(dev, kUinputName);
  libevdev_set_id_bustype(dev, BUS_USB);
  libevdev_set_id_vendor(dev, kUinputVendor);
  libevdev_set_id_product(dev, kUinputProduct);
  libevdev_enable_event_type(dev, EV_KEY);
  for (unsigned key : {KEY_NUMLOCK, KEY_CAPSLOCK, KEY_SCROLLLOCK}) libevdev_enable_event_code(dev, EV_KEY, key, nullptr);
  // With the joystick, every key a pin may be given.
  for (int usage = 0; setup.joystick && usage < 256; ++usage)
    if (const std::optional<std::uint16_t> code = KeyCodeOfUsage(static_cast<std::uint8_t>(usage)))
      libevdev_enable_event_code(dev, EV_KEY, *code, nullptr);
  libevdev_enable_event_type(dev, EV_LED);
  for (unsigned led : {LED_NUML, LED_CAPSL, LED_SCROLLL}) libevdev_enable_event_code(dev, EV_LED, led, nullptr);
  libevdev_uinput* uinput = nullptr;
  const int made = libevdev_uinput_create_from_device(dev, LIBEVDEV_UINPUT_OPEN_MANAGED, &uinput);
  libevdev_free(dev);
  if (made < 0) {
    error = std::string("cannot make a virtual keyboard through /dev/uinput: ") + std::strerror(-made);
    return 1;
  }

  UinputKeys keys(uinput);
  EmulatedAdapter adapter(setup.adapter, keys);
  adapter.OnWrite([&](const Image& image) {
    std::string save_error;
    if (!setup.state_file.empty() && !SaveStateFile(setup.state_file, image, save_error))
      std::fprintf(stderr, "varnix-emulator: %s\n", save_error.c_str());
  });
  if (setup.log) {
    const char* node = libevdev_uinput_get_devnode(uinput);
    std::fprintf(setup.log, "start  uinput %s, image %s\n", node ? node : "?", ImageToHex(setup.adapter.image).c_str());
    std::fflush(setup.log);
  }

  // --joystick: the joystick's lines on the standard input.
  LoopClock clock;
  LoopLog log(setup.log, clock);
  std::unique_ptr<JoystickInput> joystick;
  if (setup.joystick) joystick = std::make_unique<JoystickInput>(STDIN_FILENO);
  auto joystick_key = [&](std::uint8_t usage, bool press) {
    if (const std::optional<std::uint16_t> code = KeyCodeOfUsage(usage)) {
      libevdev_uinput_write_event(uinput, EV_KEY, *code, press ? 1 : 0);
      libevdev_uinput_write_event(uinput, EV_SYN, SYN_REPORT, 0);
    }
  };

  LockState leds;
  adapter.Observe(leds, NowMs());
  int status = 0;
  const int fd = libevdev_uinput_get_fd(uinput);
  while (!g_emulator_stop && adapter.phase() != EmulatedAdapter::Phase::Stopped) {
    if (joystick) PlayJoystick(*joystick, adapter.image(), log, joystick_key);
    std::uint32_t now = NowMs();
    adapter.Poll(now);
    int wait = kMaxWaitMs;
    if (auto due = adapter.NextDeadline()) {
      const std::int32_t left = static_cast<std::int32_t>(*due - now);
      wait = left <= 0 ? 0 : left < wait ? left : wait;
    }
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, wait) <= 0) continue;
    input_event events[16];
    const ssize_t n = ::read(fd, events, sizeof events);
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      error = std::string("the virtual keyboard is lost: ") + std::strerror(errno);
      status = 1;
      break;
    }
    // The kernel hands the device each LED change on its own.
    for (std::size_t i = 0; i < static_cast<std::size_t>(n) / sizeof(input_event); ++i) {
      if (events[i].type != EV_LED) continue;
      bool& lock = events[i].code == LED_NUML ? leds.num : events[i].code == LED_CAPSL ? leds.caps : leds.scroll;
      lock = events[i].value != 0;
      adapter.Observe(leds, NowMs());
    }
  }
  libevdev_uinput_destroy(uinput);
  return status;
}

}  // namespace varnix
