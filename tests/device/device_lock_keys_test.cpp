// The device backend on the simulated kernel, the emulated adapter behind a
// simulated input device, on the virtual clock: every transaction and ending
// through the real backend, the search among several devices, the grab and
// its release, the desktop's LEDs restored, a device that goes away, and an
// LED change made by the desktop during a conversation.
#include <gtest/gtest.h>
#include <algorithm>
#include <linux/input.h>
#include <thread>

#include "config/port_settings.h"
#include "link/device/device_lock_keys.h"
#include "link/device/device_search.h"
#include "sim/kernel/adapter_device.h"
#include "sim/kernel/simulated_input.h"
#include "support/adapter_rig.h"
#include "support/adapter_variants.h"
#include "support/window_image.h"
#include "form/form_gauge.h"
#include "form/memory_form.h"
#include "transfer/transactions.h"

namespace varnix {
namespace {

using test::MakeImage;

const Image kImage = MakeImage({0x83, 5, 7, 0x2C, 0xE7, 0, 4, 1, 0x02, 30, 0, 0, 9, 8, 1, 0});

SimDeviceModel Keyboard(const char* node) {
  SimDeviceModel model;
  model.node = node;
  model.name = "Some USB keyboard";
  model.vendor = 0x046d;
  model.product = 0xc31c;
  return model;
}

// Runs a user action once, at the first pump at which its condition holds.
class UserAtPump : public SimInputPeer {
 public:
  std::function<bool()> when;
  std::function<void()> act;
  void OnLeds(SimulatedInput&, const LockState&, std::uint32_t) override {}
  void OnTime(SimulatedInput&, std::uint32_t) override {
    if (when && when()) {
      when = nullptr;
      act();
    }
  }
  std::optional<std::uint32_t> NextDeadline() const override { return std::nullopt; }
};

struct DeviceRig {
  explicit DeviceRig(AdapterConfig config = {}, std::string named = "") : adapter(config), keys(input, named) {
    BuildPinLists(form);
  }
  int PlugAdapter(SimDeviceModel model = {}) { return adapter.Plug(input, model); }
  // A pump peer on its own device-less slot: a keyboard with no one behind it.
  void When(std::function<bool()> cond, std::function<void()> act) {
    user.when = std::move(cond);
    user.act = std::move(act);
    SimDeviceModel model;
    model.node = "event99";
    model.lock_leds = false;  // a mouse: never a candidate
    input.AddDevice(model, &user);
  }

