// The joystick tester's keys in a Windows session: every key press and
// release that reaches the session's input, heard through a low-level
// keyboard hook, each named by its scan code's HID usage
// (key_scan_codes.h), so that the keyboard layout does not matter. It only
// listens: keys go on to where they were going, no lock key is touched.
// Windows does not say which keyboard a key came from. The hook's calls
// arrive while NextKey waits, on the thread that started it. No Windows
// header is included here.
#pragma once

#include <deque>
#include <optional>
#include <set>

#include "link/key_source.h"

namespace varnix {

class Win32KeySource : public KeySource {
 public:
  Win32KeySource() = default;
  ~Win32KeySource() override;
  Win32KeySource(const Win32KeySource&) = delete;
  Win32KeySource& operator=(const Win32KeySource&) = delete;

  // False when the hook cannot be set, or another source holds it.
  bool Start() override;
  std::optional<KeyEvent> NextKey(std::uint32_t max_ms) override;
  void Stop() override;
  std::optional<KeysFailure> Failure() const override { return failure_; }

  // One key from the hook: its scan code, whether E0 came before it, and
  // whether it is the release. A press of a key already held is its repeat.
  void Take(std::uint8_t scan, bool extended, bool released);

 private:
  void* hook_ = nullptr;
  std::deque<KeyEvent> pending_;
  std::set<std::uint8_t> held_;
  std::optional<KeysFailure> failure_;
};

}  // namespace varnix
