// The joystick tester on the adapter's own device: the key-code table over
// every key-table row in both directions, and the device's keys read on the
// simulated kernel, the adapter grabbed while testing, other keyboards named.
#include <gtest/gtest.h>

#include <linux/input.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <set>

#include "cli/command_line.h"
#include "cli/run_command.h"
#include "config/key_table.h"
#include "link/device/device_lock_keys.h"
#include "link/device/device_key_source.h"
#include "link/evdev/hid_key_codes.h"
#include "sim/kernel/adapter_device.h"
#include "sim/kernel/simulated_input.h"
#include "sim/pin_keys.h"
#include "support/adapter_rig.h"
#include "support/stream_text.h"

namespace varnix {
namespace {

TEST(HidKeyCodes, EveryKeyRowHasItsKernelCodeAndTheCodeGivesTheRowBack) {
  std::set<std::uint16_t> codes;
  for (int row = 2; row < kKeyCount; ++row) {
    const auto usage = static_cast<std::uint8_t>(keyconvtab[row].usage);
    const std::optional<std::uint16_t> code = KeyCodeOfUsage(usage);
    ASSERT_TRUE(code) << keyconvtab[row].name;
    codes.insert(*code);
    // The kernel gives "Europe 1" the code of "\ |": that code names the latter.
    const std::uint8_t back = usage == 0x32 ? 0x31 : usage;
    EXPECT_EQ(UsageOfKeyCode(*code), back) << keyconvtab[row].name;
  }
  EXPECT_EQ(codes.size(), 118u) << "119 keys, two of them on one code";
  EXPECT_FALSE(KeyCodeOfUsage(0));  // "not used"
  EXPECT_FALSE(KeyCodeOfUsage(1));  // the supply
  EXPECT_FALSE(KeyCodeOfUsage(0x48)) << "Pause is no row of the key table";
  EXPECT_FALSE(UsageOfKeyCode(KEY_PAUSE));
  EXPECT_FALSE(UsageOfKeyCode(BTN_LEFT));
}

TEST(HidKeyCodes, FollowTheUsageTablesAndTheKernelsNames) {
  const std::pair<std::uint8_t, std::uint16_t> known[] = {
      {0x04, KEY_A},      {0x1D, KEY_Z},          {0x1E, KEY_1},       {0x27, KEY_0},      {0x28, KEY_ENTER},
      {0x2C, KEY_SPACE},  {0x39, KEY_CAPSLOCK},   {0x45, KEY_F12},     {0x46, KEY_SYSRQ},  {0x4F, KEY_RIGHT},
      {0x52, KEY_UP},     {0x53, KEY_NUMLOCK},    {0x62, KEY_KP0},     {0x63, KEY_KPDOT},  {0x64, KEY_102ND},
      {0x65, KEY_COMPOSE}, {0x66, KEY_POWER},     {0x67, KEY_KPEQUAL}, {0x68, KEY_F13},    {0x73, KEY_F24},
      {0xE0, KEY_LEFTCTRL}, {0xE2, KEY_LEFTALT},  {0xE4, KEY_RIGHTCTRL}, {0xE7, KEY_RIGHTMETA}};
  for (const auto& [usage, code] : known) EXPECT_EQ(KeyCodeOfUsage(usage), code) << int(usage);
}

// Joy1: Up Arrow, Down Arrow, Left Arrow, Right Arrow, Space, supply, nothing;
// Joy2: a, b, c, d, Right Control, x, not used.
const Image kImage = test::MakeImage({2, 0x52, 0x51, 0x50, 0x4F, 0x2C, 1, 0, 0, 4, 5, 6, 7, 0xE4, 0x1B, 0});

struct KeyRig {
  explicit KeyRig(std::string path = "/dev/input/event3") : adapter({.image = kImage}), keys(input, path) {
    device = adapter.Plug(input);
  }
  SimulatedInput input;
  SimAdapterDevice adapter;
  DeviceKeySource keys;
  int device = -1;
};

TEST(DeviceKeySource, TheAdaptersPinsArriveAsTheirKeysWhileItIsGrabbedAndRepeatsAreNoPresses) {
  KeyRig rig;
  ASSERT_TRUE(rig.keys.Start()) << rig.keys.Failure()->what;
  EXPECT_TRUE(rig.keys.grabbed());
  EXPECT_TRUE(rig.input.grabbed(rig.device));
  EXPECT_FALSE(rig.keys.NextKey(0));

  ASSERT_TRUE(rig.adapter.HoldPin(1, 6));
  EXPECT_EQ(rig.keys.NextKey(100), (KeyEvent{0x2C, true, ""}));
  rig.input.AdvanceTo(rig.input.NowMs() + 1000);  // the kernel repeats the held key meanwhile
  ASSERT_TRUE(rig.adapter.ReleasePin(1, 6));
  EXPECT_EQ(rig.keys.NextKey(100), (KeyEvent{0x2C, false, ""}));
  ASSERT_TRUE(rig.adapter.HoldPin(2, 6));
  EXPECT_EQ(rig.keys.NextKey(100), (KeyEvent{0xE4, true, ""}));
  EXPECT_FALSE(rig.adapter.HoldPin(1, 7)) << "the supply types nothing";
  EXPECT_FALSE(rig.adapter.HoldPin(2, 9)) << "nor does a pin not used";
  EXPECT_FALSE(rig.adapter.HoldPin(1, 5));

  rig.keys.Stop();
  EXPECT_FALSE(rig.input.grabbed(rig.device));
  EXPECT_EQ(rig.input.open_descriptors(rig.device), 0u);
}

TEST(DeviceKeySource, WithoutTheAdapterKnownEveryKeyboardIsHeardUngrabbedAndNamed) {
  KeyRig rig("");
  SimDeviceModel other;
  other.node = "event7";
  other.name = "Some USB keyboard";
  const int keyboard = rig.input.AddDevice(other);
  ASSERT_TRUE(rig.keys.Start());
  EXPECT_EQ(rig.keys.devices_open(), 2u);
  EXPECT_FALSE(rig.input.grabbed(rig.device));
  rig.input.PressKey(keyboard, KEY_Q);
  EXPECT_EQ(rig.keys.NextKey(100), (KeyEvent{0x14, true, "Some USB keyboard (/dev/input/event7)"}));
  EXPECT_EQ(rig.keys.NextKey(100), (KeyEvent{0x14, false, "Some USB keyboard (/dev/input/event7)"}));
  rig.adapter.HoldPin(2, 1);
  EXPECT_EQ(rig.keys.NextKey(100), (KeyEvent{0x04, true, "VARNIX adapter (/dev/input/event3)"}));
}

TEST(DeviceKeySource, SaysWhyItCannotListen) {
  {
    KeyRig rig;
    rig.input.SetForeignGrab(rig.device, true);
    EXPECT_FALSE(rig.keys.Start());
    EXPECT_NE(rig.keys.Failure()->what.find("held by another program"), std::string::npos);
    EXPECT_EQ(rig.input.open_descriptors(rig.device), 0u);
  }
  {
    KeyRig rig("/dev/input/event9");
    EXPECT_FALSE(rig.keys.Start());
    EXPECT_EQ(rig.keys.Failure()->fault, KeysFault::DeviceLost);
  }
  {
    KeyRig rig;
    ASSERT_TRUE(rig.keys.Start());
    rig.input.Unplug(rig.device);
    EXPECT_FALSE(rig.keys.NextKey(100));
    ASSERT_TRUE(rig.keys.Failure());
    EXPECT_EQ(rig.keys.Failure()->fault, KeysFault::DeviceLost);
  }
}

}  // namespace
}  // namespace varnix

