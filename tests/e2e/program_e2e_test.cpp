// The real program with its X11 backend against the emulator program, on a
// private Xvfb, driven as a user drives it: pointer clicks and typing through
// XTest. Outcomes are read as the user sees them (the gauges' colour and fill
// on the screen, the lists' texts copied out through the clipboard) and in
// the emulator's stored image. The program is started before any emulator,
// so whatever binding of Scroll Lock the server needs is the program's own.
#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "emulators/cli/emulator_options.h"
#include "emulators/cli/state_file.h"
#include "config/key_table.h"
#include "config/port_settings.h"
#include "harness/program_session.h"
#include "harness/x11_host.h"
#include "support/window_image.h"
#include "transfer/framing.h"
#include "form/form_gauge.h"
#include "form/memory_form.h"
#include "x11_peer.h"

namespace varnix::e2e {
namespace {

using namespace std::chrono_literals;

// Port 1 "MSX / Sharp MZ800" with pin 5 on power and a letter on pin 9,
// which that type fixes; port 2 "Amstrad CPC" with pin 5 on power and
// "Power 5V" on pin 7, which that type rules out. The profiles change both.
constexpr const char* kReshapedImage = "8318070f152c1b1c811a1604070e011d";
// Port 1 "Custom" with letters, port 2 "Atari / Commodore C64" with its
// fixed pins as its profile sets them: what a Read leaves as it is.
constexpr const char* kSteadyImage = "0004050607080900021a1b1c1d1e0100";
// The same with port 1's pin 3 changed.
constexpr const char* kChangedPin3Image = "0004050707080900021a1b1c1d1e0100";

Image Hex(const char* text) { return *ParseImageHex(text); }

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The window after a Read of image, worked out on the in-memory window with
// the same profiles: what a user should see, and what a Write then sends.
MemoryForm AfterRead(const Image& image) {
  MemoryForm form;
  BuildPinLists(form);
  for (Port port : kPorts) {
    const int type_byte = image[TypeByteAt(port)];
    form.SetItemIndex(PinListName(port, 5), Pin5ChoiceOf(type_byte));
    if (TypeIndexOf(type_byte) < kTypeCount) form.SetItemIndex(TypeListName(port), TypeIndexOf(type_byte));
    ApplyProfile(form, port);
    for (std::size_t i = 0; i < kCodePins.size(); ++i)
      form.SetItemIndex(PinListName(port, kCodePins[i]), KeyIndexOfUsage(image[CodeByteAt(port, i)]));
    ApplyProfile(form, port);
  }
  return form;
}

std::string Text(const MemoryForm& form, const std::string& list) {
  return form.ItemText(list, form.ItemIndex(list));
}

class ProgramEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& c : name)
      if (c == '/') c = '_';  // parameterised names
    dir_ = std::filesystem::temp_directory_path() / ("varnix-e2e-" + std::to_string(::getpid()) + "-" + name);
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    session_.emplace(VARNIX_PROGRAM_PATH, VARNIX_EMULATOR_PATH, dir_);
    std::string error;
    ASSERT_TRUE(session_->Start(error)) << error;
  }
  void TearDown() override {
    if (HasFailure() && session_) std::cerr << session_->Output() << "\n";
    session_.reset();
    if (std::getenv("VARNIX_E2E_KEEP") == nullptr) std::filesystem::remove_all(dir_);
  }

  std::string State() const { return (dir_ / "state").string(); }
  std::optional<Image> Stored() const { return ParseStateFile(Slurp(State())); }

  void StartEmulator(const char* image, std::vector<std::string> more = {}) {
    std::vector<std::string> options = {"--image", image, "--state", State()};
    options.insert(options.end(), more.begin(), more.end());
    std::string error;
    ASSERT_TRUE(session_->StartEmulator(options, error)) << error;
  }

  // Clicks the button and waits for the gauge's last colour.
  Ending Run(const std::string& what, std::chrono::seconds limit = 20s) {
    const std::string button = "Button" + what, gauge = "Gauge" + what;
    Ending ending = session_->RunTransaction(button, gauge, limit);
    EXPECT_TRUE(ending.ended) << what << " did not end within " << limit.count() << " s";
    // The ending's half-second wait, then the buttons are enabled again.
    EXPECT_TRUE(session_->WaitUntilIdle(10s)) << what << ": the buttons were not enabled again";
    return ending;
  }

  void ExpectGauge(const Ending& ending, Rgb colour, int progress) {
    ASSERT_TRUE(ending.look.color);
    EXPECT_EQ(*ending.look.color, colour);
    EXPECT_NEAR(ending.look.progress, progress, 2);
  }

  void ExpectLocksOff() {
    EXPECT_EQ(session_->driver().ReadLocks(), Locks{}) << "a transaction must end with all locks off";
    EXPECT_FALSE(session_->driver().AnyLockKeyDown()) << "no lock key may stay held down";
  }

  // The emulator saves the image once it has the closing pair: waits up to
  // 3 s for the stored image to leave what it was before the Write, then
  // expects the image that window sends.
  void ExpectStored(const char* before, const MemoryForm& window) {
    const auto end = Clock::now() + 3s;
    while (Clock::now() < end && Stored() == Hex(before)) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(Stored());
    EXPECT_EQ(ImageToHex(*Stored()), ImageToHex(test::ImageOfWindow(window)));
  }

  // An adapter that answers each pair after 20 ms, holding kSteadyImage, and
  // port 1's type typed as "Multi": the window that a Write then stores.
  MemoryForm PrepareASlowWriteOfMultiplatform() {
    StartEmulator(kSteadyImage, {"--delay", "20"});
    session_->TypeInto("Joy1Type", "Multi");
    MemoryForm expected;
    BuildPinLists(expected);
    expected.SetItemIndex("Joy1Type", 4);
    ApplyProfile(expected, 1);
    return expected;
  }

  // The Write clicked at t0 ends green and full, the buttons come back, the
  // locks end off and the adapter keeps window.
  void ExpectTheWriteStored(Clock::time_point t0, const MemoryForm& window) {
    const Ending write = session_->WaitForEnding("GaugeWrite", t0, 20s);
    ASSERT_TRUE(write.ended);
    ExpectGauge(write, kGreen, 100);
    EXPECT_TRUE(session_->WaitUntilIdle(10s));
    ExpectLocksOff();
    ExpectStored(kSteadyImage, window);
  }

  void ExpectListTexts(const MemoryForm& expected, const std::vector<std::string>& lists) {
    for (const std::string& list : lists) {
      auto text = session_->ListText(list);
      ASSERT_TRUE(text) << "nothing could be copied out of " << list;
      EXPECT_EQ(*text, Text(expected, list)) << list;
    }
  }

  std::filesystem::path dir_;
  std::optional<ProgramSession> session_;
};

