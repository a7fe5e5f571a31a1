// The rule every window shows a transaction's progress by, on a gauge and
// buttons that write down what they are told; and the close held while a
// handler runs.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "form/close_hold.h"
#include "form/gauge_progress.h"

namespace varnix {
namespace {

std::string ColourName(Rgb c) {
  return c == kNavy ? "navy" : c == kGreen ? "green" : c == kRed ? "red" : "other";
}

class RecordingGauge : public GaugeDisplay, public TransactionButtons {
 public:
  void SetProgress(int percent) override { calls.push_back("progress " + std::to_string(percent)); }
  void SetColour(Rgb colour) override { calls.push_back("colour " + ColourName(colour)); }
  void ShowEnding(const GaugeEndingText& e) override {
    calls.push_back("ending " + e.words + " | " + e.log_line + (e.failed ? " | failed" : ""));
  }
  void ClearEnding() override { calls.push_back("clear ending"); }
  void SetButtonsEnabled(bool enabled) override { calls.push_back(enabled ? "buttons on" : "buttons off"); }
  std::vector<std::string> calls;
};

TransferResult Ending(TransferEnding ending, int progress, std::string line) {
  TransferResult r;
  r.ending = ending;
  r.progress = progress;
  r.line = std::move(line);
  return r;
}

TEST(GaugeProgress, ResetsInNavyFollowsTheStepsAndEndsGreenOrRedWithItsWords) {
  TransferResult differs = Ending(TransferEnding::Differs, 30, "END.");
  differs.difference = Difference{{1, Pin(3)}, 0x04, 0};
  const struct {
    TransferResult result;
    std::vector<std::string> ending;
  } cases[] = {
      {Ending(TransferEnding::Done, 100, "END."), {"progress 100", "colour green", "ending done | END."}},
      {Ending(TransferEnding::NotConnected, 20, "ERROR !!! VARNIX not connected."),
       {"progress 20", "colour red", "ending not connected | ERROR !!! VARNIX not connected. | failed"}},
      {differs, {"progress 30", "colour red", "ending differs at Joy1 pin 3 | END. | failed"}},
  };
  for (const auto& c : cases) {
    RecordingGauge shown;
    GaugeProgress progress(shown, shown);
    progress.Started();
    progress.Advanced(5);
    progress.Ended(c.result);
    progress.Idle();
    std::vector<std::string> expected{"buttons off", "clear ending", "progress 0", "colour navy", "progress 5"};
    expected.insert(expected.end(), c.ending.begin(), c.ending.end());
    expected.push_back("buttons on");
    EXPECT_EQ(shown.calls, expected) << c.result.line;
  }
}

TEST(CloseHold, ACloseWaitsForTheOutermostHandlerThenGoesAhead) {
  CloseHold hold;
  EXPECT_FALSE(hold.Hold()) << "no handler runs: the window closes now";

  bool inner_closes = true;
  const bool outer_closes = hold.Run([&] {
    EXPECT_TRUE(hold.running());
    inner_closes = hold.Run([&] { EXPECT_TRUE(hold.Hold()) << "held while a handler runs"; });
    EXPECT_TRUE(hold.running());
  });
  EXPECT_FALSE(inner_closes) << "the outer handler still runs";
  EXPECT_TRUE(outer_closes);
  EXPECT_FALSE(hold.running());

  EXPECT_FALSE(hold.Run([] {})) << "a close carried out is not carried out again";
}

TEST(CloseHold, AHandlerThatThrowsIsNoLongerRunning) {
  CloseHold hold;
  EXPECT_THROW((void)hold.Run([] { throw std::runtime_error("handler"); }), std::runtime_error);
  EXPECT_FALSE(hold.running());
  EXPECT_FALSE(hold.Hold());
}

}  // namespace
}  // namespace varnix