namespace varnix {
namespace {

// The joystick, at times on the virtual clock once the tester holds the
// adapter: presses and releases of the adapter's pins, then the user's Ctrl+C.
class Joystick : public SimInputPeer {
 public:
  struct Step {
    std::uint32_t after_ms;  // after the grab
    std::function<void()> act;
  };
  Joystick(SimulatedInput& input, int adapter, std::vector<Step> steps)
      : input_(input), adapter_(adapter), steps_(std::move(steps)) {}
  void OnLeds(SimulatedInput&, const LockState&, std::uint32_t) override {}
  void OnTime(SimulatedInput&, std::uint32_t now) override {
    // The tester's grab, not a transfer's: the Read has ended by then.
    if (!grabbed_at_ && input_.grabbed(adapter_) && input_.grabs_taken(adapter_) == 2) grabbed_at_ = now;
    while (grabbed_at_ && next_ < steps_.size() && now >= *grabbed_at_ + steps_[next_].after_ms) steps_[next_++].act();
  }
  std::optional<std::uint32_t> NextDeadline() const override {
    if (!grabbed_at_ || next_ >= steps_.size()) return std::nullopt;
    return *grabbed_at_ + steps_[next_].after_ms;
  }

 private:
  SimulatedInput& input_;
  int adapter_;
  std::vector<Step> steps_;
  std::size_t next_ = 0;
  std::optional<std::uint32_t> grabbed_at_;
};

TEST(DeviceTester, TheTestCommandReadsThroughTheDeviceThenHoldsItAndNamesEachPinTheJoystickCloses) {
  SimulatedInput input;
  SimAdapterDevice adapter({.image = kImage});
  const int device = adapter.Plug(input);
  DeviceLockKeys keys(input, "");
  StopRequest stop;
  bool held_while_testing = false;
  Joystick joystick(input, device,
                    {{10, [&] { adapter.HoldPin(1, 1); }},
                     {400, [&] { adapter.ReleasePin(1, 1); }},
                     {500, [&] { adapter.HoldPin(2, 6); }},
                     {600, [&] {
                        held_while_testing = input.grabbed(device);
                        adapter.ReleasePin(2, 6);
                      }},
                     {700, [&] { stop.Request(); }}});
  SimDeviceModel pad;
  pad.node = "event99";
  pad.lock_leds = false;  // the joystick's own slot: never a candidate
  input.AddDevice(pad, &joystick);

  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  const cli::ParseOutcome parsed = cli::ParseCommandLine({"varnixcfg", "test"}, {}, out, err);
  const int code = cli::RunCommand(parsed.line, keys, input, {out, err, false}, &stop,
                                   [&](std::string&) -> std::unique_ptr<KeySource> {
                                     return std::make_unique<DeviceKeySource>(input, keys.adapter_path());
                                   });
  EXPECT_EQ(code, 0) << test::TakeText(err);
  EXPECT_EQ(test::TakeText(out),
            "press    Joy1 pin 1 (Up): Up Arrow\n"
            "release  Joy1 pin 1 (Up): Up Arrow\n"
            "press    Joy2 pin 6 (Button 1): Right Control\n"
            "release  Joy2 pin 6 (Button 1): Right Control\n");
  EXPECT_TRUE(held_while_testing);
  EXPECT_FALSE(input.grabbed(device));
  EXPECT_EQ(input.open_descriptors(device), 0u);
}

}  // namespace
}  // namespace varnix
