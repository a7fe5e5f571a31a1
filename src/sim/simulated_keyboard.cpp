/*
 * Plays a keyboard in memory: host presses, scripts and peers toggle the same locks_, the host's
 * calls are logged in events_, and scripts and peers get their turn only when Pump is called.
 */
#include "sim/simulated_keyboard.h"

namespace varnix {

SimulatedKeyboard::SimulatedKeyboard(std::uint32_t start_tick, std::uint32_t ms_per_pump)
    : tick_(start_tick), ms_per_pump_(ms_per_pump) {}

LockState SimulatedKeyboard::ReadState() {
  events_.push_back({.kind = SimEvent::Kind::StateRead, .tick = tick_});
  if (keys_dead_) return {};
  return locks_;
}

void SimulatedKeyboard::PressAndRelease(Lock lock, bool switch_on) {
  events_.push_back({SimEvent::Kind::Key, lock, switch_on, tick_});
  // The press is logged before this check, so KeyEvents shows it even when the keys are dead.
  if (keys_dead_) return;
  // switch_on is not looked at: a press meant to switch on a lock that is already on turns it off.
  PeerToggle(lock);
}

bool SimulatedKeyboard::BeginConversation() {
  if (refuse_conversations_) return false;
  conversation_open_ = true;
  disturbed_ = false;
  if (!keys_dead_) failure_.reset();
  ++conversations_begun_;
  return true;
}

void SimulatedKeyboard::PeerToggle(Lock lock) { locks_[lock] = !locks_[lock]; }

void SimulatedKeyboard::UserToggle(Lock lock) {
  PeerToggle(lock);
  if (conversation_open_) disturbed_ = true;
}

void SimulatedKeyboard::Pump() {
  ++pump_count_;
  tick_ += ms_per_pump_;
  events_.push_back({.kind = SimEvent::Kind::Pump, .tick = tick_});
  auto [first, last] = scripts_.equal_range(pump_count_);
  // Scripts due at one pump run in the order they were added, before the peers, so a peer sees
  // their changes in the same pump.
  for (auto it = first; it != last; ++it) it->second(*this);
  for (SimPeer* peer : peers_) peer->OnPump(*this);
}

void SimulatedKeyboard::AtPump(unsigned n, std::function<void(SimulatedKeyboard&)> action) {
  scripts_.emplace(n, std::move(action));
}

std::vector<SimEvent> SimulatedKeyboard::KeyEvents() const {
  std::vector<SimEvent> keys;
  for (const SimEvent& e : events_)
    if (e.kind == SimEvent::Kind::Key) keys.push_back(e);
  return keys;
}

}  // namespace varnix
