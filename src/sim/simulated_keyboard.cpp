#include "sim/simulated_keyboard.h"

namespace varnix {
namespace {

bool& LockOf(LockState& s, std::uint8_t vk, bool& dummy) {
  switch (vk) {
    case kVkNumLock: return s.num;
    case kVkCapsLock: return s.caps;
    case kVkScrollLock: return s.scroll;
    default: return dummy;
  }
}

}  // namespace

SimulatedKeyboard::SimulatedKeyboard(std::uint32_t start_tick, std::uint32_t ms_per_pump)
    : tick_(start_tick), ms_per_pump_(ms_per_pump) {}

void SimulatedKeyboard::GetKeyboardState(KeyboardState& state) {
  events_.push_back({SimEvent::Kind::StateRead, 0, 0, 0, tick_});
  state.fill(0);
  if (keys_dead_) return;
  // A lock that is on shows its toggle bit, as the system's state does.
  state[kVkNumLock] = locks_.num ? 1 : 0;
  state[kVkCapsLock] = locks_.caps ? 1 : 0;
  state[kVkScrollLock] = locks_.scroll ? 1 : 0;
}

void SimulatedKeyboard::KeybdEvent(std::uint8_t vk, std::uint8_t scan, std::uint32_t flags) {
  events_.push_back({SimEvent::Kind::Key, vk, scan, flags, tick_});
  if (keys_dead_) return;
  if ((flags & kKeyEventKeyUp) == 0) PeerToggle(vk);
}

bool SimulatedKeyboard::BeginConversation() {
  if (refuse_conversations_) return false;
  conversation_open_ = true;
  disturbed_ = false;
  if (!keys_dead_) failure_.reset();
  ++conversations_begun_;
  return true;
}

void SimulatedKeyboard::PeerToggle(std::uint8_t vk) {
  bool dummy = false;
  bool& lock = LockOf(locks_, vk, dummy);
  lock = !lock;
}

void SimulatedKeyboard::UserToggle(std::uint8_t vk) {
  PeerToggle(vk);
  if (conversation_open_) disturbed_ = true;
}

void SimulatedKeyboard::Pump() {
  ++pump_count_;
  tick_ += ms_per_pump_;
  events_.push_back({SimEvent::Kind::Pump, 0, 0, 0, tick_});
  auto [first, last] = scripts_.equal_range(pump_count_);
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