TEST_F(ProgramEndToEnd, ReadFillsTheWindowVerifyPassesWriteStoresWhatTheProfilesLeave) {
  StartEmulator(kReshapedImage);
  const MemoryForm expected = AfterRead(Hex(kReshapedImage));

  Ending read = Run("Read");
  ExpectGauge(read, kGreen, 100);
  ExpectLocksOff();
  // Port 1's pin 9 and port 2's pins 5, 7 and 9 are fixed or ruled out by
  // their types: disabled, and shown only through what a Write sends.
  ExpectListTexts(expected, {"Joy1Type", "CB11", "CB12", "CB13", "CB14", "CB16", "CB17", "Joy2Type",
                             "CB21", "CB24", "CB26", "CB27"});

  // The adapter still holds the codes that the profiles overrode, so a
  // Verify now finds port 1's pin 9 different: red where it stopped, at 50.
  ExpectGauge(Run("Verify"), kRed, 50);
  ExpectLocksOff();

  Ending write = Run("Write");
  ExpectGauge(write, kGreen, 100);
  ExpectLocksOff();
  ASSERT_NO_FATAL_FAILURE(ExpectStored(kReshapedImage, expected));
  EXPECT_NE(test::ImageOfWindow(expected), Hex(kReshapedImage)) << "the profiles were to change this image";

  // Now the adapter holds what the window shows.
  ExpectGauge(Run("Verify"), kGreen, 100);
  ExpectLocksOff();
}

class ProgramEndToEndDelay : public ProgramEndToEnd, public ::testing::WithParamInterface<int> {};

TEST_P(ProgramEndToEndDelay, WriteStoresTheUsersChoices) {
  StartEmulator(kSteadyImage, {"--delay", std::to_string(GetParam())});
  // The user picks port 1's type and pin 1's key by typing into the lists.
  session_->TypeInto("Joy1Type", "Atari");
  session_->TypeInto("CB11", "b");
  MemoryForm expected;
  BuildPinLists(expected);
  expected.SetItemIndex("Joy1Type", 2);
  ApplyProfile(expected, 1);
  expected.SetItemIndex("CB11", 3);
  ExpectListTexts(expected, {"Joy1Type", "CB11"});

  ExpectGauge(Run("Write", 30s), kGreen, 100);
  ExpectLocksOff();
  ExpectStored(kSteadyImage, expected);
}

