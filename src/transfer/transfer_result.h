// What a Read, Write or Verify tells its caller: how it ended, where its
// gauge stood, the bytes that crossed, and the ending's log line; and the
// small interface its progress goes to while it runs. Each front end turns
// these into its own display (gauges, words, exit codes); none of them reads
// an ending back from the log.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "link/lock_keys.h"
#include "config/image_layout.h"

namespace varnix {

enum class TransferEnding {
  Done,           // green: the adapter gave or took the whole image, a Verify found it equal
  NotConnected,   // no adapter answered
  NotResponding,  // the adapter stopped answering in the middle
  Differs,        // a Verify's first difference (TransferResult::difference)
  Incomplete,     // refused before anything was sent: a list without a choice (TransferResult::without_choice)
  Busy,           // refused: another transfer runs on the same lock keys
  Disturbed,      // a lock changed that neither side changed
  Stopped,        // a stop was requested (a signal)
  SelectionLost,  // a Write ran to its end, but a list lost its selection meanwhile
  DisplayLost,    // the keys failed (TransferResult::failure)
  DeviceLost,
  DeviceError,
};

// A pin of a port, or with no pin the port's type byte (its type and pin 5
// choice).
struct PinPlace {
  Port port = 1;
  std::optional<Pin> pin;
  friend bool operator==(const PinPlace&, const PinPlace&) = default;
};

// "Joy1 pin 3", "Joy2 type".
std::string PlaceName(const PinPlace& place);

// Where a Verify found its first difference, with both sides' values.
struct Difference {
  PinPlace place;
  // The adapter's side as received: the type byte, or the pin's usage code.
  int adapter_byte = 0;
  // The window's side as compared: the selected type (type byte) or key
  // index (a pin); -1 where the list had no selection.
  int expected_entry = -1;
  int expected_pin5 = -1;  // the type byte only: pin 5's selected choice, -1 none
  friend bool operator==(const Difference&, const Difference&) = default;
};

struct TransferResult {
  TransferEnding ending = TransferEnding::Done;
  int progress = 0;  // where the gauge stood at the ending
  // The bytes that crossed whole, in image order: received (Read, Verify)
  // or sent (Write); image_bytes of them. A byte cut short is not counted.
  Image image{};
  int image_bytes = 0;
  std::optional<Difference> difference;   // Differs
  std::optional<PinPlace> without_choice; // Incomplete
  std::optional<KeysFailure> failure;     // DisplayLost, DeviceLost, DeviceError
  std::string line;                       // the ending's transfer log line

  // Green: the whole image crossed as it should.
  bool ok() const { return ending == TransferEnding::Done; }
};

// The ending of a failure of the keys.
TransferEnding EndingOf(KeysFault fault);

// Where a transaction shows how it goes: its gauge and the buttons that
// start transactions. Called in this order: Started, Advanced any number of
// times, then Ended and Idle in the order the ending takes them (a success
// shows before the ending's wait, a failure after it and after Idle). An
// ending shown before its wait whose keys then fail to end the conversation
// (the release of the locks, the keys given back) is shown again, red, with
// that failure, before Idle. A refused transaction calls only Ended.
class TransferProgress {
 public:
  virtual ~TransferProgress() = default;
  // The buttons off, the gauge reset to 0 in its running colour.
  virtual void Started() = 0;
  // The gauge at percent, 0 to 100.
  virtual void Advanced(int percent) = 0;
  // The ending shows: the gauge at result.progress, green or red.
  virtual void Ended(const TransferResult& result) = 0;
  // The buttons usable again.
  virtual void Idle() = 0;
};

// A sink that shows nothing: the wake-up of --setup, benchmarks.
class NoProgress : public TransferProgress {
 public:
  void Started() override {}
  void Advanced(int) override {}
  void Ended(const TransferResult&) override {}
  void Idle() override {}
};

}  // namespace varnix
