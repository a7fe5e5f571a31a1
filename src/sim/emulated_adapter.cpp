// The adapter's half of the strobe hand-shake. It works only from the lock
// states it observes: a change of Scroll Lock from off to on is the host's
// strobe (the host has placed a pair, or taken the adapter's pair); the
// adapter answers it, after its answer delay, by pressing lock keys of its
// own and finally switching Scroll Lock off. Its own Num Lock and Caps Lock
// presses happen while Scroll Lock is still on, so they never look like a
// strobe, and it takes a Scroll Lock on as the host's only after it has seen
// its own Scroll Lock off.
#include "sim/emulated_adapter.h"

namespace varnix {
namespace {

constexpr int kTransferPairs = 64;  // 16 bytes of four pairs
constexpr int kReadCommand = 1;
constexpr int kWriteCommand = 2;
constexpr int kClosingPair = 0;

// The host's wake sequence as four consecutive distinct lock states: all off,
// Caps Lock, Caps and Num Lock, all three. Inside a transfer this cannot
// arise: the host switches Num Lock before Caps Lock when it places a pair,
// and never two pairs without a strobe between them; the adapter changes Num
// Lock and Caps Lock only while Scroll Lock is on.
constexpr LockState kWake[] = {
    {false, false, false}, {false, true, false}, {true, true, false}, {true, true, true}};
constexpr std::size_t kWakeLength = std::size(kWake);

int PairOf(const LockState& s) { return (s.num ? 1 : 0) + (s.caps ? 2 : 0); }

}  // namespace

EmulatedAdapter::EmulatedAdapter(AdapterConfig config, AdapterKeys& keys)
    : config_(config), keys_(keys), image_(config.image), random_(config.seed) {}

void EmulatedAdapter::Observe(LockState state, std::uint32_t now_ms) {
  if (config_.absent) return;
  if (last_ && *last_ == state) return;
  const bool strobe = last_ && !last_->scroll && state.scroll;
  last_ = state;
  last_activity_ = now_ms;
  distinct_.push_back(state);
  if (distinct_.size() > kWakeLength) distinct_.erase(distinct_.begin());
  if (phase_ == Phase::Stopped) return;

  bool wake = distinct_.size() == kWakeLength;
  for (std::size_t i = 0; wake && i < kWakeLength; ++i) wake = distinct_[i] == kWake[i];
  if (wake) {
    // A new conversation, whatever was going on: acknowledge the wake.
    Reset(Phase::AwaitCommand);
    Schedule(Answer::ClearStrobe, 0, now_ms);
    return;
  }
  if (strobe) OnHostStrobe(state, now_ms);
}

void EmulatedAdapter::OnHostStrobe(LockState state, std::uint32_t now_ms) {
  const int bits = PairOf(state);
  switch (phase_) {
    case Phase::Idle:
    case Phase::Stopped:
      return;
    case Phase::AwaitCommand:
      if (bits == kReadCommand) {
        // One Scroll Lock clear both acknowledges the command and presents
        // the first pair of the image.
        phase_ = Phase::Serving;
        if (TakeTurn()) Schedule(Answer::PlacePair, image_[0] & 3, now_ms, 0);
      } else if (bits == kWriteCommand) {
        phase_ = Phase::Taking;
        Schedule(Answer::ClearStrobe, 0, now_ms);
      } else {
        Reset(Phase::Idle);
      }
      return;
    case Phase::Serving: {
      // The host has taken the pair placed last.
      if (transfer_pairs_ >= kTransferPairs) {
        // That was the last one. Unless asked to acknowledge it, touch
        // nothing: the host is releasing the locks now, and a press of ours
        // would race its release.
        EndTransfer(now_ms);
        return;
      }
      const int k = transfer_pairs_;
      if (TakeTurn()) Schedule(Answer::PlacePair, (image_[k / 4] >> (2 * (k % 4))) & 3, now_ms, k);
      return;
    }
    case Phase::Taking: {
      if (transfer_pairs_ >= kTransferPairs) {
        // The closing pair. Unless asked to, it is not acknowledged: the
        // host releases the locks at once, and an acknowledgement would race
        // that release.
        if (bits == kClosingPair) {
          image_ = incoming_;
          ++writes_;
          if (on_write_) on_write_(image_);
        }
        EndTransfer(now_ms);
        return;
      }
      const int k = transfer_pairs_;
      if (!TakeTurn()) return;
      auto& byte = incoming_[static_cast<std::size_t>(k / 4)];
      byte = static_cast<std::uint8_t>(byte | (bits << (2 * (k % 4))));
      Schedule(Answer::ClearStrobe, 0, now_ms, k);
      return;
    }
  }
}

void EmulatedAdapter::EndTransfer(std::uint32_t now_ms) {
  Reset(Phase::Idle);
  if (!config_.end_ack_ms) return;
  answer_ = Answer::EndAck;
  answer_due_ = now_ms + *config_.end_ack_ms;
}

bool EmulatedAdapter::TakeTurn() {
  if (config_.stop_after_pairs >= 0 && pairs_ >= static_cast<unsigned>(config_.stop_after_pairs)) {
    Reset(Phase::Stopped);
    return false;
  }
  ++pairs_;
  ++transfer_pairs_;
  return true;
}

void EmulatedAdapter::Schedule(Answer answer, int bits, std::uint32_t now_ms, int pair) {
  answer_ = answer;
  answer_bits_ = bits;
  std::uint32_t delay = config_.answer_delay_ms;
  if (config_.jitter_ms > 0) delay += static_cast<std::uint32_t>(random_() % (config_.jitter_ms + 1u));
  if (pair >= 0 && pair == config_.late_pair) delay += config_.late_ms;
  answer_due_ = now_ms + delay;
}

void EmulatedAdapter::Poll(std::uint32_t now_ms) {
  if (config_.absent) return;
  if (answer_ != Answer::None && static_cast<std::int32_t>(now_ms - answer_due_) >= 0) {
    last_activity_ = now_ms;
    Perform();
    // The first press no sooner than the gap after the one before.
    next_press_ = now_ms;
    if (last_press_ && static_cast<std::int32_t>(*last_press_ + config_.press_gap_ms - now_ms) > 0)
      next_press_ = *last_press_ + config_.press_gap_ms;
  }
  Press(now_ms);
  if (answer_ == Answer::None && presses_.empty() && phase_ != Phase::Idle && phase_ != Phase::Stopped &&
      now_ms - last_activity_ >= config_.quiet_ms)
    Reset(Phase::Idle);
}

void EmulatedAdapter::Press(std::uint32_t now_ms) {
  while (!presses_.empty() && static_cast<std::int32_t>(now_ms - next_press_) >= 0) {
    const Lock lock = presses_.front();
    presses_.pop_front();
    last_activity_ = now_ms;
    last_press_ = now_ms;
    next_press_ = now_ms + config_.press_gap_ms;
    keys_.Toggle(lock);
  }
}

void EmulatedAdapter::Perform() {
  const Answer answer = answer_;
  answer_ = Answer::None;
  if (!last_) return;
  // Every press of an answer is judged from the state seen as it begins,
  // as a keyboard judges from its indicators, and they go in that order
  // however far apart. A host that has meanwhile released the locks gets
  // the pair placed anyway: that is the race a real adapter runs.
  const LockState seen = *last_;
  presses_.clear();
  if (answer == Answer::EndAck) {
    if (seen.scroll || config_.end_ack_blind) presses_.push_back(Lock::Scroll);
    return;
  }
  if (answer == Answer::PlacePair) {
    const bool num = seen.num != ((answer_bits_ & 1) != 0);
    const bool caps = seen.caps != ((answer_bits_ & 2) != 0);
    if (num && !config_.caps_first) presses_.push_back(Lock::Num);
    if (caps) presses_.push_back(Lock::Caps);
    if (num && config_.caps_first) presses_.push_back(Lock::Num);
  }
  if (seen.scroll) presses_.push_back(Lock::Scroll);
}

std::optional<std::uint32_t> EmulatedAdapter::NextDeadline() const {
  if (config_.absent) return std::nullopt;
  if (answer_ != Answer::None) return answer_due_;
  if (!presses_.empty()) return next_press_;
  if (phase_ != Phase::Idle && phase_ != Phase::Stopped) return last_activity_ + config_.quiet_ms;
  return std::nullopt;
}

void EmulatedAdapter::Reset(Phase phase) {
  phase_ = phase;
  answer_ = Answer::None;
  presses_.clear();
  transfer_pairs_ = 0;
  incoming_ = {};
}

SimAdapterPeer::SimAdapterPeer(AdapterConfig config) : adapter_(config, *this) {}

void SimAdapterPeer::OnPump(SimulatedKeyboard& keyboard) {
  keyboard_ = &keyboard;
  const std::uint32_t now = keyboard.GetTickCount();
  Report(keyboard.locks(), now);
  adapter_.Poll(now);
  while (!own_.empty()) {
    std::vector<LockState> states;
    states.swap(own_);
    for (const LockState& s : states) Report(s, now);
    adapter_.Poll(now);
  }
}

void SimAdapterPeer::Toggle(Lock lock) {
  if (!keyboard_) return;
  keyboard_->PeerToggle(lock);
  own_.push_back(keyboard_->locks());
}

void SimAdapterPeer::Report(const LockState& state, std::uint32_t now) {
  if (reported_ && *reported_ == state) return;
  reported_ = state;
  adapter_.Observe(state, now);
}

}  // namespace varnix