TEST_P(ProgramEndToEndDelay, VerifyFailsAfterTheEmulatorsImageChanged) {
  const std::string delay = std::to_string(GetParam());
  StartEmulator(kSteadyImage, {"--delay", delay});
  ExpectGauge(Run("Read", 30s), kGreen, 100);
  ExpectGauge(Run("Verify", 30s), kGreen, 100);

  // The adapter's memory changes (another program wrote to it): port 1's
  // pin 3 now differs, so the Verify stops after pin 2 at 30 and turns red.
  session_->StopEmulator();
  StartEmulator(kChangedPin3Image, {"--delay", delay});
  ExpectGauge(Run("Verify", 30s), kRed, 30);
  ExpectLocksOff();
  // The window still shows what was read.
  ExpectListTexts(AfterRead(Hex(kSteadyImage)), {"CB13"});
}

INSTANTIATE_TEST_SUITE_P(AnswerDelay, ProgramEndToEndDelay, ::testing::Values(0, 20),
                         [](const auto& info) { return "after" + std::to_string(info.param) + "ms"; });

TEST_F(ProgramEndToEnd, ReadWithNoEmulatorTurnsRedAndLeavesTheWindow) {
  Ending read = Run("Read");
  ExpectGauge(read, kRed, 20);
  // The presence check gives its verdict after the wake sequence and five
  // strobe time-outs, the red after the half-second wait.
  EXPECT_GT(read.ms, 6000);
  ExpectLocksOff();
  ExpectListTexts(AfterRead(Image{}), {"Joy1Type", "CB11"});
}

// While a transaction runs the window is kept from the lock keys' own key
// events; the user's typing still reaches the lists.
TEST_F(ProgramEndToEnd, ListsTakeTypingWhileAReadBlinksTheLocks) {
  const auto t0 = Clock::now();
  session_->Click("ButtonRead");
  // Past the wake sequence and the command pair (placed when the strobe wait
  // after the wake runs out), into the strobe waits for the first byte, with
  // Caps Lock off again.
  std::this_thread::sleep_for(3200ms);
  session_->TypeInto("CB11", "b");
  MemoryForm expected;
  BuildPinLists(expected);
  expected.SetItemIndex("CB11", 3);
  ExpectListTexts(expected, {"CB11"});
  EXPECT_NE(session_->Gauge("GaugeRead").color, kRed) << "the read was to be still running";
  const Ending read = session_->WaitForEnding("GaugeRead", t0, 20s);
  ASSERT_TRUE(read.ended);
  ExpectGauge(read, kRed, 20);
  EXPECT_TRUE(session_->WaitUntilIdle(10s));
  ExpectLocksOff();
}

TEST_F(ProgramEndToEnd, WriteWithNoEmulatorTurnsRed) {
  Ending write = Run("Write");
  ExpectGauge(write, kRed, 20);
  EXPECT_GT(write.ms, 2500);  // the wake sequence, the command's time-out, the wait
  ExpectLocksOff();
}

TEST_F(ProgramEndToEnd, EmulatorStoppingInTheMiddleOfARead) {
  StartEmulator(kSteadyImage, {"--stop-after", "30"});
  Ending read = Run("Read");
  ASSERT_TRUE(read.look.color);
  EXPECT_EQ(*read.look.color, kRed);
  EXPECT_GT(read.look.progress, 20);
  EXPECT_LT(read.look.progress, 100);
  EXPECT_EQ(session_->emulator().Wait(2s), 0) << "the emulator ends by itself after its pairs";
  ExpectLocksOff();
}

TEST_F(ProgramEndToEnd, EmulatorStoppingInTheMiddleOfAWriteKeepsItsImage) {
  StartEmulator(kSteadyImage, {"--stop-after", "40"});
  session_->TypeInto("Joy1Type", "Multi");
  Ending write = Run("Write");
  ASSERT_TRUE(write.look.color);
  EXPECT_EQ(*write.look.color, kRed);
  EXPECT_LT(write.look.progress, 100);
  EXPECT_EQ(session_->emulator().Wait(2s), 0);
  ExpectLocksOff();
  ASSERT_TRUE(Stored());
  EXPECT_EQ(ImageToHex(*Stored()), kSteadyImage) << "a write cut short must not be stored";
}

// Another program of ours on the same display: the test itself, running the
// same transactions through its own X11 backend.
using OtherProgram = X11Host;

