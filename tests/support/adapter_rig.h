// A host and an emulated adapter on the simulated keyboard and virtual clock,
// with the in-memory window built as at the window's creation. Shared by the
// framing, adapter and transaction tests.
#pragma once

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "sim/emulated_adapter.h"
#include "config/port_settings.h"
#include "link/led_link.h"
#include "sim/simulated_keyboard.h"
#include "form/memory_form.h"

namespace varnix::test {

// Runs an action once, at the first pump at which its condition holds: the
// user acting in the middle of a transaction, between two of its steps.
class OnceAtPump : public SimPeer {
 public:
  OnceAtPump(std::function<bool()> when, std::function<void()> act)
      : when_(std::move(when)), act_(std::move(act)) {}
  void OnPump(SimulatedKeyboard&) override {
    if (!done_ && when_()) {
      done_ = true;
      act_();
    }
  }
  bool done() const { return done_; }

 private:
  std::function<bool()> when_;
  std::function<void()> act_;
  bool done_ = false;
};

// The in-memory window that also notes, with the virtual time, every log
// line, every change of a button's enabled state and every gauge colour, so
// that tests can check the order and spacing of a transaction's endings.
class TimedForm : public MemoryForm {
 public:
  struct Mark {
    std::uint32_t tick;
    std::string what;  // "line END.", "disable ButtonRead", "enable ButtonRead", "GaugeRead red"
    friend bool operator==(const Mark&, const Mark&) = default;
  };
  explicit TimedForm(SimulatedKeyboard& clock) : clock_(clock) {}
  void AppendLine(std::string_view line) override {
    MemoryForm::AppendLine(line);
    Note("line " + std::string(line));
  }
  void SetEnabled(std::string_view control, bool on) override {
    MemoryForm::SetEnabled(control, on);
    if (control.rfind("Button", 0) == 0) Note((on ? "enable " : "disable ") + std::string(control));
  }
  void SetForeColor(std::string_view gauge, Rgb color) override {
    MemoryForm::SetForeColor(gauge, color);
    const char* name = color == kNavy ? "navy" : color == kGreen ? "green" : color == kRed ? "red" : "other";
    Note(std::string(gauge) + " " + name);
  }
  // The tick of the first mark that is what, or of the last one when last.
  std::uint32_t TickOf(std::string_view what, bool last = false) const {
    std::uint32_t tick = 0;
    bool found = false;
    for (const Mark& m : timeline)
      if (m.what == what && (last || !found)) tick = m.tick, found = true;
    return found ? tick : 0xFFFFFFFFu;
  }
  std::vector<Mark> timeline;

 private:
  void Note(std::string what) { timeline.push_back({clock_.GetTickCount(), std::move(what)}); }
  SimulatedKeyboard& clock_;
};

struct Rig {
  explicit Rig(AdapterConfig config = {}, std::uint32_t start_tick = 0)
      : keyboard(start_tick), peer(config) {
    keyboard.AddPeer(&peer);
    BuildPinLists(form);
  }
  EmulatedAdapter& adapter() { return peer.adapter(); }
  // The user does act once cond holds, at a pump (after the adapter's turn).
  void When(std::function<bool()> cond, std::function<void()> act) {
    users.push_back(std::make_unique<OnceAtPump>(std::move(cond), std::move(act)));
    keyboard.AddPeer(users.back().get());
  }
  bool AllLocksOff() const { return keyboard.locks() == LockState{}; }
  // Transfer log lines after "Memo1" that start with prefix.
  std::vector<std::string> LinesStarting(std::string_view prefix) const {
    std::vector<std::string> out;
    for (const std::string& line : form.log)
      if (line.rfind(prefix, 0) == 0) out.push_back(line);
    return out;
  }

  SimulatedKeyboard keyboard;
  SimAdapterPeer peer;
  TimedForm form{keyboard};
  Link link{keyboard, keyboard, form};
  std::vector<std::unique_ptr<OnceAtPump>> users;
};

inline Image MakeImage(std::initializer_list<int> bytes) {
  Image image{};
  std::size_t i = 0;
  for (int b : bytes) image[i++] = static_cast<std::uint8_t>(b);
  return image;
}

}  // namespace varnix::test
