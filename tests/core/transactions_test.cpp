// Read, Write and Verify end to end against the emulated adapter on the
// virtual clock: every ending with its progress values and colours in order,
// its log lines, its timing, the window's settings after it, and the lock
// keys all off at the end.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "config/key_table.h"
#include "support/adapter_rig.h"
#include "transfer/framing.h"
#include "transfer/transactions.h"

namespace varnix {
namespace {

using test::MakeImage;
using test::Rig;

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

// The image a Write would send from the window as it stands.
Image ImageOfWindow(const MemoryForm& form) {
  Image image{};
  for (int port = 1; port <= kPortCount; ++port) {
    const std::size_t base = port == 1 ? 0 : 8;
    image[base] = static_cast<std::uint8_t>(
        TypeByte(form.ItemIndex(TypeListName(port)), form.ItemIndex(PinListName(port, 5))));
    for (std::size_t i = 0; i < kCodePins.size(); ++i)
      image[base + 1 + i] = static_cast<std::uint8_t>(keyconvtab[form.ItemIndex(PinListName(port, kCodePins[i]))].usage);
  }
  return image;
}

// The user picks a type: the list's change event applies the profile.
void UserPicksType(MemoryForm& form, int port, int type) {
  form.SetItemIndex(TypeListName(port), type);
  ApplyProfile(form, port);
}

void SetWindowTo(MemoryForm& form, const Image& image) {
  for (int port = 1; port <= kPortCount; ++port) {
    const std::size_t base = port == 1 ? 0 : 8;
    form.SetItemIndex(PinListName(port, 5), Pin5ChoiceOf(image[base]));
    UserPicksType(form, port, TypeIndexOf(image[base]));
    for (std::size_t i = 0; i < kCodePins.size(); ++i)
      form.SetItemIndex(PinListName(port, kCodePins[i]), KeyIndexOfUsage(image[base + 1 + i]));
  }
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
  ReadTransaction(rig.form, rig.link);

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
  ReadTransaction(rig.form, rig.link);
  const auto window = Snapshot(rig.form);
  rig.form.timeline.clear();
  WriteTransaction(rig.form, rig.link);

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
  VerifyTransaction(rig.form, rig.link);

  EXPECT_EQ(Snapshot(rig.form), window);
  EXPECT_EQ(rig.LinesStarting("Recv ").size(), 16u);
  EXPECT_EQ(rig.form.log.back(), "END.");
  EXPECT_EQ(rig.form.gauges["GaugeVerify"].history, GaugeHistory(kReadSteps, 100, kGreen));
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
  WriteTransaction(rig.form, rig.link);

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
    verify ? VerifyTransaction(rig.form, rig.link) : ReadTransaction(rig.form, rig.link);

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
  WriteTransaction(rig.form, rig.link);

  EXPECT_EQ(Tail(rig.form, 2), (std::vector<std::string>{"Memo1", "ERROR !!! VARNIX not connected."}));
  EXPECT_EQ(rig.form.gauges["GaugeWrite"].history, GaugeHistory(kWriteSteps, 20, kRed));
  // The wake sequence and one strobe time-out, not a minute.
  const std::uint32_t verdict = rig.form.TickOf("line ERROR !!! VARNIX not connected.");
  EXPECT_GE(verdict - start, 2620u);
  EXPECT_LE(verdict - start, 2660u);
  ExpectButtonsLockedOutUntilTheEnd(rig.form, "ERROR !!! VARNIX not connected.");
  EXPECT_EQ(rig.form.timeline.back().what, "GaugeWrite red");
  // No command was put: after the wake's Caps, Num, Scroll on, only the release.
  std::vector<std::pair<std::uint8_t, std::uint8_t>> presses;
  for (const SimEvent& e : rig.keyboard.KeyEvents())
    if (e.flags == kKeyEventExtendedKey) presses.emplace_back(e.vk, e.scan);
  EXPECT_EQ(presses, (std::vector<std::pair<std::uint8_t, std::uint8_t>>{{kVkCapsLock, 1},
                                                                          {kVkNumLock, 1},
                                                                          {kVkScrollLock, 1},
                                                                          {kVkNumLock, 0},
                                                                          {kVkCapsLock, 0},
                                                                          {kVkScrollLock, 0}}));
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
    VerifyTransaction(rig.form, rig.link);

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
  VerifyTransaction(rig.form, rig.link);

  EXPECT_EQ(rig.LinesStarting("Recv ").size(), 16u);
  EXPECT_EQ(rig.form.gauges["GaugeVerify"].history, GaugeHistory(kReadSteps, 90, kRed));
  // The release follows the last byte at once, not after a strobe time-out.
  EXPECT_LT(rig.form.TickOf("line END.") - rig.form.TickOf("line Recv 05", true), 10u);
  EXPECT_TRUE(rig.AllLocksOff());
}

// Why VerifyFailed waits: an adapter answering with a delay is still placing
// its next pair when the mismatch is found; a release judged from one state
// read at that moment is undone by the adapter's own presses.
TEST(VerifyMismatch, ReleasingWithoutWaitingForTheAdapterLeavesNumLockOn) {
  Rig rig({.image = kAsProfilesLeaveIt, .answer_delay_ms = 30});
  WakeDevice(rig.link, rig.form, "GaugeVerify");
  SendPair(rig.link, kCommandRead);
  RecvByte(rig.link);  // 0x83; the next pair (of 5) is 1: Num Lock on
  VerifyFailed(rig.form, rig.link, /*adapter_placing=*/false);
  EXPECT_TRUE(rig.keyboard.locks().num);
}

}  // namespace
}  // namespace varnix