// Two programs on one display share the lock keys: a transfer started while
// another runs is refused at once, and the one that runs is not disturbed.
TEST_F(ProgramEndToEnd, ASecondProgramsTransferIsRefusedWhileTheFirstRuns) {
  const MemoryForm expected = PrepareASlowWriteOfMultiplatform();
  OtherProgram other(session_->server().display());
  ASSERT_TRUE(other.link);

  const auto t0 = Clock::now();
  session_->Click("ButtonWrite");
  ASSERT_TRUE(session_->WaitUntilBusy(10s)) << "the Write did not start";
  const auto refused_at = Clock::now();
  ReadOnGauge(other.form, *other.link);
  // At once: a transfer that went ahead would take the wake-up's 1.6 s.
  EXPECT_LT(MsBetween(refused_at, Clock::now()), 1000) << "a refused transfer ends at once";
  EXPECT_EQ(other.form.log.back(), "ERROR !!! Another transfer is running.");
  EXPECT_EQ(other.form.gauges["GaugeRead"].color, kRed);
  EXPECT_EQ(other.form.gauges["GaugeRead"].progress, 0);

  ASSERT_NO_FATAL_FAILURE(ExpectTheWriteStored(t0, expected));

  // The keys were given back: the other program's next Read runs and gets
  // what the first one wrote.
  ReadOnGauge(other.form, *other.link);
  EXPECT_EQ(other.form.log.back(), "END.");
  EXPECT_EQ(ImageToHex(test::ImageOfWindow(other.form)), ImageToHex(test::ImageOfWindow(expected)));
}

