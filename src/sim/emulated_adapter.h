// The adapter's side of the LED link, as a state machine of its own: it
// recognises the wake sequence, takes the command pair, serves its 16-byte
// image (read) or takes a new one (write), and returns to idle when the host
// goes quiet. It knows nothing of the host's code or of any window: it is fed
// the lock states it observes, in order, with the time, and it answers by
// toggling lock keys through AdapterKeys. The same machine runs in-process on
// the simulated keyboard and as the emulator program on a real display.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <deque>
#include <optional>
#include <random>
#include <vector>

#include "config/image.h"
#include "link/lock_keys.h"
#include "sim/simulated_keyboard.h"

namespace varnix {

struct AdapterConfig {
  Image image{};                     // what a read command serves
  std::uint32_t answer_delay_ms = 0; // from seeing the host's strobe to answering it
  bool absent = false;               // never answers anything
  // Stops answering for good after this many image pairs (-1: never). Counted
  // are the pairs of the image only, 64 per transfer: in a read each pair it
  // places, in a write each pair it acknowledges. The acknowledgement of the
  // wake sequence, and in a write that of the command pair, are not counted;
  // so 0 means: it wakes (and acknowledges a write command) but answers no
  // image pair.
  int stop_after_pairs = -1;
  std::uint32_t quiet_ms = 1500;     // back to idle after this long without a change

  // Where adapters may differ and still keep to the hand-shake; every one
  // off by default.
  //
  // Acknowledges the end of a transfer end_ack_ms after it: the closing
  // pair of a write, and the host's take of a read's last pair (the strobe
  // it raised after that pair), with a Scroll Lock press. Only while Scroll
  // Lock still shows on, unless end_ack_blind: then whatever it shows.
  std::optional<std::uint32_t> end_ack_ms{};
  bool end_ack_blind = false;
  // Each answer comes a further random 0 to jitter_ms later, drawn from a
  // generator started from seed (the same seed, the same delays).
  std::uint32_t jitter_ms = 0;
  std::uint32_t seed = 1;
  // Places a pair with Caps Lock before Num Lock.
  bool caps_first = false;
  // At least this long between two of its presses, as a keyboard that sends
  // one key report per poll of its host.
  std::uint32_t press_gap_ms = 0;
  // The image pair (0 to 63, counted as stop_after_pairs counts) answered
  // late_ms later than the others (-1: none).
  int late_pair = -1;
  std::uint32_t late_ms = 0;
};

// How the adapter presses its keys: one press and release of a lock key.
class AdapterKeys {
 public:
  virtual ~AdapterKeys() = default;
  virtual void Toggle(Lock lock) = 0;
};

class EmulatedAdapter {
 public:
  enum class Phase { Idle, AwaitCommand, Serving, Taking, Stopped };

  EmulatedAdapter(AdapterConfig config, AdapterKeys& keys);

  // Every observed lock state, in the order it was observed (its own toggles
  // included, when they show), with the time in milliseconds.
  void Observe(LockState state, std::uint32_t now_ms);
  // Lets time pass: performs answers that have come due, drops to idle after
  // quiet_ms. Call it often (at every pump, or when the next deadline comes).
  void Poll(std::uint32_t now_ms);
  // When Poll next has something to do, if anything is pending.
  std::optional<std::uint32_t> NextDeadline() const;

  const Image& image() const { return image_; }
  Phase phase() const { return phase_; }
  // Image pairs placed or acknowledged since the adapter was made.
  unsigned pairs_handled() const { return pairs_; }
  unsigned writes_completed() const { return writes_; }
  // Called with the new image after each completed write.
  void OnWrite(std::function<void(const Image&)> callback) { on_write_ = std::move(callback); }

 private:
  // What the adapter has decided to do once its answer delay has passed.
  enum class Answer {
    None,
    ClearStrobe,  // switch Scroll Lock off: wake and pair acknowledgements
    PlacePair,    // bring Num Lock and Caps Lock to a pair, then Scroll Lock off
    EndAck,       // Scroll Lock pressed after the end of a transfer
  };

  void Reset(Phase phase);
  void OnHostStrobe(LockState state, std::uint32_t now_ms);
  // pair: the image pair the answer is to, -1 for any other.
  void Schedule(Answer answer, int bits, std::uint32_t now_ms, int pair = -1);
  // After the closing pair or a read's last take: back to idle, with the
  // end's acknowledgement to come if asked for.
  void EndTransfer(std::uint32_t now_ms);
  // Counts one image pair; false when the adapter has now stopped for good.
  bool TakeTurn();
  // Decides the answer's presses from the state seen last.
  void Perform();
  // Makes the presses that have come due, press_gap_ms apart.
  void Press(std::uint32_t now_ms);

  AdapterConfig config_;
  AdapterKeys& keys_;
  Image image_;
  Phase phase_ = Phase::Idle;
  unsigned pairs_ = 0;
  unsigned writes_ = 0;
  std::function<void(const Image&)> on_write_;

  std::optional<LockState> last_;     // the last observed state
  std::vector<LockState> distinct_;   // the last few distinct states observed, oldest first
  std::uint32_t last_activity_ = 0;   // time of the last change seen or made
  Answer answer_ = Answer::None;
  int answer_bits_ = 0;
  std::uint32_t answer_due_ = 0;
  std::deque<Lock> presses_;          // decided, still to be made
  std::uint32_t next_press_ = 0;      // when the first of them may go
  std::optional<std::uint32_t> last_press_;
  std::mt19937 random_;
  int transfer_pairs_ = 0;            // pairs of the current transfer placed or taken
  Image incoming_{};                  // the image a write is taking
};

// Runs an EmulatedAdapter on the simulated keyboard: at every pump it reports
// the lock state (when it changed) and the virtual time, then lets the adapter
// act; each of its toggles is a peer press, whose result it reports too.
class SimAdapterPeer : public SimPeer, public AdapterKeys {
 public:
  explicit SimAdapterPeer(AdapterConfig config);
  void OnPump(SimulatedKeyboard& keyboard) override;
  void Toggle(Lock lock) override;
  EmulatedAdapter& adapter() { return adapter_; }

 private:
  void Report(const LockState& state, std::uint32_t now);

  EmulatedAdapter adapter_;
  SimulatedKeyboard* keyboard_ = nullptr;
  std::optional<LockState> reported_;
  std::vector<LockState> own_;  // states left by its own toggles, still to report
};

}  // namespace varnix
