// A transaction's progress as every window shows it, over two small
// interfaces that each window implements over its own controls: the
// transaction's gauge (progress, colour, the ending in words) and the three
// transaction buttons.
//
// The rule: when the transaction starts, the buttons go off and its gauge
// is reset to 0 in navy, with no ending shown; the gauge follows each step;
// at its ending the gauge stands where the transaction left it, green after
// a success and red after a failure, with the ending's words; once it is
// over (Idle) the buttons are on again. Nothing but the transaction's own
// gauge changes colour.
#pragma once

#include <cstdint>
#include <string>

#include "transfer/transfer_result.h"

namespace varnix {

struct Rgb {
  std::uint8_t r, g, b;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

// The gauges' colours: while a transaction runs, after a success, after a
// failure; and the gauge's field.
inline constexpr Rgb kNavy{0, 0, 128};
inline constexpr Rgb kGreen{0, 128, 0};
inline constexpr Rgb kRed{255, 0, 0};
inline constexpr Rgb kWhite{255, 255, 255};

// How a transaction ended, as its gauge tells it beside the colour.
struct GaugeEndingText {
  std::string words;     // "done", "not connected", "differs at Joy1 pin 3"
  std::string log_line;  // the line the ending wrote to the transfer log
  bool failed = false;
};

// The ending of result in the gauge's words (EndingWords) with its log line.
GaugeEndingText GaugeEndingOf(const TransferResult& result);

// One transaction's gauge.
class GaugeDisplay {
 public:
  virtual ~GaugeDisplay() = default;
  virtual void SetProgress(int percent) = 0;  // 0 to 100
  virtual void SetColour(Rgb colour) = 0;
  // The ending in words, shown until ClearEnding. A gauge that shows no
  // words (the window kept in memory) leaves both as they are.
  virtual void ShowEnding(const GaugeEndingText&) {}
  virtual void ClearEnding() {}
};

// The Read, Write and Verify buttons, all three together.
class TransactionButtons {
 public:
  virtual ~TransactionButtons() = default;
  virtual void SetButtonsEnabled(bool enabled) = 0;
};

// The rule above, as the progress sink a transaction reports to.
class GaugeProgress : public TransferProgress {
 public:
  GaugeProgress(GaugeDisplay& gauge, TransactionButtons& buttons) : gauge_(gauge), buttons_(buttons) {}
  void Started() override;
  void Advanced(int percent) override;
  void Ended(const TransferResult& result) override;
  void Idle() override;

 private:
  GaugeDisplay& gauge_;
  TransactionButtons& buttons_;
};

}  // namespace varnix
