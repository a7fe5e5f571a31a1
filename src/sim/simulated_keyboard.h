// The simulated backend: a shared virtual lock state and a virtual clock,
// advanced by the pumps. It records every key press, pump and state read in
// order, and lets the other side act at pumps: scripted lock changes at a
// given pump, and peers (the emulated adapter) that see the lock states and
// press lock keys of their own. Nothing sleeps.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "link/lock_keys.h"

namespace varnix {

// One recorded call of the host.
struct SimEvent {
  enum class Kind { Key, Pump, StateRead };  // Key: one press and release
  Kind kind;
  Lock lock = Lock::Num;   // Key only
  bool switch_on = false;  // Key only: the way the host meant it to go
  std::uint32_t tick = 0;  // virtual tick when it happened
  friend bool operator==(const SimEvent&, const SimEvent&) = default;
};

class SimulatedKeyboard;

// The other side of the link, called at every pump after the clock advanced.
class SimPeer {
 public:
  virtual ~SimPeer() = default;
  virtual void OnPump(SimulatedKeyboard& keyboard) = 0;
};

class SimulatedKeyboard : public LockKeys, public EventPump {
 public:
  explicit SimulatedKeyboard(std::uint32_t start_tick = 0, std::uint32_t ms_per_pump = 1);

  // LockKeys: the host's side. Each is recorded.
  LockState ReadState() override;
  void PressAndRelease(Lock lock, bool switch_on) override;
  std::uint32_t GetTickCount() override { return tick_; }
  void WaitForChange(std::uint32_t) override {}
  // Refuses while another holder is set (RefuseConversations); notes whether
  // a conversation is open, so tests can check that every ending closes it.
  bool BeginConversation() override;
  void EndConversation() override {
    conversation_open_ = false;
    locks_at_end_ = locks_;
    if (fail_at_end_) failure_ = std::exchange(fail_at_end_, std::nullopt);
  }
  // The next EndConversation fails so (the keys given back, as a backend's
  // LED write-back or ungrab can fail).
  void FailAtEnd(KeysFailure failure) { fail_at_end_ = std::move(failure); }
  void RefuseConversations(bool refuse) { refuse_conversations_ = refuse; }
  // A press that came from neither the host nor a peer (UserToggle) while a
  // conversation was open, as a backend that knows each change's source
  // reports it; with TellSources(false) it reports nothing, like a backend
  // that cannot tell, and only the link's own checks remain.
  bool Disturbed() override { return tells_sources_ && disturbed_; }
  void TellSources(bool tells) { tells_sources_ = tells; }
  // A failure of the keys from now on, as a backend reports it. With
  // keys_dead (a lost display or device) state reads give every lock off and
  // presses change nothing, and it stays; otherwise (a device call that
  // failed once) the keys still work and the next conversation clears it.
  void Fail(KeysFailure failure, bool keys_dead) {
    failure_ = std::move(failure);
    keys_dead_ = keys_dead;
  }
  std::optional<KeysFailure> Failure() const override { return failure_; }
  bool conversation_open() const { return conversation_open_; }
  unsigned conversations_begun() const { return conversations_begun_; }
  LockState locks_at_end() const { return locks_at_end_; }  // as the last conversation ended

  // EventPump: records the pump, advances the clock by ms_per_pump, runs the
  // scripts due at this pump (1-based count) and then every peer.
  void Pump() override;

  // The shared lock state. A host press and release of a lock key toggles
  // it, as the system does.
  const LockState& locks() const { return locks_; }
  void SetLocks(LockState s) { locks_ = s; }  // e.g. the user's locks before a test
  // The other side presses and releases a lock key: toggles it, not recorded
  // as a host event.
  void PeerToggle(Lock lock);
  // Someone else presses and releases a lock key (the user, another
  // program): toggles it, not recorded as a host event.
  void UserToggle(Lock lock);

  // Runs action at the n-th pump (1-based), after the clock advanced.
  void AtPump(unsigned n, std::function<void(SimulatedKeyboard&)> action);
  void AddPeer(SimPeer* peer) { peers_.push_back(peer); }

  void SetTick(std::uint32_t tick) { tick_ = tick; }
  void SetMsPerPump(std::uint32_t ms) { ms_per_pump_ = ms; }

  const std::vector<SimEvent>& events() const { return events_; }
  void ClearEvents() { events_.clear(); }
  unsigned pump_count() const { return pump_count_; }
  // Only the key presses, in order.
  std::vector<SimEvent> KeyEvents() const;

 private:
  LockState locks_;
  bool refuse_conversations_ = false;
  bool tells_sources_ = true;
  bool disturbed_ = false;
  std::optional<KeysFailure> failure_;
  std::optional<KeysFailure> fail_at_end_;
  bool keys_dead_ = false;
  bool conversation_open_ = false;
  unsigned conversations_begun_ = 0;
  LockState locks_at_end_;
  std::uint32_t tick_;
  std::uint32_t ms_per_pump_;
  unsigned pump_count_ = 0;
  std::vector<SimEvent> events_;
  std::multimap<unsigned, std::function<void(SimulatedKeyboard&)>> scripts_;
  std::vector<SimPeer*> peers_;
};

}  // namespace varnix
