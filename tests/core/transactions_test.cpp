// Read, Write and Verify end to end against the emulated adapter on the
// virtual clock: every ending with its progress values and colours in order,
// its log lines, its timing, the window's settings after it, and the lock
// keys all off at the end.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "config/key_table.h"
#include "support/adapter_rig.h"
#include "support/adapter_variants.h"
#include "support/window_image.h"
#include "transfer/framing.h"
#include "form/form_gauge.h"

namespace varnix {
namespace {

using test::MakeImage;
using test::ImageOfWindow;
using test::Kind;
using test::Rig;
using test::RunTransaction;
using test::SetWindowTo;
using test::UserPicksType;

using History = std::vector<std::pair<int, Rgb>>;

// The progress values of a successful transaction, in the order set (values
// set twice in a row show once).
const std::vector<int> kReadSteps = {0,  5,  10, 15, 20, 25, 30, 35, 40, 45, 50,
                                     55, 60, 65, 70, 75, 80, 85, 90, 95, 100};
const std::vector<int> kWriteSteps = {0,  5,  10, 15, 20, 25, 30, 35, 40, 45, 50, 55,
                                      60, 65, 70, 75, 80, 85, 90, 95, 98, 100};

// The gauge's history: the steps up to and including last, in navy, then
// the final colour at last.
History GaugeHistory(const std::vector<int>& steps, int last, Rgb color) {
  History h;
  for (int p : steps) {
    h.emplace_back(p, kNavy);
    if (p == last) break;
  }
  h.emplace_back(last, color);
  return h;
}

// Adapter image, with codes the profiles override and codes no row holds.
// Port 1: MSX / Sharp MZ800 with pin 5 on; pins b, d, Space, Right GUI, code 1
// (pin 6: reset to 0 by the profile), a, Space (pin 9: forced to GND).
// Port 2: Atari / Commodore C64; pins "1 !", 2 (no row), 0x80 (no row), f, e,
// e (pin 7: forced to Power 5V), b (pin 9: forced to 0).
const Image kAdapterImage = MakeImage({0x83, 5, 7, 0x2C, 0xE7, 1, 4, 0x2C, 0x02, 30, 2, 0x80, 9, 8, 8, 5});
// What the window holds after reading it: the image as the profiles leave it.
const Image kAsProfilesLeaveIt = MakeImage({0x83, 5, 7, 0x2C, 0xE7, 0, 4, 1, 0x02, 30, 0, 0, 9, 8, 1, 0});

// The window as a user sees it: every list's selection, every control's
// enabled state, every caption.
std::map<std::string, std::string> Snapshot(const MemoryForm& form) {
  std::map<std::string, std::string> s;
  for (const auto& [name, list] : form.lists) s["index " + name] = std::to_string(list.index);
  for (const auto& [name, on] : form.enabled) s["enabled " + name] = on ? "1" : "0";
  for (const auto& [name, text] : form.captions) s["caption " + name] = text;
  return s;
}

std::vector<std::string> Tail(const MemoryForm& form, std::size_t n) {
  const auto& log = form.log;
  return {log.end() - static_cast<std::ptrdiff_t>(std::min(n, log.size())), log.end()};
}

// The buttons were disabled first thing and enabled again only at the very
// end; the ending's line came at least 500 ms before the buttons (and at
// most a few pumps more). Returns the tick at which the buttons came back.
std::uint32_t ExpectButtonsLockedOutUntilTheEnd(const test::TimedForm& form, const std::string& line) {
  const auto& t = form.timeline;
  EXPECT_GE(t.size(), 6u);
  if (t.size() < 6) return 0;
  EXPECT_EQ(t[0].what, "disable ButtonRead");
  EXPECT_EQ(t[1].what, "disable ButtonWrite");
  EXPECT_EQ(t[2].what, "disable ButtonVerify");
  std::size_t enables = 0;
  for (const auto& m : t) enables += m.what.rfind("enable ", 0) == 0;
  EXPECT_EQ(enables, 3u);
  const std::uint32_t enabled = form.TickOf("enable ButtonRead");
  EXPECT_EQ(form.TickOf("enable ButtonVerify"), enabled);
  const std::uint32_t said = form.TickOf("line " + line, true);
  EXPECT_GE(enabled - said, 500u);
  EXPECT_LE(enabled - said, 503u);
  return enabled;
}

void ExpectSendLines(const MemoryForm& form, const Image& image) {
  std::vector<std::string> sent, want;
  for (const std::string& l : form.log)
    if (l.rfind("Send ", 0) == 0) sent.push_back(l);
  for (std::uint8_t b : image) want.push_back("Send " + HexForm(b));
  EXPECT_EQ(sent, want);
}

// ---------------------------------------------------------------- success

class Delay : public ::testing::TestWithParam<std::uint32_t> {};
INSTANTIATE_TEST_SUITE_P(Adapter, Delay, ::testing::Values(0u, 30u));

TEST_P(Delay, ReadSetsTheWindowToTheAdapterAsTheProfilesShapeIt) {
  Rig rig({.image = kAdapterImage, .answer_delay_ms = GetParam()});
  rig.keyboard.SetLocks({true, true, false});  // the user's locks before
  ReadOnGauge(rig.form, rig.link);

  const std::map<std::string, int> want = {
      {"Joy1Type", 3}, {"CB15", 1},  {"CB11", 3}, {"CB12", 5}, {"CB13", 42}, {"CB14", 120}, {"CB16", 0},
      {"CB17", 2},     {"CB19", 1},  {"Joy2Type", 2}, {"CB25", 0}, {"CB21", 28}, {"CB22", 0}, {"CB23", 0},
      {"CB24", 7},     {"CB26", 6},  {"CB27", 1},  {"CB29", 0}};
  for (const auto& [list, index] : want) EXPECT_EQ(rig.form.ItemIndex(list), index) << list;
  EXPECT_FALSE(rig.form.IsEnabled("CB15"));
  EXPECT_FALSE(rig.form.IsEnabled("CB19"));
  EXPECT_TRUE(rig.form.IsEnabled("CB17"));
  EXPECT_EQ(rig.form.Caption("Label19"), "GND");
  EXPECT_FALSE(rig.form.IsEnabled("CB27"));
  EXPECT_EQ(rig.form.Caption("Label27"), "Power");
  EXPECT_EQ(rig.form.Caption("Label26"), "Button");

  std::vector<std::string> want_log = {"Memo1"};
  for (std::uint8_t b : kAdapterImage) want_log.push_back("Recv " + HexForm(b));
  want_log.push_back("END.");
  EXPECT_EQ(rig.form.log, want_log);
  EXPECT_EQ(rig.form.gauges["GaugeRead"].history, GaugeHistory(kReadSteps, 100, kGreen));
  EXPECT_EQ(rig.form.gauges["GaugeWrite"].history.size(), 1u);
  ExpectButtonsLockedOutUntilTheEnd(rig.form, "END.");
  EXPECT_TRUE(rig.AllLocksOff());
  EXPECT_EQ(ImageOfWindow(rig.form), kAsProfilesLeaveIt);
}

TEST_P(Delay, ReadThenWriteStoresExactlyWhatTheProfilesLeave) {
  Rig rig({.image = kAdapterImage, .answer_delay_ms = GetParam()});
  ReadOnGauge(rig.form, rig.link);
  const auto window = Snapshot(rig.form);
  rig.form.timeline.clear();
  WriteOnGauge(rig.form, rig.link);

  EXPECT_EQ(rig.adapter().writes_completed(), 1u);
  EXPECT_EQ(rig.adapter().image(), kAsProfilesLeaveIt);
  EXPECT_EQ(Snapshot(rig.form), window);  // a Write changes nothing in the window
  ExpectSendLines(rig.form, kAsProfilesLeaveIt);
  EXPECT_EQ(rig.form.log.back(), "END.");
  EXPECT_EQ(rig.form.gauges["GaugeWrite"].history, GaugeHistory(kWriteSteps, 100, kGreen));
  EXPECT_EQ(rig.form.gauges["GaugeRead"].progress, 100);  // the Read's gauge stays as it was
  EXPECT_EQ(rig.form.gauges["GaugeRead"].color, kGreen);
  ExpectButtonsLockedOutUntilTheEnd(rig.form, "END.");
  EXPECT_TRUE(rig.AllLocksOff());
}

TEST_P(Delay, VerifyOfTheWindowsOwnConfigurationSucceedsAndChangesNothing) {
  Rig rig({.image = kAsProfilesLeaveIt, .answer_delay_ms = GetParam()});
  SetWindowTo(rig.form, kAsProfilesLeaveIt);
  const auto window = Snapshot(rig.form);
  VerifyOnGauge(rig.form, rig.link);

  EXPECT_EQ(Snapshot(rig.form), window);
  EXPECT_EQ(rig.LinesStarting("Recv ").size(), 16u);
  EXPECT_EQ(rig.form.log.back(), "END.");
  EXPECT_EQ(rig.form.gauges["GaugeVerify"].history, GaugeHistory(kReadSteps, 100, kGreen));
  ExpectButtonsLockedOutUntilTheEnd(rig.form, "END.");
  EXPECT_TRUE(rig.AllLocksOff());
}

// Every adapter the hand-shake allows, alone and mixed: each transaction
// green with the right data, every lock off when the keys are given back,
// and no strobe of the host's after the last one the transfer has (the
// closing pair's, or the take of a read's last pair), whatever the adapter
// does after it. A transfer that is disturbed is red all the same.
TEST(AdapterVariants, EveryTransactionIsRightWithEachAdapter) {
  for (const test::AdapterVariant& v : test::AdapterVariants()) {
    for (Kind kind : {Kind::Read, Kind::Write, Kind::Verify}) {
      SCOPED_TRACE(v.name + (kind == Kind::Read ? ", Read" : kind == Kind::Write ? ", Write" : ", Verify"));
      AdapterConfig config = v.config;
      config.image = kind == Kind::Write ? kAdapterImage : kAsProfilesLeaveIt;
      Rig rig(config);
      if (kind != Kind::Read) SetWindowTo(rig.form, kAsProfilesLeaveIt);
      RunTransaction(kind, rig);
      EXPECT_EQ(rig.form.gauges[test::GaugeOf(kind)].color, kGreen);
      EXPECT_EQ(rig.form.log.back(), "END.");
      const Image& stored = kind == Kind::Write ? rig.adapter().image() : kAsProfilesLeaveIt;
      EXPECT_EQ(stored, kAsProfilesLeaveIt);
      EXPECT_EQ(ImageOfWindow(rig.form), kAsProfilesLeaveIt);
      EXPECT_EQ(rig.keyboard.locks_at_end(), LockState{});
      EXPECT_TRUE(rig.AllLocksOff());
      // The wake's strobe, the command's, one per image pair and, in a
      // Write, the closing pair's: nothing more.
      int raises = 0;
      for (const SimEvent& e : rig.keyboard.KeyEvents()) raises += e.lock == Lock::Scroll && e.switch_on ? 1 : 0;
      EXPECT_EQ(raises, kind == Kind::Write ? 67 : 66);
    }
    Rig rig([&] {
      AdapterConfig config = v.config;
      config.image = kAsProfilesLeaveIt;
      return config;
    }());
    rig.When([&] { return rig.form.Progress("GaugeRead") == 50; }, [&] { rig.keyboard.UserToggle(Lock::Caps); });
    ReadOnGauge(rig.form, rig.link);
    EXPECT_EQ(rig.form.gauges["GaugeRead"].color, kRed) << v.name;
    EXPECT_EQ(rig.keyboard.locks_at_end(), LockState{}) << v.name;
  }
}

TEST(Transactions, RunAcrossTheWrapOfTheTickCounter) {
  Rig rig({.image = kAdapterImage, .answer_delay_ms = 10}, 0xFFFFFFFFu - 1000);
  ReadOnGauge(rig.form, rig.link);
  EXPECT_EQ(ImageOfWindow(rig.form), kAsProfilesLeaveIt);
  EXPECT_EQ(rig.form.gauges["GaugeRead"].history, GaugeHistory(kReadSteps, 100, kGreen));
  ExpectButtonsLockedOutUntilTheEnd(rig.form, "END.");
  EXPECT_TRUE(rig.AllLocksOff());
}

TEST(Write, SendsEachValueAsTheWindowHoldsItAndTheAdapterKeepsIt) {
  Rig rig({.image = kAdapterImage});
  UserPicksType(rig.form, 1, 2);  // Atari: pin 5 locked at 0, pin 7 at Power 5V
  rig.form.SetItemIndex("CB11", 42);
  rig.form.SetItemIndex("CB16", 120);
  rig.form.SetItemIndex("CB25", 1);
  UserPicksType(rig.form, 2, 3);  // MSX: pin 5 locked at 1, pin 9 at GND
  rig.form.SetItemIndex("CB24", 2);
  const auto window = Snapshot(rig.form);
  WriteOnGauge(rig.form, rig.link);

  const Image want = MakeImage({0x02, 0x2C, 0, 0, 0, 0xE7, 1, 0, 0x83, 0, 0, 0, 4, 0, 0, 1});
  EXPECT_EQ(rig.adapter().image(), want);
  ExpectSendLines(rig.form, want);
  EXPECT_EQ(Snapshot(rig.form), window);
  EXPECT_TRUE(rig.AllLocksOff());
}

// ---------------------------------------------------------------- no adapter

TEST(NoAdapter, ReadAndVerifyGiveUpAfterTheFirstByteAbout6Point6SecondsIn) {
  for (bool verify : {false, true}) {
    Rig rig({.absent = true});
    const auto window = Snapshot(rig.form);
    const std::string gauge = verify ? "GaugeVerify" : "GaugeRead";
    const std::uint32_t start = rig.keyboard.GetTickCount();
    verify ? VerifyOnGauge(rig.form, rig.link) : ReadOnGauge(rig.form, rig.link);

    EXPECT_EQ(Tail(rig.form, 3), (std::vector<std::string>{"Memo1", "Recv 55", "ERROR !!! VARNIX not connected."}));
    EXPECT_EQ(rig.form.gauges[gauge].history, GaugeHistory(kReadSteps, 20, kRed));
    const std::uint32_t verdict = rig.form.TickOf("line ERROR !!! VARNIX not connected.");
    EXPECT_GE(verdict - start, 6600u);
    EXPECT_LE(verdict - start, 6700u);
    const std::uint32_t enabled = ExpectButtonsLockedOutUntilTheEnd(rig.form, "ERROR !!! VARNIX not connected.");
    // Red only after the wait and the buttons.
    EXPECT_EQ(rig.form.timeline.back().what, gauge + " red");
    EXPECT_GE(rig.form.timeline.back().tick, enabled);
    EXPECT_EQ(Snapshot(rig.form), window);
    EXPECT_TRUE(rig.AllLocksOff());
  }
}

TEST(NoAdapter, WriteStopsAfterTheUnansweredWakeAndSaysNotConnected) {
  Rig rig({.absent = true});
  const std::uint32_t start = rig.keyboard.GetTickCount();
  WriteOnGauge(rig.form, rig.link);

  EXPECT_EQ(Tail(rig.form, 2), (std::vector<std::string>{"Memo1", "ERROR !!! VARNIX not connected."}));
  EXPECT_EQ(rig.form.gauges["GaugeWrite"].history, GaugeHistory(kWriteSteps, 20, kRed));
  // The wake sequence and one strobe time-out, not a minute.
  const std::uint32_t verdict = rig.form.TickOf("line ERROR !!! VARNIX not connected.");
  EXPECT_GE(verdict - start, 2620u);
  EXPECT_LE(verdict - start, 2660u);
  ExpectButtonsLockedOutUntilTheEnd(rig.form, "ERROR !!! VARNIX not connected.");
  EXPECT_EQ(rig.form.timeline.back().what, "GaugeWrite red");
  // No command was put: after the wake's Caps, Num, Scroll on, only the release.
  std::vector<std::pair<Lock, bool>> presses;
  for (const SimEvent& e : rig.keyboard.KeyEvents()) presses.emplace_back(e.lock, e.switch_on);
  EXPECT_EQ(presses, (std::vector<std::pair<Lock, bool>>{{Lock::Caps, true},
                                                         {Lock::Num, true},
                                                         {Lock::Scroll, true},
                                                         {Lock::Num, false},
                                                         {Lock::Caps, false},
                                                         {Lock::Scroll, false}}));
  EXPECT_TRUE(rig.AllLocksOff());
}

// ---------------------------------------------------------------- verify mismatch

TEST(VerifyMismatch, EndsAtTheFirstDifferenceWithTheGaugeRedWhereItStood) {
  struct Case {
    const char* what;
    std::function<void(MemoryForm&)> change;
    int progress;            // where the gauge stands
    std::size_t recv_lines;  // bytes received, the mismatching one included
  };
  const Case cases[] = {
      {"port 1 type", [](MemoryForm& f) { UserPicksType(f, 1, 1); }, 25, 1},
      {"port 1 pin 5", [](MemoryForm& f) { f.SetItemIndex("CB15", 0); }, 25, 1},
      {"port 1 pin 3", [](MemoryForm& f) { f.SetItemIndex("CB13", 43); }, 30, 4},
      {"port 1 pin 3 without a selection", [](MemoryForm& f) { f.SetItemIndex("CB13", -1); }, 30, 4},
      // Entry 1 of pin 1 reads "not used" like entry 0, but is another key.
      {"port 2 pin 2 at the other \"not used\"", [](MemoryForm& f) { f.SetItemIndex("CB22", 1); }, 65, 11},
      {"port 2 type", [](MemoryForm& f) { UserPicksType(f, 2, 4); }, 55, 9},
      {"port 2 pin 4", [](MemoryForm& f) { f.SetItemIndex("CB24", 3); }, 75, 13},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // An adapter that answers late enough for the release to race it. The
    // pair after each mismatching byte has Num Lock on.
    Rig rig({.image = kAsProfilesLeaveIt, .answer_delay_ms = 30});
    SetWindowTo(rig.form, kAsProfilesLeaveIt);
    c.change(rig.form);
    VerifyOnGauge(rig.form, rig.link);

    EXPECT_EQ(rig.LinesStarting("Recv ").size(), c.recv_lines);
    EXPECT_EQ(rig.form.log.back(), "END.");
    EXPECT_EQ(rig.form.gauges["GaugeVerify"].history, GaugeHistory(kReadSteps, c.progress, kRed));
    ExpectButtonsLockedOutUntilTheEnd(rig.form, "END.");
    EXPECT_TRUE(rig.AllLocksOff());
  }
}

TEST(VerifyMismatch, AtTheLastByteTheEndingDoesNotWaitForAPairThatWillNotCome) {
  // Port 2 "Custom", so that pin 9 is free and compared as it is.
  const Image image = MakeImage({0x83, 5, 7, 0x2C, 0xE7, 0, 4, 1, 0x00, 30, 0, 0, 9, 8, 1, 5});
  Rig rig({.image = image, .answer_delay_ms = 30});
  SetWindowTo(rig.form, image);
  rig.form.SetItemIndex("CB29", 4);
  VerifyOnGauge(rig.form, rig.link);

  EXPECT_EQ(rig.LinesStarting("Recv ").size(), 16u);
  EXPECT_EQ(rig.form.gauges["GaugeVerify"].history, GaugeHistory(kReadSteps, 90, kRed));
  // The release follows the last byte at once, not after a strobe time-out.
  EXPECT_LT(rig.form.TickOf("line END.") - rig.form.TickOf("line Recv 05", true), 10u);
  EXPECT_TRUE(rig.AllLocksOff());
}

// Why VerifyFailed waits: an adapter answering with a delay is still placing
// its next pair when the mismatch is found; a release judged from one state
// read at that moment is undone by the adapter's own presses.
// Releasing while the adapter still places its pair races its press: the
// ending's second release, after its wait, switches the lock off again.
TEST(VerifyMismatch, ALockTheAdapterSwitchesOnAfterTheReleaseIsSwitchedOffAfterTheWait) {
  Rig rig({.image = kAsProfilesLeaveIt, .answer_delay_ms = 30});
  WakeOnGauge(rig.link, rig.form, "GaugeVerify");
  SendPair(rig.link, kCommandRead);
  RecvByte(rig.link);  // 0x83; the next pair (of 5) is 1: Num Lock on
  rig.keyboard.ClearEvents();
  FormGauge gauge(rig.form, kVerifyGauge);
  VerifyFailed(rig.link, gauge, {}, /*adapter_placing=*/false);
  const std::vector<SimEvent> keys = rig.keyboard.KeyEvents();
  ASSERT_FALSE(keys.empty());
  EXPECT_EQ(keys.back(), (SimEvent{SimEvent::Kind::Key, Lock::Num, false, keys.back().tick}));
  EXPECT_GE(keys.back().tick - keys.front().tick, 500u);  // after the ending's wait
  EXPECT_TRUE(rig.AllLocksOff());
  EXPECT_EQ(rig.keyboard.locks_at_end(), LockState{});
}

// ---------------------------------------------------------------- adapter stops

TEST(AdapterStops, TheTransactionEndsOnceTheByteOfTheLostPairHasCrossed) {
  struct Case {
    Kind kind;
    int stop_after;          // image pairs the adapter still handles
    int progress;            // where the gauge stands at the end
    std::size_t bytes;       // Send or Recv lines: the lost pair's byte is the last
  };
  const Case cases[] = {
      {Kind::Read, 2, 20, 1},     {Kind::Read, 33, 55, 9},     {Kind::Read, 55, 80, 14},
      {Kind::Verify, 2, 20, 1},   {Kind::Verify, 33, 55, 9},   {Kind::Verify, 63, 90, 16},
      {Kind::Write, 0, 20, 1},    {Kind::Write, 30, 55, 8},    {Kind::Write, 31, 60, 9},
      {Kind::Write, 63, 98, 16},  // the acknowledgement before the closing pair is missing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.kind)) + " stop after " + std::to_string(c.stop_after));
    Rig rig({.image = kAsProfilesLeaveIt, .answer_delay_ms = 25, .stop_after_pairs = c.stop_after});
    if (c.kind == Kind::Verify) SetWindowTo(rig.form, kAsProfilesLeaveIt);
    if (c.kind == Kind::Write) SetWindowTo(rig.form, kAdapterImage);
    RunTransaction(c.kind, rig);

    const std::string gauge = c.kind == Kind::Read ? "GaugeRead" : c.kind == Kind::Write ? "GaugeWrite" : "GaugeVerify";
    EXPECT_EQ(rig.LinesStarting(c.kind == Kind::Write ? "Send " : "Recv ").size(), c.bytes);
    EXPECT_EQ(rig.LinesStarting(c.kind == Kind::Write ? "Recv " : "Send ").size(), 0u);
    EXPECT_EQ(rig.form.log.back(), "ERROR !!! VARNIX not responding.");
    EXPECT_EQ(rig.LinesStarting("END.").size(), 0u);
    EXPECT_EQ(rig.form.gauges[gauge].history,
              GaugeHistory(c.kind == Kind::Write ? kWriteSteps : kReadSteps, c.progress, kRed));
    ExpectButtonsLockedOutUntilTheEnd(rig.form, "ERROR !!! VARNIX not responding.");
    EXPECT_EQ(rig.form.timeline.back().what, gauge + " red");
    EXPECT_TRUE(rig.AllLocksOff());
    EXPECT_EQ(rig.adapter().writes_completed(), 0u);
    EXPECT_EQ(rig.adapter().image(), kAsProfilesLeaveIt);
  }
}

TEST(AdapterStops, AReadDoesNotApplyTheByteOfTheLostPair) {
  Rig rig({.image = kAdapterImage, .answer_delay_ms = 25, .stop_after_pairs = 55});
  ReadOnGauge(rig.form, rig.link);
  EXPECT_EQ(rig.form.ItemIndex("Joy2Type"), 2);  // port 2's type and pins 1 to 4 arrived
  EXPECT_EQ(rig.form.ItemIndex("CB24"), 7);
  EXPECT_EQ(rig.form.ItemIndex("CB26"), 0);  // pin 6's byte (e, row 6) did not
  EXPECT_EQ(rig.form.log.back(), "ERROR !!! VARNIX not responding.");

  Rig first({.image = kAdapterImage, .answer_delay_ms = 25, .stop_after_pairs = 2});
  const auto window = Snapshot(first.form);
  ReadOnGauge(first.form, first.link);
  EXPECT_EQ(Snapshot(first.form), window);  // the first byte was not the adapter's
}

// ---------------------------------------------------------------- unknown bytes

TEST(UnknownBytes, ATypeIndexNoListHoldsKeepsTheTypeButSetsPin5) {
  struct Case {
    int type_byte;
    int preset_type;  // port 1's type before the Read
    int type;         // after
    int pin5;
  };
  const Case cases[] = {
      {0x05, 0, 0, 0}, {0x85, 0, 0, 1}, {0x7F, 1, 1, 0},
      {0xFF, 0, 0, 1},
      {0x05, 3, 3, 1},  // the kept type's profile locks pin 5 at "Power 5V"
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type_byte);
    // Port 2's type byte is 0x55: not first, so just another unknown type.
    Rig rig({.image = MakeImage({c.type_byte, 0xFF, 2, 0x80, 4, 0, 0, 0, 0x55, 5, 0, 0, 0, 0, 0, 0}),
             .answer_delay_ms = 10});
    UserPicksType(rig.form, 1, c.preset_type);
    UserPicksType(rig.form, 2, 4);
    rig.form.SetItemIndex("CB22", 9);
    ReadOnGauge(rig.form, rig.link);
    EXPECT_EQ(rig.form.ItemIndex("Joy1Type"), c.type);
    EXPECT_EQ(rig.form.ItemIndex("CB15"), c.pin5);
    EXPECT_EQ(rig.form.ItemIndex("CB11"), 0);  // codes no row holds: row 0
    EXPECT_EQ(rig.form.ItemIndex("CB12"), 0);
    EXPECT_EQ(rig.form.ItemIndex("CB13"), 0);
    EXPECT_EQ(rig.form.ItemIndex("CB14"), 2);
    EXPECT_EQ(rig.form.ItemIndex("Joy2Type"), 4);
    EXPECT_EQ(rig.form.ItemIndex("CB25"), 0);
    EXPECT_EQ(rig.form.ItemIndex("CB21"), 3);
    EXPECT_EQ(rig.form.ItemIndex("CB22"), 0);
    EXPECT_EQ(rig.form.log.back(), "END.");
    EXPECT_EQ(rig.form.gauges["GaugeRead"].history, GaugeHistory(kReadSteps, 100, kGreen));
    EXPECT_TRUE(rig.AllLocksOff());
  }
}

TEST(UnknownBytes, VerifyTakesAnUnknownCodeAsRowZeroAndAnUnknownTypeAsAMismatch) {
  Image image = kAsProfilesLeaveIt;
  image[CodeByteAt(1, 0)] = 2;     // port 1 pin 1: no row has it
  image[CodeByteAt(2, 3)] = 0xFF;  // port 2 pin 4
  Rig rig({.image = image, .answer_delay_ms = 10});
  SetWindowTo(rig.form, kAsProfilesLeaveIt);
  rig.form.SetItemIndex("CB11", 0);
  rig.form.SetItemIndex("CB24", 0);
  VerifyOnGauge(rig.form, rig.link);
  EXPECT_EQ(rig.form.gauges["GaugeVerify"].history.back(), (std::pair<int, Rgb>{100, kGreen}));

  image[TypeByteAt(1)] = 0x05;
  Rig unknown({.image = image, .answer_delay_ms = 10});
  VerifyOnGauge(unknown.form, unknown.link);
  EXPECT_EQ(unknown.form.gauges["GaugeVerify"].history.back(), (std::pair<int, Rgb>{25, kRed}));
  EXPECT_EQ(unknown.form.log.back(), "END.");
  EXPECT_TRUE(unknown.AllLocksOff());
}

TEST(UnknownBytes, AnAdapterServing0x55FirstIsTakenForNoAdapterAndLeavesTheLocksOff) {
  for (Kind kind : {Kind::Read, Kind::Verify}) {
    Rig rig({.image = MakeImage({0x55, 5, 7}), .answer_delay_ms = 30});
    const auto window = Snapshot(rig.form);
    RunTransaction(kind, rig);
    EXPECT_EQ(Tail(rig.form, 3), (std::vector<std::string>{"Memo1", "Recv 55", "ERROR !!! VARNIX not connected."}));
    EXPECT_EQ(Snapshot(rig.form), window);
    EXPECT_TRUE(rig.AllLocksOff());  // the adapter finished placing its next pair first
  }
}

// ---------------------------------------------------------------- incomplete

TEST(Incomplete, AWriteDoesNotStartWhileAListHasNoSelection) {
  for (const char* list : {"Joy1Type", "CB11", "CB15", "CB19", "Joy2Type", "CB25", "CB29"}) {
    SCOPED_TRACE(list);
    Rig rig({.image = kAdapterImage});
    rig.form.SetItemIndex(list, -1);
    const auto window = Snapshot(rig.form);
    WriteOnGauge(rig.form, rig.link);
    EXPECT_TRUE(rig.keyboard.events().empty());  // no pump, no key, nothing sent
    EXPECT_EQ(Tail(rig.form, 2), (std::vector<std::string>{"Memo1", "ERROR !!! Configuration incomplete."}));
    EXPECT_EQ(rig.form.gauges["GaugeWrite"].history, (History{{0, kNavy}, {0, kRed}}));
    EXPECT_EQ(Snapshot(rig.form), window);  // buttons enabled throughout
    EXPECT_EQ(rig.adapter().image(), kAdapterImage);
  }
  // After a successful Write, the gauge drops to 0 before it turns red.
  Rig rig({.image = kAdapterImage});
  WriteOnGauge(rig.form, rig.link);
  rig.form.SetItemIndex("CB16", -1);
  WriteOnGauge(rig.form, rig.link);
  const History& h = rig.form.gauges["GaugeWrite"].history;
  EXPECT_EQ(History(h.end() - 3, h.end()), (History{{100, kGreen}, {0, kGreen}, {0, kRed}}));
}

TEST(Incomplete, AListThatLosesItsSelectionDuringAWriteIsSentAsEntryZero) {
  Rig rig({.image = kAdapterImage, .answer_delay_ms = 10});
  SetWindowTo(rig.form, kAsProfilesLeaveIt);
  // The user types over pin 2 while pin 1 goes out, and over port 2's type.
  rig.When([&] { return rig.form.Progress("GaugeWrite") == 25; }, [&] { rig.form.SetItemIndex("CB12", -1); });
  rig.When([&] { return rig.form.Progress("GaugeWrite") == 50; }, [&] { rig.form.SetItemIndex("Joy2Type", -1); });
  WriteOnGauge(rig.form, rig.link);

  Image want = kAsProfilesLeaveIt;
  want[2] = 0;     // "not used"
  want[8] = 0x00;  // "Custom", pin 5 choice 0 as the window holds it
  EXPECT_EQ(rig.adapter().image(), want);
  ExpectSendLines(rig.form, want);
  EXPECT_EQ(rig.form.log.back(), "ERROR !!! Configuration incomplete.");
  EXPECT_EQ(rig.LinesStarting("END.").size(), 0u);
  EXPECT_EQ(rig.form.gauges["GaugeWrite"].history, GaugeHistory(kWriteSteps, 100, kRed));
  ExpectButtonsLockedOutUntilTheEnd(rig.form, "ERROR !!! Configuration incomplete.");
  EXPECT_TRUE(rig.AllLocksOff());
}

// ---------------------------------------------------------------- one conversation at a time

TEST(Conversation, ATransactionDoesNotStartWhileAnotherProgramHoldsTheKeys) {
  for (Kind kind : {Kind::Read, Kind::Write, Kind::Verify}) {
    SCOPED_TRACE(static_cast<int>(kind));
    Rig rig({.image = kAdapterImage});
    rig.keyboard.SetLocks({.num = true});  // the other program's conversation
    rig.keyboard.RefuseConversations(true);
    const auto window = Snapshot(rig.form);
    RunTransaction(kind, rig);
    EXPECT_TRUE(rig.keyboard.events().empty());  // no pump, no key, nothing sent
    EXPECT_EQ(rig.keyboard.locks(), LockState{.num = true});
    EXPECT_EQ(Tail(rig.form, 2), (std::vector<std::string>{"Memo1", "ERROR !!! Another transfer is running."}));
    const std::string gauge = kind == Kind::Read ? "GaugeRead" : kind == Kind::Write ? "GaugeWrite" : "GaugeVerify";
    EXPECT_EQ(rig.form.gauges[gauge].history, (History{{0, kNavy}, {0, kRed}}));
    EXPECT_EQ(Snapshot(rig.form), window);  // buttons enabled throughout
    EXPECT_EQ(rig.adapter().image(), kAdapterImage);
  }
}

TEST(Conversation, EveryEndingGivesTheKeysBackOnceTheLocksAreOff) {
  struct Case {
    const char* what;
    Kind kind;
    AdapterConfig adapter;
  };
  const Case cases[] = {
      {"read", Kind::Read, {.image = kAsProfilesLeaveIt}},
      {"write", Kind::Write, {.image = kAsProfilesLeaveIt}},
      {"verify mismatch", Kind::Verify, {.image = kAdapterImage}},
      {"read, no adapter", Kind::Read, {.absent = true}},
      {"write, no adapter", Kind::Write, {.absent = true}},
      {"write, not responding", Kind::Write, {.image = kAsProfilesLeaveIt, .stop_after_pairs = 30}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig(c.adapter);
    RunTransaction(c.kind, rig);
    EXPECT_EQ(rig.keyboard.conversations_begun(), 1u);
    EXPECT_FALSE(rig.keyboard.conversation_open());
    EXPECT_EQ(rig.keyboard.locks_at_end(), LockState{});
  }
}

// ---------------------------------------------------------------- the user during a transaction

TEST(UserDuringTransaction, AWriteSendsTheTypeTheUserPickedBeforeItsByte) {
  Rig rig({.image = kAdapterImage, .answer_delay_ms = 10});
  SetWindowTo(rig.form, kAsProfilesLeaveIt);
  bool buttons_locked = true;
  rig.When([&] { return rig.form.Progress("GaugeWrite") == 40; },
           [&] {
             for (const char* b : {"ButtonRead", "ButtonWrite", "ButtonVerify"}) buttons_locked &= !rig.form.IsEnabled(b);
             UserPicksType(rig.form, 2, 3);  // MSX: pin 5 at "Power 5V", pin 9 at GND
           });
  WriteOnGauge(rig.form, rig.link);
  Image want = kAsProfilesLeaveIt;
  want[8] = 0x83;
  want[14] = 0;  // pin 7 was "Power 5V" under Atari: MSX frees it and resets it
  want[15] = 1;
  EXPECT_EQ(rig.adapter().image(), want);
  EXPECT_TRUE(buttons_locked);
  EXPECT_EQ(rig.form.log.back(), "END.");
}

TEST(UserDuringTransaction, AReadOverwritesWhatIsStillToComeAndKeepsWhatHasPassed) {
  Rig rig({.image = kAdapterImage, .answer_delay_ms = 10});
  rig.When([&] { return rig.form.Progress("GaugeRead") == 40; },
           [&] {
             UserPicksType(rig.form, 2, 4);      // port 2's type byte is still to come
             rig.form.SetItemIndex("CB11", 9);   // port 1 pin 1 has arrived already
           });
  ReadOnGauge(rig.form, rig.link);
  EXPECT_EQ(rig.form.ItemIndex("Joy2Type"), 2);
  EXPECT_EQ(rig.form.Caption("Label27"), "Power");
  EXPECT_EQ(rig.form.ItemIndex("CB11"), 9);
  EXPECT_EQ(rig.form.log.back(), "END.");
}

TEST(UserDuringTransaction, AVerifyComparesTheValueTheUserSetBeforeItsByte) {
  Rig rig({.image = kAsProfilesLeaveIt, .answer_delay_ms = 10});
  SetWindowTo(rig.form, kAsProfilesLeaveIt);
  rig.When([&] { return rig.form.Progress("GaugeVerify") == 30; }, [&] { rig.form.SetItemIndex("CB21", 4); });
  VerifyOnGauge(rig.form, rig.link);
  EXPECT_EQ(rig.form.gauges["GaugeVerify"].history.back(), (std::pair<int, Rgb>{60, kRed}));
  EXPECT_EQ(rig.LinesStarting("Recv ").size(), 10u);
  EXPECT_TRUE(rig.AllLocksOff());
}

TEST(Transactions, OneAfterAnotherEachDrivesItsOwnGaugeAndTheLogKeepsGrowing) {
  Rig rig({.image = kAdapterImage, .answer_delay_ms = 5});
  ReadOnGauge(rig.form, rig.link);
  WriteOnGauge(rig.form, rig.link);
  VerifyOnGauge(rig.form, rig.link);
  ReadOnGauge(rig.form, rig.link);
  EXPECT_EQ(rig.form.log.front(), "Memo1");
  EXPECT_EQ(rig.LinesStarting("Recv ").size(), 48u);
  EXPECT_EQ(rig.LinesStarting("Send ").size(), 16u);
  EXPECT_EQ(rig.LinesStarting("END.").size(), 4u);
  for (const char* g : {"GaugeRead", "GaugeWrite", "GaugeVerify"}) {
    EXPECT_EQ(rig.form.Progress(g), 100);
    EXPECT_EQ(rig.form.ForeColor(g), kGreen);
  }
  // The second Read started from 0 in navy.
  const History& h = rig.form.gauges["GaugeRead"].history;
  const History second(h.end() - static_cast<std::ptrdiff_t>(kReadSteps.size()) - 2, h.end());
  EXPECT_EQ(second.front(), (std::pair<int, Rgb>{0, kGreen}));
  EXPECT_EQ(second[1], (std::pair<int, Rgb>{0, kNavy}));
  EXPECT_TRUE(rig.AllLocksOff());
}

// ---------------------------------------------------------------- results

// What each transaction returns: its ending, where its gauge stood, the
// bytes that crossed whole and its log line, agreeing with what the window
// showed and the log holds; a difference and a refusal name their place.
TEST(Results, EachEndingIsReturnedWithItsPlaceItsBytesAndItsLine) {
  struct Case {
    const char* what;
    Kind kind;
    AdapterConfig adapter;
    std::function<void(Rig&)> prepare;
    TransferEnding ending;
    int image_bytes;
    std::optional<Difference> difference = std::nullopt;
    std::optional<PinPlace> without_choice = std::nullopt;
  };
  auto as_adapter = [](Rig& rig) { SetWindowTo(rig.form, kAsProfilesLeaveIt); };
  Image pin3_differs = kAsProfilesLeaveIt;
  pin3_differs[3] = 0x06;  // "c C"
  Image type_differs = kAsProfilesLeaveIt;
  type_differs[8] = 0x83;  // port 2: MSX with pin 5 on, the window Atari with it off
  const Case cases[] = {
      {"read done", Kind::Read, {.image = kAdapterImage}, nullptr, TransferEnding::Done, 16},
      {"write done", Kind::Write, {}, as_adapter, TransferEnding::Done, 16},
      {"verify done", Kind::Verify, {.image = kAsProfilesLeaveIt}, as_adapter, TransferEnding::Done, 16},
      {"read, no adapter", Kind::Read, {.absent = true}, nullptr, TransferEnding::NotConnected, 0},
      {"write, no adapter", Kind::Write, {.absent = true}, nullptr, TransferEnding::NotConnected, 0},
      {"read, adapter stops", Kind::Read, {.image = kAdapterImage, .stop_after_pairs = 33}, nullptr,
       TransferEnding::NotResponding, 8},
      {"write, adapter stops", Kind::Write, {.stop_after_pairs = 30}, nullptr, TransferEnding::NotResponding, 7},
      {"verify, a pin differs", Kind::Verify, {.image = pin3_differs}, as_adapter, TransferEnding::Differs, 4,
       Difference{{1, Pin(3)}, 0x06, KeyIndexOfUsage(0x2C), -1}},
      {"verify, a type differs", Kind::Verify, {.image = type_differs}, as_adapter, TransferEnding::Differs, 9,
       Difference{{2, std::nullopt}, 0x83, 2, 0}},
      {"write refused", Kind::Write, {}, [](Rig& rig) { rig.form.SetItemIndex("CB23", -1); },
       TransferEnding::Incomplete, 0, std::nullopt, PinPlace{2, Pin(3)}},
      {"read refused, busy", Kind::Read, {}, [](Rig& rig) { rig.keyboard.RefuseConversations(true); },
       TransferEnding::Busy, 0},
      {"write, a list loses its choice", Kind::Write, {},
       [](Rig& rig) {
         rig.When([&rig] { return rig.form.Progress("GaugeWrite") == 40; },
                  [&rig] { rig.form.SetItemIndex("CB27", -1); });
       },
       TransferEnding::SelectionLost, 16},
      {"read, display lost", Kind::Read, {.image = kAdapterImage},
       [](Rig& rig) {
         rig.When([&rig] { return rig.form.Progress("GaugeRead") == 40; },
                  [&rig] { rig.keyboard.Fail({KeysFault::DisplayLost, "gone"}, true); });
       },
       TransferEnding::DisplayLost, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig(c.adapter);
    if (c.prepare) c.prepare(rig);
    TransferResult result{};
    const char* gauge = test::GaugeOf(c.kind);
    FormGauge shown(rig.form, gauge);
    switch (c.kind) {
      case Kind::Read: result = ReadTransaction(rig.form, rig.link, shown); break;
      case Kind::Write: result = WriteTransaction(rig.form, rig.link, shown); break;
      case Kind::Verify: result = VerifyTransaction(rig.form, rig.link, shown); break;
    }
    EXPECT_EQ(result.ending, c.ending);
    EXPECT_EQ(result.ok(), rig.form.ForeColor(gauge) == kGreen);
    EXPECT_EQ(result.progress, rig.form.Progress(gauge));
    EXPECT_EQ(result.line, rig.form.log.back());
    EXPECT_EQ(result.image_bytes, c.image_bytes);
    EXPECT_EQ(result.difference, c.difference);
    EXPECT_EQ(result.without_choice, c.without_choice);
    EXPECT_EQ(result.failure.has_value(), c.ending == TransferEnding::DisplayLost);
    // The bytes that crossed are the adapter's (Read, Verify) or what it stored (Write).
    const Image& crossed = c.kind == Kind::Write ? rig.adapter().image() : c.adapter.image;
    for (int i = 0; i < result.image_bytes; ++i) {
      EXPECT_EQ(result.image[static_cast<std::size_t>(i)], crossed[static_cast<std::size_t>(i)]) << "byte " << i;
    }
  }
}

}  // namespace
}  // namespace varnix
