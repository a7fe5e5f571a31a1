// A plain USB keyboard beside the adapter, made through /dev/uhid: it never
// answers, and a thread of its own serves what the kernel sends it (the LED
// reports it keeps), so that the groups' own keyboards only add what they
// press and check.
#pragma once

#include <poll.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "emulators/linux/uhid_keyboard.h"
#include "link/lock_keys.h"

namespace varnix::vm {

// The name the plain keyboard beside the adapter goes by.
inline constexpr const char* kPlainName = "Plain keyboard";
// The HID usage of the space bar, which presses the focused button.
inline constexpr std::uint8_t kUsageSpace = 0x2c;

class ServedKeyboard {
 public:
  ServedKeyboard() = default;
  ServedKeyboard(const ServedKeyboard&) = delete;
  ServedKeyboard& operator=(const ServedKeyboard&) = delete;
  ~ServedKeyboard() { Unplug(); }

  // Makes the keyboard under name, with a plain keyboard's USB IDs, and
  // starts serving it.
  bool Plug(const std::string& name, std::string& error) {
    keyboard_ = UhidKeyboard::Create({name, 0x046d, 0xc31c}, error);
    if (!keyboard_) return false;
    thread_ = std::thread([this] { Serve(); });
    return true;
  }
  void Unplug() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    keyboard_.reset();
  }
  // Runs use on the keyboard while the serving thread keeps off it.
  template <class Use>
  auto With(Use use) {
    std::lock_guard<std::mutex> lock(mutex_);
    return use(*keyboard_);
  }
  LockState Leds() {
    return With([](UhidKeyboard& keyboard) { return keyboard.leds(); });
  }
  // A press and release of one key (a HID usage), with these modifiers (the
  // report's modifier byte: 0x02 left Shift) held around it.
  bool Type(std::uint8_t usage, std::uint8_t modifiers = 0) {
    return With([&](UhidKeyboard& keyboard) {
      std::string error;
      return keyboard.Report(0, error, modifiers) && keyboard.Report(usage, error, modifiers) &&
             keyboard.Report(0, error, modifiers) && keyboard.Report(0, error);
    });
  }
  // A press and release of one key through the keyboard's own tap.
  bool Tap(std::uint8_t usage) {
    return With([usage](UhidKeyboard& keyboard) {
      std::string error;
      return keyboard.Tap(usage, error);
    });
  }
  // Waits until its LEDs are s: the host writes them through the kernel's
  // LED work queue.
  bool WaitForLeds(const LockState& s, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (Leds() != s) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }
  // A window's focus moved by Tab (back by Shift+Tab) steps, each given
  // pause to land; false when a key could not be typed.
  bool StepFocus(int steps, std::chrono::milliseconds pause) {
    constexpr std::uint8_t kUsageTab = 0x2b, kLeftShift = 0x02;
    for (int i = 0; i < (steps < 0 ? -steps : steps); ++i) {
      if (!Type(kUsageTab, steps < 0 ? kLeftShift : 0)) return false;
      std::this_thread::sleep_for(pause);
    }
    return true;
  }

 private:
  void Serve() {
    while (!stop_) {
      pollfd p{keyboard_->fd(), POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      std::lock_guard<std::mutex> lock(mutex_);
      std::string error;
      if (keyboard_->Service(error) == UhidKeyboard::Message::Gone) return;
    }
  }
  std::unique_ptr<UhidKeyboard> keyboard_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
};

}  // namespace varnix::vm