// The same with two windows of the real program on one display: a Write in
// the first, a Read in the second once the first has begun. The second
// never starts (its gauge never fills), the first ends green with its image
// stored, and the locks end off.
TEST_F(ProgramEndToEnd, TwoProgramsOnOneDisplayTheSecondIsRefusedTheFirstWritesRight) {
  const MemoryForm expected = PrepareASlowWriteOfMultiplatform();
  const Point first = session_->origin();
  const Point second_at{first.x + 530, first.y};
  Child second;
  std::string error;
  ASSERT_TRUE(session_->StartSecondProgram(second, second_at, error)) << error;

  const auto t0 = Clock::now();
  session_->Click("ButtonWrite");
  ASSERT_TRUE(session_->WaitUntilBusy(10s)) << "the Write did not start";
  session_->driver().Click(session_->ControlCentreAt(second_at, "ButtonRead"));
  // A Read that started would fill its gauge past its left edge within a
  // second (5 % after half a second).
  const Point second_gauge = session_->ControlCentreAt(second_at, "GaugeRead");
  const Point probe{second_gauge.x - 409 / 2 + 3, second_gauge.y};
  bool second_started = false;
  const auto end = Clock::now() + 1500ms;
  while (Clock::now() < end) {
    const Rgb c = session_->driver().Pixel(probe);
    second_started |= c == kNavy || c == kGreen;
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_FALSE(second_started) << "the second program's Read must be refused";

  ASSERT_NO_FATAL_FAILURE(ExpectTheWriteStored(t0, expected));
  EXPECT_TRUE(second.running()) << "the refused program goes on";
}

TEST_F(ProgramEndToEnd, AReadIsRefusedWithoutAKeyPressWhileAnotherProgramConverses) {
  StartEmulator(kSteadyImage);
  OtherProgram other(session_->server().display());
  ASSERT_TRUE(other.keys);
  ASSERT_TRUE(other.keys->BeginConversation());
  const std::string log_before = session_->EmulatorLog();
  session_->Click("ButtonRead");
  // The wake-up would light Caps Lock after half a second: nothing lights.
  const auto end = Clock::now() + 1500ms;
  while (Clock::now() < end) {
    EXPECT_EQ(session_->driver().ReadLocks(), Locks{});
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_NEAR(session_->Gauge("GaugeRead").progress, 0, 1);
  EXPECT_EQ(session_->EmulatorLog(), log_before) << "the emulator saw nothing";
  other.keys->EndConversation();
  ExpectGauge(Run("Read"), kGreen, 100);
}

// SIGINT, SIGTERM or SIGHUP, between transactions or during one (at the
// wake-up or in the middle of the pairs): the program ends within moments,
// with every lock off, no key held, its binding of Scroll Lock undone and a
// change that the user made to the modifier map meanwhile still there; a
// Write cut short stores nothing.
struct SignalCase {
  int signal;
  const char* transaction;  // nullptr: between transactions
  int after_ms;             // from the click to the signal
};

void PrintTo(const SignalCase& c, std::ostream* os) {
  *os << "signal " << c.signal << " " << (c.transaction ? c.transaction : "idle") << " " << c.after_ms;
}

class ProgramSignals : public ProgramEndToEnd, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(ProgramSignals, EndTheProgramWithTheLocksOffAndTheKeymapAsTheUserLeftIt) {
  const SignalCase c = GetParam();
  StartEmulator(kSteadyImage, {"--delay", "20"});
  auto peer = x11test::X11Peer::Connect(session_->server().display());
  ASSERT_TRUE(peer);
  ASSERT_NE(peer->ModifiersOfKey(Lock::Scroll), 0u) << "the program binds Scroll Lock on Xvfb";
  // The user's own change while the program runs: F12 onto mod5.
  const unsigned char f12 = peer->KeycodeOfKeysym(XK_F12);
  ASSERT_TRUE(peer->AddToModifier(f12, 7));
  if (c.transaction != nullptr) {
    if (std::string(c.transaction) == "Write") session_->TypeInto("Joy1Type", "Multi");
    session_->Click(std::string("Button") + c.transaction);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(c.after_ms));
  const auto sent = Clock::now();
  ASSERT_EQ(::kill(session_->program().pid(), c.signal), 0);
  const std::optional<int> status = session_->program().Wait(5s);
  ASSERT_TRUE(status) << "the program did not end";
  EXPECT_EQ(*status, 128 + c.signal);
  EXPECT_LT(MsBetween(sent, Clock::now()), 1500) << "it ends at the next pump, after the ending's wait";
  ExpectLocksOff();
  // The emulator binds Scroll Lock again once the program has unbound it;
  // once it too is gone, the map is as the user left it.
  session_->StopEmulator();
  EXPECT_EQ(peer->ModifiersOfKey(Lock::Scroll), 0u) << "the program's binding is undone";
  EXPECT_EQ(peer->ModifierRows()[7].count(f12), 1u) << "the user's change must survive";
  ASSERT_TRUE(Stored());
  EXPECT_EQ(ImageToHex(*Stored()), kSteadyImage) << "a Write cut short stores nothing";
}

INSTANTIATE_TEST_SUITE_P(
    Signals, ProgramSignals,
    ::testing::Values(SignalCase{SIGTERM, nullptr, 300}, SignalCase{SIGINT, nullptr, 300},
                      SignalCase{SIGHUP, nullptr, 300}, SignalCase{SIGTERM, "Read", 800},
                      SignalCase{SIGINT, "Read", 2400}, SignalCase{SIGHUP, "Read", 2400},
                      SignalCase{SIGTERM, "Write", 2400}, SignalCase{SIGINT, "Write", 800},
                      SignalCase{SIGHUP, "Write", 2400}),
    [](const ::testing::TestParamInfo<SignalCase>& info) {
      const int s = info.param.signal;
      return std::string(s == SIGINT ? "Sigint" : s == SIGTERM ? "Sigterm" : "Sighup") +
             (info.param.transaction ? info.param.transaction : "Idle") +
             (info.param.after_ms < 1000 ? "AtTheWakeUp" : "MidTransfer");
    });

// The emulator may come first: then it binds Scroll Lock, and when it ends
// the program, which found the key bound, must take the binding over rather
// than lose its strobe and call a write to nobody a success.
TEST(ProgramAfterEmulator, KeepsItsStrobeWhenTheEmulatorThatBoundItEnds) {
  std::string name = "varnix-e2e-" + std::to_string(::getpid()) + "-after-emulator";
  const auto dir = std::filesystem::temp_directory_path() / name;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  {
    ProgramSession session(VARNIX_PROGRAM_PATH, VARNIX_EMULATOR_PATH, dir);
    std::string error;
    ASSERT_TRUE(session.StartServer(error)) << error;
    ASSERT_TRUE(session.StartEmulator({"--image", kSteadyImage}, error)) << error;
    ASSERT_TRUE(session.StartProgram(error)) << error;

    Ending read = session.RunTransaction("ButtonRead", "GaugeRead", 20s);
    ASSERT_TRUE(read.ended) << session.Output();
    ASSERT_TRUE(read.look.color);
    EXPECT_EQ(*read.look.color, kGreen);
    EXPECT_TRUE(session.WaitUntilIdle(10s));

    session.StopEmulator();
    Ending write = session.RunTransaction("ButtonWrite", "GaugeWrite", 20s);
    ASSERT_TRUE(write.ended) << "a Write to no adapter must end red within seconds";
    ASSERT_TRUE(write.look.color);
    EXPECT_EQ(*write.look.color, kRed) << session.Output();
    EXPECT_TRUE(session.WaitUntilIdle(10s));
    EXPECT_EQ(session.driver().ReadLocks(), Locks{});
    EXPECT_FALSE(session.driver().AnyLockKeyDown());
  }
  if (std::getenv("VARNIX_E2E_KEEP") == nullptr) std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace varnix::e2e
