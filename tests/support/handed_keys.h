// Keys handed to the joystick tester as the adapter would report them: a
// queue the test fills, a failure it can set, and what happens once the
// queue is empty (the user's Ctrl+C, say). KeysOf gives the tester a
// KeySource of its own over them, so that the test keeps looking at them.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <optional>

#include "link/key_source.h"

namespace varnix::test {

class HandedKeys : public KeySource {
 public:
  std::deque<KeyEvent> keys;
  std::optional<KeysFailure> start_failure;  // Start fails with it
  std::optional<KeysFailure> failure;        // set: the keys have failed
  std::function<void()> when_empty;          // called each time no key is left
  bool started = false, stopped = false;

  bool Start() override {
    started = true;
    if (start_failure) failure = start_failure;
    return !start_failure;
  }
  std::optional<KeyEvent> NextKey(std::uint32_t) override {
    if (failure || keys.empty()) {
      if (!failure && when_empty) when_empty();
      return std::nullopt;
    }
    KeyEvent k = keys.front();
    keys.pop_front();
    return k;
  }
  void Stop() override { stopped = true; }
  std::optional<KeysFailure> Failure() const override { return failure; }
};

// A KeySource that passes everything on to keys.
inline std::unique_ptr<KeySource> KeysOf(HandedKeys& keys) {
  struct Forward : KeySource {
    explicit Forward(HandedKeys& k) : keys(k) {}
    bool Start() override { return keys.Start(); }
    std::optional<KeyEvent> NextKey(std::uint32_t ms) override { return keys.NextKey(ms); }
    void Stop() override { keys.Stop(); }
    std::optional<KeysFailure> Failure() const override { return keys.Failure(); }
    HandedKeys& keys;
  };
  return std::make_unique<Forward>(keys);
}

}  // namespace varnix::test