  SimulatedInput input;
  SimAdapterDevice adapter;
  DeviceLockKeys keys;
  MemoryForm form;
  Link link{keys, input, form};
  UserAtPump user;
};

int ReadByte(const MemoryForm& f, std::size_t i) { return std::stoi(f.log.at(i + 1).substr(5), nullptr, 16); }

TEST(DeviceBackend, ReadWriteVerifyThroughOneDeviceGrabbedOnlyWhileTheyRun) {
  DeviceRig rig({.image = kImage});
  SimDeviceModel model;
  model.leds = {.num = true};  // the desktop's Num Lock is on
  const int dev = rig.PlugAdapter(model);

  ReadOnGauge(rig.form, rig.link);
  EXPECT_EQ(rig.form.log.back(), "END.");
  EXPECT_EQ(rig.form.gauges["GaugeRead"].color, kGreen);
  for (std::size_t i = 0; i < 16; ++i) EXPECT_EQ(ReadByte(rig.form, i), kImage[i]) << i;
  EXPECT_EQ(rig.keys.adapter_path(), "/dev/input/event3");
  // Let go and closed between transactions, the desktop's LEDs shown again.
  EXPECT_FALSE(rig.input.grabbed(dev));
  EXPECT_EQ(rig.input.open_descriptors(dev), 0u);
  EXPECT_EQ(rig.input.leds(dev), (LockState{.num = true}));
  EXPECT_EQ(rig.input.grabs_taken(dev), 1u);
  // During the transaction every LED state the link made went to the device,
  // the wake sequence among them; it ended with all off before the release
  // (which reaches the device once the kernel's work queue has run).
  rig.input.Pump();
  const auto& h = rig.input.led_history(dev);
  ASSERT_GE(h.size(), 3u);
  EXPECT_EQ(h[h.size() - 2], LockState{});
  EXPECT_FALSE(rig.keys.Disturbed());

  rig.form.log = {"Memo1"};
  WriteOnGauge(rig.form, rig.link);
  EXPECT_EQ(rig.form.log.back(), "END.");
  EXPECT_EQ(rig.adapter.adapter().writes_completed(), 1u);
  EXPECT_EQ(rig.adapter.adapter().image(), kImage);

  VerifyOnGauge(rig.form, rig.link);
  EXPECT_EQ(rig.form.log.back(), "END.");
  EXPECT_EQ(rig.form.gauges["GaugeVerify"].color, kGreen);
  EXPECT_EQ(rig.input.grabs_taken(dev), 3u);
  EXPECT_FALSE(rig.input.grabbed(dev));
  EXPECT_EQ(rig.input.leds(dev), (LockState{.num = true}));
}

// Every adapter the hand-shake allows, alone and mixed, through the device
// backend: each transaction green with the right data, the device's LEDs all
// off before they are given back, and no strobe after the last one the
// transfer has. An adapter that acknowledges that last strobe, inside the
// backend's hold of it or after, ends nothing and turns no switch-off of the
// backend's into a new strobe.
TEST(DeviceBackend, EveryTransactionIsRightWithEachAdapterTheHandshakeAllows) {
  const Image image = MakeImage({0x83, 5, 7, 0x2C, 0xE7, 0, 4, 1, 0x02, 30, 0, 0, 9, 8, 1, 0});
  for (const test::AdapterVariant& v : test::AdapterVariants()) {
    for (test::Kind kind : {test::Kind::Read, test::Kind::Write, test::Kind::Verify}) {
      SCOPED_TRACE(v.name + (kind == test::Kind::Read    ? ", Read"
                             : kind == test::Kind::Write ? ", Write"
                                                         : ", Verify"));
      AdapterConfig config = v.config;
      config.image = kind == test::Kind::Write ? kImage : image;
      DeviceRig rig(config);
      const int dev = rig.PlugAdapter();
      if (kind != test::Kind::Read) test::SetWindowTo(rig.form, image);
      const TransferResult result = kind == test::Kind::Read    ? ReadOnGauge(rig.form, rig.link)
                                    : kind == test::Kind::Write ? WriteOnGauge(rig.form, rig.link)
                                                                : VerifyOnGauge(rig.form, rig.link);
      EXPECT_EQ(result.ending, TransferEnding::Done) << result.line;
      EXPECT_EQ(result.image, image);
      if (kind == test::Kind::Write) {
        EXPECT_EQ(rig.adapter.adapter().image(), image);
      }
      EXPECT_EQ(test::ImageOfWindow(rig.form), image);
      for (int i = 0; i < 1000; ++i) rig.input.Pump();  // whatever the adapter still does
      EXPECT_FALSE(rig.input.grabbed(dev));
      EXPECT_EQ(rig.input.leds(dev), LockState{});
      const auto& h = rig.input.led_history(dev);
      int raises = 0;
      for (std::size_t i = 1; i < h.size(); ++i) raises += !h[i - 1].scroll && h[i].scroll ? 1 : 0;
      EXPECT_EQ(raises, kind == test::Kind::Write ? 67 : 66);
    }
  }
}

// A pair's data and its strobe reach the device as one LED frame (one write,
// one output report of a USB keyboard), in the order Num, Caps, Scroll Lock,
// each LED write made by the backend's LED write thread while the caller
// waits; and the hold of a strobe edge is a wait like any other, pumping the
// window.
TEST(DeviceBackend, APairAndItsStrobeGoAsOneFrameAndTheHoldPumps) {
  struct Recording : SimulatedInput {
    long Write(int fd, const void* buffer, std::size_t size) override {
      std::vector<std::uint16_t> leds;
      const auto* e = static_cast<const input_event*>(buffer);
      for (std::size_t i = 0; i < size / sizeof(input_event); ++i)
        if (e[i].type == EV_LED) leds.push_back(e[i].code);
      if (!leds.empty()) {
        frames.push_back(leds);
        writers.push_back(std::this_thread::get_id());
      }
      return SimulatedInput::Write(fd, buffer, size);
    }
    std::vector<std::vector<std::uint16_t>> frames;  // the LEDs of each write, in order
    std::vector<std::thread::id> writers;             // the thread that made each
  } input;
  struct CountingPump : EventPump {
    explicit CountingPump(SimulatedInput& in) : input(in) {}
    void Pump() override {
      ++pumps;
      input.Pump();
    }
    SimulatedInput& input;
    unsigned pumps = 0;
  } pump(input);
  SimAdapterDevice adapter({.image = kImage});
  adapter.Plug(input);
  DeviceLockKeys keys(input, "");
  MemoryForm form;
  BuildPinLists(form);
  test::SetWindowTo(form, kImage);
  Link link{keys, pump, form};
  ASSERT_EQ(WriteOnGauge(form, link).ending, TransferEnding::Done);
  unsigned strobes = 0, data_alone = 0;
  for (const auto& leds : input.frames) {
    EXPECT_TRUE(std::is_sorted(leds.begin(), leds.end()));  // LED_NUML, LED_CAPSL, LED_SCROLLL
    const bool scroll = std::find(leds.begin(), leds.end(), LED_SCROLLL) != leds.end();
    strobes += scroll ? 1 : 0;
    data_alone += scroll ? 0 : 1;
  }
  EXPECT_EQ(data_alone, 2u);  // the wake-up's Caps Lock and Num Lock, each a step of its own
  EXPECT_GE(strobes, 2u * 67u);  // each raise (with its pair) and each clear
  // Every LED write made by one thread, not the caller's; the caller saw
  // each done (the transaction's checks of what the device shows hold).
  ASSERT_FALSE(input.writers.empty());
  EXPECT_NE(input.writers.front(), std::this_thread::get_id());
  EXPECT_EQ(std::count(input.writers.begin(), input.writers.end(), input.writers.front()),
            static_cast<std::ptrdiff_t>(input.writers.size()));

  // The release holds the closing pair's strobe 20 ms, pumping meanwhile.
  ASSERT_TRUE(keys.BeginConversation());
  const LockState state = keys.ReadState();
  SetLock(link, state, Lock::Scroll, true);
  const unsigned before = pump.pumps;
  const std::uint32_t raised = input.NowMs();
  SetLock(link, keys.ReadState(), Lock::Scroll, false);
  EXPECT_GE(input.NowMs() - raised, 20u);
  EXPECT_GE(pump.pumps - before, 2u);
  keys.EndConversation();
}

TEST(DeviceBackend, WaitsSleepOnTheDevicesInsteadOfSpinning) {
  // Pumps take no time here: only waits that sleep move the clock, so a
  // wait that returns at once without sleeping never ends (the test then
  // runs into its time-out).
  DeviceRig rig({.image = kImage, .answer_delay_ms = 20});
  rig.input.SetMsPerPump(0);
  rig.PlugAdapter();
  ReadOnGauge(rig.form, rig.link);
  EXPECT_EQ(rig.form.log.back(), "END.");
  EXPECT_GT(rig.input.sleeping_polls(), 100u);
  EXPECT_LT(rig.input.NowMs(), 4000u);  // 1.6 s of wake-up, 64 pairs of 20 ms, the ending's wait
}

TEST(DeviceBackend, AmongSeveralCandidatesTheFirstToAnswerIsKeptAndTheOthersLetGo) {
  DeviceRig rig({.image = kImage});
  const int kb1 = rig.input.AddDevice(Keyboard("event1"));
  const int adapter = rig.PlugAdapter();
  const int kb2 = rig.input.AddDevice(Keyboard("event10"));
  bool others_let_go_early = false;
  rig.When([&] { return rig.form.Progress("GaugeRead") == 25; },
           [&] {
             others_let_go_early = !rig.input.grabbed(kb1) && !rig.input.grabbed(kb2) && rig.input.grabbed(adapter);
           });

  ReadOnGauge(rig.form, rig.link);
  EXPECT_EQ(rig.form.log.back(), "END.");
  EXPECT_TRUE(others_let_go_early);
  EXPECT_EQ(rig.keys.adapter_path(), "/dev/input/event3");
  for (int kb : {kb1, kb2}) {
    EXPECT_EQ(rig.input.open_descriptors(kb), 0u);  // closed at the end
    EXPECT_EQ(rig.input.grabs_taken(kb), 1u);
    EXPECT_EQ(rig.input.leds(kb), LockState{});  // the desktop's, written back
    EXPECT_LE(rig.input.led_history(kb).size(), 10u);  // the wake sequence's steps at most
  }
  // The device found is kept: the next transaction opens it alone.
  VerifyOnGauge(rig.form, rig.link);
  EXPECT_EQ(rig.form.gauges["GaugeVerify"].color, kGreen);
  EXPECT_EQ(rig.input.grabs_taken(kb1), 1u);
  EXPECT_EQ(rig.input.grabs_taken(adapter), 2u);
}

TEST(DeviceBackend, WithNoDeviceATransactionEndsNotConnected) {
  struct Case {
    const char* what;
    std::function<void(DeviceRig&)> setup;
  };
  const Case cases[] = {
      {"no /dev/input", [](DeviceRig& r) { r.input.SetInputDirectory(false); }},
      {"only devices without lock lights", [](DeviceRig& r) {
         SimDeviceModel mouse;
         mouse.lock_leds = false;
         r.input.AddDevice(mouse);
       }},
      {"the adapter's node not permitted", [](DeviceRig& r) {
         SimDeviceModel model;
         model.permitted = false;
         r.PlugAdapter(model);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DeviceRig rig({.image = kImage});
    c.setup(rig);
    ReadOnGauge(rig.form, rig.link);
    EXPECT_EQ(rig.form.log.back(), "ERROR !!! VARNIX not connected.");
    EXPECT_EQ(rig.form.gauges["GaugeRead"].progress, 20);
    EXPECT_EQ(rig.form.gauges["GaugeRead"].color, kRed);
    EXPECT_EQ(rig.keys.devices_open(), 0u);
  }
}

TEST(DeviceSearch, TellsTheDevicesFoundFromThoseRefusedAndThoseThatAreNoKeyboard) {
  SimulatedInput input;
  input.AddDevice(Keyboard("event1"));
  SimDeviceModel mouse = Keyboard("event2");
  mouse.lock_leds = false;
  input.AddDevice(mouse);
  SimDeviceModel adapter;
  adapter.permitted = false;
  input.AddDevice(adapter);

  DeviceSearch s = FindLockDevices(input, "");
  ASSERT_EQ(s.found.size(), 1u);
  EXPECT_EQ(s.found[0].info.path, "/dev/input/event1");
  EXPECT_EQ(s.found[0].info.name, "Some USB keyboard");
  EXPECT_EQ(IdsOf(s.found[0].info), "046d:c31c");
  ASSERT_EQ(s.denied.size(), 1u);  // the mouse is not named, though refused or not
  EXPECT_EQ(s.denied[0].info.path, "/dev/input/event3");
  EXPECT_EQ(s.denied[0].info.name, "VARNIX adapter");  // from sysfs
  EXPECT_EQ(IdsOf(s.denied[0].info), "1209:5a6e");
  EXPECT_EQ(s.denied[0].error, EACCES);
  for (OpenDevice& d : s.found) input.Close(d.fd);

  DeviceSearch named = FindLockDevices(input, "/dev/input/event2");
  EXPECT_TRUE(named.found.empty());
  EXPECT_NE(named.problem.find("no Num, Caps and Scroll Lock"), std::string::npos);
  DeviceSearch missing = FindLockDevices(input, "/dev/input/event7");
  EXPECT_NE(missing.problem.find("No such file"), std::string::npos);
}

// Also as root, with a plain keyboard beside the adapter that is free: a
// transfer on it alone would end "not connected", and its LEDs given back
// would reach the other transfer's adapter.
TEST(DeviceBackend, AGrabHeldByAnotherProgramEndsAtOnceAsAnotherTransfer) {
  for (const bool keyboard_beside : {false, true}) {
    SCOPED_TRACE(keyboard_beside ? "a free keyboard beside" : "the adapter alone");
    DeviceRig rig({.image = kImage});
    const int kb = keyboard_beside ? rig.input.AddDevice(Keyboard("event1")) : -1;
    const int dev = rig.PlugAdapter();
    rig.input.SetForeignGrab(dev, true);
    ReadOnGauge(rig.form, rig.link);
    EXPECT_EQ(rig.form.log.back(), "ERROR !!! Another transfer is running.");
    EXPECT_EQ(rig.form.gauges["GaugeRead"].history, (std::vector<std::pair<int, Rgb>>{{0, kNavy}, {0, kRed}}));
    EXPECT_EQ(rig.input.led_history(dev).size(), 1u);  // nothing written
    EXPECT_EQ(rig.input.open_descriptors(dev), 0u);
    if (keyboard_beside) {
      EXPECT_FALSE(rig.input.grabbed(kb));
      EXPECT_EQ(rig.input.open_descriptors(kb), 0u);
    }
  }
}

TEST(DeviceBackend, ADeviceUnpluggedMidTransactionEndsItAsLostAndIsFoundAgainLater) {
  DeviceRig rig({.image = kImage});
  const int dev = rig.PlugAdapter();
  rig.When([&] { return rig.form.Progress("GaugeRead") == 50; }, [&] { rig.input.Unplug(dev); });
  ReadOnGauge(rig.form, rig.link);
  EXPECT_EQ(rig.form.log.back(), "ERROR !!! Device lost: read from /dev/input/event3: No such device.");
  EXPECT_EQ(rig.form.gauges["GaugeRead"].color, kRed);
  EXPECT_TRUE(rig.keys.device_lost());
  EXPECT_TRUE(rig.keys.adapter_path().empty());  // to be looked for again

  // Plugged in again (a new node): the next transaction finds it.
  SimAdapterDevice again({.image = kImage});
  SimDeviceModel model;
  model.node = "event4";
  again.Plug(rig.input, model);
  rig.form.log = {"Memo1"};
  ReadOnGauge(rig.form, rig.link);
  EXPECT_EQ(rig.form.log.back(), "END.");
  EXPECT_EQ(rig.keys.adapter_path(), "/dev/input/event4");

  // Unplugged between transactions and plugged in at yet another node.
  rig.input.Unplug(again.device());
  SimAdapterDevice third({.image = kImage});
  model.node = "event5";
  third.Plug(rig.input, model);
  rig.form.log = {"Memo1"};
  ReadOnGauge(rig.form, rig.link);
  EXPECT_EQ(rig.form.log.back(), "END.");
  EXPECT_EQ(rig.keys.adapter_path(), "/dev/input/event5");
}

// The ending's own steps on the adapter's device, its LEDs given back as the
// desktop had them and its grab ended, fail as any other call does: the
// transfer that had run green ends red with what failed, and the next one
// starts afresh.
TEST(DeviceBackend, AFailureInGivingTheDeviceBackEndsTheTransferRed) {
  using Call = SimFault::Call;
  struct Case {
    const char* what;
    SimFault fault;
    const char* line;
  };
  const Case cases[] = {
      {"the LEDs' write-back fails", {Call::Write, EIO},
       "ERROR !!! Device error: write to /dev/input/event3: Input/output error."},
      {"the ungrab fails", {Call::Ungrab, EIO}, "ERROR !!! Device error: ungrab of /dev/input/event3: Input/output error."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DeviceRig rig({.image = kImage});
    SimDeviceModel model;
    model.leds = {.num = true};  // given back at the ending
    const int dev = rig.PlugAdapter(model);
    rig.When([&] { return rig.form.Progress("GaugeRead") == 100; }, [&] { rig.input.InjectFault(dev, c.fault); });
    const TransferResult result = ReadOnGauge(rig.form, rig.link);
    EXPECT_EQ(result.ending, TransferEnding::DeviceError);
    EXPECT_EQ(result.line, c.line);
    EXPECT_EQ(rig.form.log.back(), c.line);
    EXPECT_EQ(rig.form.gauges["GaugeRead"].color, kRed);
    EXPECT_EQ(ReadOnGauge(rig.form, rig.link).ending, TransferEnding::Done);
  }
}

// Under a display server the LEDs go back once more after the last grab has
// ended, over the console's locks that the kernel showed then (Caps Lock
// here, the desktop's all off): the adapter's write that fails is the
// transfer's failure, red, while a keyboard beside it that fails is left
// showing the console's locks without a word, the transfer green.
TEST(DeviceBackend, TheAdaptersWriteBackAfterTheLastUngrabFailsRedAnotherKeyboardsQuietly) {
  struct Case {
    const char* what;
    bool on_the_adapter;
    const char* line;
  };
  const Case cases[] = {
      {"the adapter's write-back fails", true, "ERROR !!! Device error: write to /dev/input/event3: Input/output error."},
      {"the other keyboard's write-back fails", false, "END."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DeviceRig rig({.image = kImage});
    rig.keys.SetDisplayServerKeepsLeds(true);
    rig.input.SetConsoleLocks({.caps = true});
    const int adapter = rig.PlugAdapter();
    const int keyboard = rig.input.AddDevice(Keyboard("event1"));
    for (const int dev : {adapter, keyboard}) rig.input.DesktopWritesLeds(dev, {});
    const int failing = c.on_the_adapter ? adapter : keyboard;
    rig.When([&] { return rig.form.Progress("GaugeRead") == 100; },
             [&] { rig.input.InjectFault(failing, {SimFault::Call::Write, EIO}); });
    ReadOnGauge(rig.form, rig.link);
    EXPECT_EQ(rig.form.log.back(), c.line);
    EXPECT_EQ(rig.form.gauges["GaugeRead"].color, c.on_the_adapter ? kRed : kGreen);
    rig.input.Pump();
    EXPECT_FALSE(rig.input.grabbed(adapter));
    EXPECT_FALSE(rig.input.grabbed(keyboard));
    // The failed write-back was the one after the ungrab: that keyboard
    // shows the console's locks, the other the desktop's.
    EXPECT_EQ(rig.input.leds(failing), (LockState{.caps = true}));
    EXPECT_EQ(rig.input.leds(c.on_the_adapter ? keyboard : adapter), LockState{});
  }
}

// Every failed or short device call ends the transfer red where it stood,
// with what failed, and the device's LEDs go back as the desktop had them
// wherever the device still takes writes; the next transfer starts afresh.
TEST(DeviceBackend, AFailedOrShortDeviceCallEndsTheTransferWithWhatFailed) {
  using Call = SimFault::Call;
  constexpr int kBeforeTheStart = -1;
  struct Case {
    const char* what;
    bool write;     // a Write, else a Read
    int at;         // the gauge's progress when the fault comes in
    SimFault fault;
    bool unplug;    // instead of the fault
    const char* line;
    bool leds_back;  // the device still takes writes
  };
  const Case cases[] = {
      {"a read fails in the middle of a Read", false, 50, {Call::Read, EIO}, false,
       "ERROR !!! Device error: read from /dev/input/event3: Input/output error.", true},
      {"every read fails from the wake-up on", false, 5, {Call::Read, EIO, -1}, false,
       "ERROR !!! Device error: read from /dev/input/event3: Input/output error.", true},
      {"the device goes away in the middle of a Read", false, 50, {}, true,
       "ERROR !!! Device lost: read from /dev/input/event3: No such device.", false},
      {"an LED write fails in the middle of a Write", true, 50, {Call::Write, EIO}, false,
       "ERROR !!! Device error: write to /dev/input/event3: Input/output error.", true},
      {"a short LED write: the LED taken, not its report", true, 50, {Call::Write, 0, 1, 1}, false,
       "ERROR !!! Device error: write to /dev/input/event3: 1 of 2 events written.", true},
      {"a short LED write: nothing taken", true, 50, {Call::Write, 0, 1, 0}, false,
       "ERROR !!! Device error: write to /dev/input/event3: 0 of 2 events written.", true},
      {"every LED write fails from the middle of a Write on", true, 50, {Call::Write, EIO, -1}, false,
       "ERROR !!! Device error: write to /dev/input/event3: Input/output error.", false},
      {"EVIOCGLED fails as the transfer starts", false, kBeforeTheStart, {Call::GetLeds, EIO}, false,
       "ERROR !!! Device error: EVIOCGLED on /dev/input/event3: Input/output error.", true},
      {"the grab fails as the transfer starts", true, kBeforeTheStart, {Call::Grab, EIO}, false,
       "ERROR !!! Device error: grab of /dev/input/event3: Input/output error.", true},
  };
  const LockState found{.num = true};  // the desktop's Num Lock is on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DeviceRig rig({.image = kImage});
    SimDeviceModel model;
    model.leds = found;
    const int dev = rig.PlugAdapter(model);
    const char* gauge = c.write ? "GaugeWrite" : "GaugeRead";
    auto fault = [&] {
      if (c.unplug) rig.input.Unplug(dev);
      else rig.input.InjectFault(dev, c.fault);
    };
    if (c.at == kBeforeTheStart) fault();
    else rig.When([&] { return rig.form.Progress(gauge) == c.at; }, fault);
    if (c.write) WriteOnGauge(rig.form, rig.link);
    else ReadOnGauge(rig.form, rig.link);

    EXPECT_EQ(rig.form.log.back(), c.line);
    EXPECT_EQ(rig.form.gauges[gauge].color, kRed);
    EXPECT_EQ(rig.form.gauges[gauge].progress, std::max(c.at, 0)) << "red where it stood";
    EXPECT_EQ(rig.adapter.adapter().writes_completed(), 0u);
    if (c.unplug) continue;
    EXPECT_FALSE(rig.input.grabbed(dev));
    EXPECT_EQ(rig.input.open_descriptors(dev), 0u);
    if (c.at == kBeforeTheStart) {
      EXPECT_EQ(rig.input.led_history(dev).size(), 1u) << "nothing written";
    }
    if (c.leds_back) {
      EXPECT_EQ(rig.input.leds(dev), found);
    }

    rig.input.ClearFaults(dev);
    rig.form.log = {"Memo1"};
    ReadOnGauge(rig.form, rig.link);
    EXPECT_EQ(rig.form.log.back(), "END.") << "the next transfer starts without the failure";
    if (c.leds_back) {
      EXPECT_EQ(rig.input.leds(dev), found);
    }
  }
}

// Run as root every keyboard is a candidate: one that fails before the
// adapter is told apart may be any keyboard, and is let go quietly.
TEST(DeviceBackend, AFailingKeyboardBesideTheAdapterIsLetGoAndTheTransferGoesOn) {
  DeviceRig rig({.image = kImage});
  SimDeviceModel model = Keyboard("event1");
  model.leds = {.caps = true};
  const int kb = rig.input.AddDevice(model);
  rig.PlugAdapter();
  rig.input.InjectFault(kb, {SimFault::Call::Read, EIO, -1});
  ReadOnGauge(rig.form, rig.link);
  EXPECT_EQ(rig.form.log.back(), "END.");
  EXPECT_EQ(rig.keys.adapter_path(), "/dev/input/event3");
  EXPECT_FALSE(rig.input.grabbed(kb));
  EXPECT_EQ(rig.input.open_descriptors(kb), 0u);
  EXPECT_EQ(rig.input.leds(kb), (LockState{.caps = true}));
}

TEST(DeviceBackend, AnLedChangeItDidNotWriteMarksTheConversationDisturbed) {
  DeviceRig rig({.image = kImage});
  const int dev = rig.PlugAdapter();
  // The user presses Caps Lock on another keyboard; the desktop, following
  // its own lock state, writes the adapter's LEDs.
  rig.When([&] { return rig.form.Progress("GaugeRead") == 50; },
           [&] { rig.input.DesktopWritesLeds(dev, {.caps = true}); });
  ReadOnGauge(rig.form, rig.link);
  EXPECT_TRUE(rig.keys.Disturbed());
  EXPECT_EQ(rig.form.log.back(), "ERROR !!! Transfer disturbed.");
  EXPECT_EQ(rig.form.gauges["GaugeRead"].color, kRed);
  EXPECT_EQ(rig.form.gauges["GaugeRead"].progress, 50);  // red where it stood
  // What the desktop wants is what the device shows once let go.
  EXPECT_EQ(rig.input.leds(dev), (LockState{.caps = true}));

  ReadOnGauge(rig.form, rig.link);  // a quiet one clears it
  EXPECT_FALSE(rig.keys.Disturbed());
  EXPECT_EQ(rig.form.log.back(), "END.");
}

// After an ending that is not green the adapter may still be in the middle
// of its transfer and answer the last strobe it saw: here the desktop's
// Scroll Lock, given back at the release. Its presses must reach no one
// else: the console's locks stay as they were, and so do the adapter's LEDs.
TEST(DeviceBackend, TheAdaptersAnswerToTheLastStrobeReachesNoOneElse) {
  DeviceRig rig({.image = kImage, .answer_delay_ms = 20});
  rig.input.SetConsoleLocks({.scroll = true});
  const int dev = rig.PlugAdapter();
  rig.When([&] { return rig.form.Progress("GaugeRead") == 50; },
           [&] { rig.input.DesktopWritesLeds(dev, {.caps = true, .scroll = true}); });
  ReadOnGauge(rig.form, rig.link);
  ASSERT_EQ(rig.form.log.back(), "ERROR !!! Transfer disturbed.");
  for (int i = 0; i < 2000; ++i) rig.input.Pump();  // the adapter goes quiet
  EXPECT_EQ(rig.input.console_locks(), (LockState{.scroll = true}));
  EXPECT_EQ(rig.input.leds(dev), (LockState{.scroll = true}));

  ReadOnGauge(rig.form, rig.link);
  ASSERT_EQ(rig.form.log.back(), "END.");
  EXPECT_FALSE(rig.input.grabbed(dev));
  EXPECT_EQ(rig.input.console_locks(), (LockState{.scroll = true}));
}

// When a grab ends the kernel shows the console's locks on every keyboard.
// On the text console that is what the desktop wants; under a display
// server, which keeps the LEDs itself and never hears of it, the adapter
// and the keyboard held beside it as a candidate (let go earlier) get the
// display server's LEDs written again after the last grab's end.
TEST(DeviceBackend, OnceLetGoTheAdapterShowsTheDisplayServersLedsNotTheConsoles) {
  for (const bool display_server : {true, false}) {
    SCOPED_TRACE(display_server ? "display server" : "console");
    DeviceRig rig({.image = kImage});
    rig.keys.SetDisplayServerKeepsLeds(display_server);
    rig.input.SetConsoleLocks({.caps = true});
    const int adapter = rig.PlugAdapter();
    const int keyboard = rig.input.AddDevice(Keyboard("event1"));
    for (const int dev : {adapter, keyboard}) rig.input.DesktopWritesLeds(dev, {.num = true});
    ReadOnGauge(rig.form, rig.link);
    ASSERT_EQ(rig.form.log.back(), "END.");
    rig.input.Pump();
    EXPECT_FALSE(rig.input.grabbed(adapter));
    EXPECT_FALSE(rig.input.grabbed(keyboard));
    EXPECT_EQ(rig.input.leds(adapter), display_server ? LockState{.num = true} : LockState{.caps = true});
    EXPECT_EQ(rig.input.leds(keyboard), display_server ? LockState{.num = true} : LockState{.caps = true});
  }
}

TEST(DeviceBackend, RepeatsReleasesAndOtherKeysChangeNothing) {
  SimulatedInput input;
  const int dev = input.AddDevice(Keyboard("event1"));
  DeviceLockKeys keys(input, "");
  ASSERT_TRUE(keys.BeginConversation());
  EXPECT_EQ(keys.ReadState(), LockState{});
  input.PressKey(dev, KEY_A);
  input.PressKey(dev, KEY_CAPSLOCK);  // press and release: one toggle
  EXPECT_EQ(keys.ReadState(), (LockState{.caps = true}));
  EXPECT_EQ(input.leds(dev), (LockState{.caps = true}));  // written back, as the system does
  keys.PressAndRelease(Lock::Num, true);
  EXPECT_EQ(keys.ReadState(), (LockState{.num = true, .caps = true}));
  EXPECT_EQ(input.leds(dev), (LockState{.num = true, .caps = true}));
  EXPECT_FALSE(keys.Disturbed());  // its own LED echoes are its own
  keys.EndConversation();
  EXPECT_EQ(input.leds(dev), LockState{});
}

// The desktops of the tests' virtual machine: at a keyboard's plug-in KWin
// writes its locks to the new keyboard alone, mutter to every keyboard.
struct Desktop {
  const char* name;
  bool writes_every_keyboard_at_plug;
};
constexpr Desktop kDesktops[] = {{"KWin", false}, {"mutter", true}};

// A rig with a desktop whose Num Lock is on, the console's locks all off,
// the adapter and a plain keyboard plugged in after the desktop is up.
// held: run as root, the plain keyboard a candidate too, without the
// desktop's environment (as through sudo), the plain keyboard plugged in
// last (under KWin the adapter then shows the console's locks); else as a
// user who may open the adapter alone, under the desktop, the adapter
// plugged in last.
struct DesktopRig : DeviceRig {
  DesktopRig(const Desktop& desktop, bool held) : DesktopRig(desktop, held, !held) {}
  DesktopRig(const Desktop& desktop, bool held, bool adapter_last) : DeviceRig({.image = kImage}) {
    input.SetConsoleLocks({});
    input.SetDesktop({.writes_every_keyboard_at_plug = desktop.writes_every_keyboard_at_plug, .locks = {.num = true}});
    input.SetConsoleOpenable(held);
    keys.SetDisplayServerKeepsLeds(!held);
    SimDeviceModel model = Keyboard("event1");
    model.permitted = held;
    if (!adapter_last) adapter_device = PlugAdapter();
    Settle();
    plain = input.AddDevice(model);
    Settle();
    if (adapter_last) adapter_device = PlugAdapter();
    Settle();
  }
  // The desktop's writes after a plug-in, and the LEDs' work queue, done.
  void Settle() {
    for (int i = 0; i < 300; ++i) input.Pump();
  }
  // What the desktop now has, on the adapter and (where held) the plain keyboard.
  void ExpectTheDesktopsLocksOn(bool plain_too, const char* after) {
    SCOPED_TRACE(after);
    Settle();
    const LockState desktop = input.desktop_locks().value();
    EXPECT_EQ(input.leds(adapter_device), desktop) << "the adapter";
    if (plain_too) {
      EXPECT_EQ(input.leds(plain), desktop) << "the plain keyboard";
    }
    EXPECT_FALSE(input.grabbed(adapter_device));
    EXPECT_FALSE(input.grabbed(plain));
    EXPECT_EQ(input.open_descriptors(plain), 0u);
  }
  int adapter_device = -1;
  int plain = -1;
};

// A key pressed on the plain keyboard inside the wake sequence: on a
// keyboard held as a candidate (as root) the grab keeps it from the
// desktop, so it ends the transfer as one touched later does, and is never
// taken for the adapter's (a Caps Lock so taken spoilt the wake sequence:
// "not connected" after seven seconds); on a keyboard the program cannot
// open the desktop takes it and writes its new locks to the adapter too.
// Red with the disturbance's words, and every keyboard held shows the
// desktop's locks afterwards.
TEST(DeviceBackend, AKeyPressedDuringTheWakeSequenceEndsTheTransferDisturbed) {
  struct Case {
    bool held;
    std::uint16_t key;
    int at_progress;
  };
  for (const Desktop& desktop : kDesktops) {
    for (const Case& c : {Case{true, KEY_CAPSLOCK, 5}, Case{true, KEY_CAPSLOCK, 10}, Case{true, KEY_A, 5},
                          Case{false, KEY_CAPSLOCK, 5}, Case{false, KEY_CAPSLOCK, 10}}) {
      SCOPED_TRACE(std::string(desktop.name) + (c.held ? ", held" : ", not held") + ", key " +
                   std::to_string(c.key) + " at " + std::to_string(c.at_progress));
      DesktopRig rig(desktop, c.held);
      rig.When([&] { return rig.form.Progress("GaugeRead") == c.at_progress; },
               [&] { rig.input.PressKey(rig.plain, c.key); });
      ReadOnGauge(rig.form, rig.link);
      EXPECT_EQ(rig.form.log.back(), kLineDisturbed);
      EXPECT_EQ(rig.form.gauges["GaugeRead"].color, kRed);
      EXPECT_EQ(rig.form.gauges["GaugeRead"].progress, c.at_progress);
      const bool desktop_took_it = !c.held && c.key == KEY_CAPSLOCK;
      EXPECT_EQ(rig.input.desktop_locks(), (LockState{.num = true, .caps = desktop_took_it}));
      rig.ExpectTheDesktopsLocksOn(c.held, "the read");
    }
  }
}

// Under KWin the keyboard plugged in last alone shows its locks (Num Lock
// on), the others the console's (all off): as root the candidates differ.
// The wake sequence's release must still switch Num Lock off on the adapter
// (taken from the first candidate, which showed it off, it was never
// written, and the adapter, which never saw the sequence's first step,
// never woke: "not connected").
TEST(DeviceBackend, CandidatesThatShowDifferentLocksAllSeeTheWholeWakeSequence) {
  for (const bool adapter_last : {true, false}) {
    SCOPED_TRACE(adapter_last ? "the adapter plugged in last" : "the plain keyboard plugged in last");
    DesktopRig rig(kDesktops[0], true, adapter_last);
    ASSERT_NE(rig.input.leds(rig.adapter_device), rig.input.leds(rig.plain));
    ReadOnGauge(rig.form, rig.link);
    EXPECT_EQ(rig.form.log.back(), "END.");
    rig.ExpectTheDesktopsLocksOn(true, "the read");
  }
}

// With the desktop's Num Lock on: after every ending, green or red, the
// adapter and the plain keyboard beside it (as root: held as a candidate at
// first, then opened only to be given its LEDs back) show the desktop's
// locks, after the kernel's showing of the console's (all off) at the end
// of every grab. The red one: Caps Lock on the plain keyboard, let go by
// then, which the desktop takes and writes to every keyboard.
TEST(DeviceBackend, EveryKeyboardHeldShowsTheDesktopsLocksAfterEveryEnding) {
  for (const Desktop& desktop : kDesktops) {
    SCOPED_TRACE(desktop.name);
    DesktopRig rig(desktop, true);
    ReadOnGauge(rig.form, rig.link);
    EXPECT_EQ(rig.form.log.back(), "END.");
    rig.ExpectTheDesktopsLocksOn(true, "the read");
    WriteOnGauge(rig.form, rig.link);
    EXPECT_EQ(rig.form.log.back(), "END.");
    rig.ExpectTheDesktopsLocksOn(true, "the write");
    VerifyOnGauge(rig.form, rig.link);
    EXPECT_EQ(rig.form.log.back(), "END.");
    rig.ExpectTheDesktopsLocksOn(true, "the verify");

    DesktopRig red(desktop, true);
    red.When([&] { return red.form.Progress("GaugeRead") == 50; },
             [&] { red.input.PressKey(red.plain, KEY_CAPSLOCK); });
    ReadOnGauge(red.form, red.link);
    EXPECT_EQ(red.form.log.back(), kLineDisturbed);
    EXPECT_EQ(red.input.desktop_locks(), (LockState{.num = true, .caps = true}));
    red.ExpectTheDesktopsLocksOn(true, "the disturbed read");
  }
}

// What Debian's kernel was seen to do (tests/vm/), on the simulated kernel
// that now does it too.

// The console shows its locks on a new keyboard through LED events without
// a SYN_REPORT, which the input core hands on with the next one: inside the
// first echo of the first transfer, unless the backend flushes them at the
// grab. Whatever the console's locks, no transfer is disturbed by them, and
// the adapter shows them again afterwards.
TEST(DeviceBackend, TheConsolesLocksOnANewKeyboardDisturbNoTransfer) {
  for (const LockState console : {LockState{.num = true}, LockState{.num = true, .caps = true, .scroll = true}}) {
    DeviceRig rig({.image = kImage});
    rig.input.SetConsoleLocks(console);
    const int dev = rig.PlugAdapter();
    ReadOnGauge(rig.form, rig.link);
    EXPECT_EQ(rig.form.log.back(), "END.");
    EXPECT_FALSE(rig.keys.Disturbed());
    for (std::size_t i = 0; i < 16; ++i) EXPECT_EQ(ReadByte(rig.form, i), kImage[i]) << i;
    EXPECT_EQ(rig.input.leds(dev), console);
  }
}

// The device gets its LEDs from the kernel's work queue, as they are when it
// runs: here at the next moment the clock moves, and with pumps that take no
// time only the backend's own sleeps move it; on a starved machine the clock
// moves on while the program runs, and the work still waits until the
// program sleeps, so that a strobe held "long enough" by the clock alone can
// still reach the device as no change. Each strobe edge must reach the
// adapter all the same, the closing pair's among them, which the release of
// the locks follows at once: else the write ends done with nothing stored.
TEST(DeviceBackend, EveryStrobeEdgeReachesTheDeviceEvenWhenNothingElseTakesTime) {
  struct Machine {
    const char* what;
    std::uint32_t ms_per_pump;
    bool starved;
  };
  for (const Machine& m : {Machine{"pumps take no time", 0, false}, Machine{"starved, 10 ms a pump", 10, true}}) {
    SCOPED_TRACE(m.what);
    DeviceRig rig({.image = kImage});
    rig.input.SetMsPerPump(m.ms_per_pump);
    rig.input.SetStarved(m.starved);
    const int dev = rig.PlugAdapter();
    ReadOnGauge(rig.form, rig.link);
    ASSERT_EQ(rig.form.log.back(), "END.");
    for (std::size_t i = 0; i < 16; ++i) EXPECT_EQ(ReadByte(rig.form, i), kImage[i]) << i;
    WriteOnGauge(rig.form, rig.link);
    EXPECT_EQ(rig.form.log.back(), "END.");
    EXPECT_EQ(rig.adapter.adapter().writes_completed(), 1u);
    // Every raise the device saw came after a clear it saw.
    const auto& h = rig.input.led_history(dev);
    int raises = 0;
    for (std::size_t i = 1; i < h.size(); ++i) raises += !h[i - 1].scroll && h[i].scroll ? 1 : 0;
    EXPECT_GE(raises, 2 * 65);
  }
}

// A user's lock key on another keyboard, tapped or held (the kernel repeats
// it) while the image crosses: the backend has let that keyboard go, the
// console takes the key, and shows its new lock on the adapter only once the
// backend lets go of it: the transfer is whole and undisturbed.
TEST(DeviceBackend, ALockKeyHeldOnAnotherKeyboardLeavesTheTransferWhole) {
  for (const bool held : {false, true}) {
    SCOPED_TRACE(held ? "held" : "tapped");
    DeviceRig rig({.image = kImage, .answer_delay_ms = 5});
    rig.input.SetConsoleLocks({});
    const int kb = rig.input.AddDevice(Keyboard("event1"));
    const int dev = rig.PlugAdapter();
    rig.When([&] { return rig.form.Progress("GaugeRead") == 50; },
             [&] {
               if (held) {
                 rig.input.HoldKey(kb, KEY_CAPSLOCK);
               } else {
                 rig.input.PressKey(kb, KEY_CAPSLOCK);
               }
             });
    ReadOnGauge(rig.form, rig.link);
    if (held) rig.input.ReleaseKey(kb, KEY_CAPSLOCK);
    EXPECT_EQ(rig.form.log.back(), "END.");
    EXPECT_FALSE(rig.keys.Disturbed());
    for (std::size_t i = 0; i < 16; ++i) EXPECT_EQ(ReadByte(rig.form, i), kImage[i]) << i;
    EXPECT_EQ(rig.input.leds(kb), (LockState{.caps = true}));
    EXPECT_EQ(rig.input.leds(dev), (LockState{.caps = true}));
  }
}

}  // namespace
}  // namespace varnix
