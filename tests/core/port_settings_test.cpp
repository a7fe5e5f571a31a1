#include <gtest/gtest.h>

#include <array>
#include <string>

#include "config/key_table.h"
#include "config/port_settings.h"
#include "form/memory_form.h"

namespace varnix {
namespace {

class PortSettings : public ::testing::Test {
 protected:
  PortSettings() { BuildPinLists(form); }

  // Selects a type as the user would and runs the port's change handler.
  void ChooseType(Port port, int type) {
    // ApplyProfile is given no type and takes it from the form, so the selection has to be set
    // first.
    form.SetItemIndex(TypeListName(port), type);
    ApplyProfile(form, port);
  }
  int Index(Port port, Pin pin) const { return form.ItemIndex(PinListName(port, pin)); }
  bool Enabled(Port port, Pin pin) const { return form.IsEnabled(PinListName(port, pin)); }
  std::string Caption(Port port, Pin pin) const { return form.Caption(SignalLabelName(port, pin)); }

  MemoryForm form;
};

TEST(PortSettingsNames, ControlNamesOfBothPorts) {
  EXPECT_EQ(TypeListName(1), "Joy1Type");
  EXPECT_EQ(TypeListName(2), "Joy2Type");
  EXPECT_EQ(PinListName(1, 7), "CB17");
  EXPECT_EQ(PinListName(2, 5), "CB25");
  EXPECT_EQ(SignalLabelName(1, 9), "Label19");
  EXPECT_EQ(SignalLabelName(2, 6), "Label26");
}

TEST_F(PortSettings, ListsHoldOneEntryPerKeyTableRow) {
  for (Port port : kPorts) {
    SCOPED_TRACE(port);
    for (Pin pin : kListPins) {
      const std::string list = PinListName(port, pin);
      SCOPED_TRACE(list);
      ASSERT_EQ(form.ItemCount(list), pin == 5 ? 2 : kKeyCount);
      for (int k = 0; k < form.ItemCount(list); ++k) {
        std::string expected = KeyName(k);
        if (k == 1 && pin == 9) expected = "GND";
        if (k == 1 && pin != 5 && pin != 7 && pin != 9) expected = "not used";
        EXPECT_EQ(form.ItemText(list, k), expected) << "entry " << k;
      }
    }
  }
  EXPECT_EQ(form.ItemText("CB11", 2), "a A");
  EXPECT_EQ(form.ItemText("CB11", 120), "Right GUI");
  EXPECT_EQ(form.ItemText("CB27", 1), "Power 5V");
  EXPECT_EQ(form.ItemText("CB25", 1), "Power 5V");
}

TEST_F(PortSettings, InitialStateIsCustomWithoutAnyProfileRun) {
  for (Port port : kPorts) {
    EXPECT_EQ(form.ItemIndex(TypeListName(port)), 0);
    EXPECT_EQ(form.ItemCount(TypeListName(port)), 5);
    for (Pin pin : kListPins) {
      EXPECT_EQ(Index(port, pin), 0) << port << pin;
      EXPECT_TRUE(Enabled(port, pin)) << port << pin;
    }
    const std::array<const char*, 9> captions = {"Up",       "Down",     "Left", "Right",   "Power",
                                                 "Button 1", "Button 2", "GND",  "Button 3"};
    for (int pin = 1; pin <= 9; ++pin)  // pin 8 too, whose label no profile changes
      EXPECT_EQ(form.Caption("Label" + std::to_string(port) + std::to_string(pin)), captions[pin - 1]) << port << pin;
  }
}

// What a profile leaves on pins 5, 6, 7 and 9, from a port whose pins all
// stood at entry 1 (the supply row).
struct ProfileCase {
  int type;
  std::array<const char*, 4> captions;
  std::array<int, 4> indexes;
  std::array<bool, 4> enabled;
};

class ProfileRows : public PortSettings, public ::testing::WithParamInterface<ProfileCase> {};

TEST_P(ProfileRows, CaptionsLocksAndResets) {
  const ProfileCase& c = GetParam();
  for (Port port : kPorts) {
    SCOPED_TRACE(port);
    // Starting at entry 1 makes a reset visible: free pins drop to 0 under types 1 to 4, while
    // type 0 keeps them at 1. From entry 0 the two would look the same.
    for (Pin pin : kListPins) form.SetItemIndex(PinListName(port, pin), 1);
    ChooseType(port, c.type);
    const std::array<Pin, 4>& pins = kProfilePins;
    for (size_t i = 0; i < pins.size(); ++i) {
      SCOPED_TRACE(pins[i]);
      EXPECT_EQ(Caption(port, pins[i]), c.captions[i]);
      EXPECT_EQ(Index(port, pins[i]), c.indexes[i]);
      EXPECT_EQ(Enabled(port, pins[i]), c.enabled[i]);
    }
    // Pins 1 to 4 are never touched, entry 1 included.
    for (Pin pin : {kListPins[0], kListPins[1], kListPins[2], kListPins[3]}) {
      EXPECT_EQ(Index(port, pin), 1);
      EXPECT_TRUE(Enabled(port, pin));
    }
    // Applying the same profile again changes nothing.
    ApplyProfile(form, port);
    for (size_t i = 0; i < pins.size(); ++i) {
      EXPECT_EQ(Index(port, pins[i]), c.indexes[i]);
      EXPECT_EQ(Enabled(port, pins[i]), c.enabled[i]);
    }
  }
}

// A false in the last array marks a locked pin, whose index is the entry the profile forces. Type
// 2 locks pin 7 at 1 and pins 5 and 9 at 0, while pin 6 stays free and falls from 1 to 0.
INSTANTIATE_TEST_SUITE_P(
    AllTypes, ProfileRows,
    ::testing::Values(ProfileCase{0, {"Power", "Button 1", "Button 2", "Button 3"}, {1, 1, 1, 1}, {true, true, true, true}},
                      ProfileCase{1, {"N.C.", "Button 1", "Button 2", "N.C."}, {0, 0, 0, 0}, {false, true, true, false}},
                      ProfileCase{2, {"N.C.", "Button", "Power", "N.C."}, {0, 0, 1, 0}, {false, true, false, false}},
                      ProfileCase{3, {"Power", "Button 1", "Button 2", "GND"}, {1, 0, 0, 1}, {false, true, true, false}},
                      ProfileCase{4, {"N.C.", "Button", "N.C.", "N.C."}, {0, 0, 0, 0}, {false, true, false, false}}),
    [](const auto& info) { return "Type" + std::to_string(info.param.type); });

TEST_F(PortSettings, MsxThenCustomUnlocksAndKeepsEntryOne) {
  ChooseType(1, 3);
  EXPECT_EQ(Index(1, 5), 1);
  EXPECT_EQ(Index(1, 9), 1);
  EXPECT_EQ(form.ItemText("CB19", 1), "GND");
  // Type 0 unlocks without resetting, so pin 9 still holds entry 1, which its list calls GND,
  // under a caption that now says Button 3.
  ChooseType(1, 0);
  EXPECT_EQ(Index(1, 5), 1);
  EXPECT_EQ(Index(1, 9), 1);
  EXPECT_TRUE(Enabled(1, 5));
  EXPECT_TRUE(Enabled(1, 9));
  EXPECT_EQ(Caption(1, 5), "Power");
  EXPECT_EQ(Caption(1, 9), "Button 3");
}

TEST_F(PortSettings, AtariThenAmstradFreesPinSevenAtNotUsed) {
  ChooseType(2, 2);
  EXPECT_EQ(Index(2, 7), 1);
  EXPECT_FALSE(Enabled(2, 7));
  EXPECT_EQ(Caption(2, 6), "Button");
  // Type 1 frees pin 7 and moves it off entry 1, so the supply selection forced by type 2 does not
  // outlive its lock.
  ChooseType(2, 1);
  EXPECT_EQ(Index(2, 7), 0);
  EXPECT_TRUE(Enabled(2, 7));
  EXPECT_EQ(Caption(2, 7), "Button 2");
}

TEST_F(PortSettings, LockingProfileOverridesAChosenKey) {
  const int space = 42;
  ASSERT_STREQ(KeyName(space), "Space");
  form.SetItemIndex("CB19", space);
  ChooseType(1, 1);
  EXPECT_EQ(Index(1, 9), 0);
  EXPECT_FALSE(Enabled(1, 9));
  EXPECT_EQ(Caption(1, 9), "N.C.");
}

TEST_F(PortSettings, EntryOneChosenAfterAProfileStaysUntilTheNext) {
  ChooseType(1, 1);
  form.SetItemIndex("CB16", 1);
  form.SetItemIndex("CB17", 1);
  EXPECT_EQ(Index(1, 6), 1);
  EXPECT_EQ(Index(1, 7), 1);
  // The type has not changed; running the handler again is enough to clear entry 1 from the free
  // pins.
  ApplyProfile(form, 1);
  EXPECT_EQ(Index(1, 6), 0);
  EXPECT_EQ(Index(1, 7), 0);
}

TEST_F(PortSettings, NoTypeSelectedChangesNothing) {
  ChooseType(1, 3);
  // Type 3 would put this back to 0, so a profile run for a bad index would show.
  form.SetItemIndex("CB16", 1);
  const MemoryForm before = form;
  for (int bad : {-1, 5, 99, -7}) {
    form.lists["Joy1Type"].index = bad;
    ApplyProfile(form, 1);
    EXPECT_EQ(form.captions, before.captions) << bad;
    EXPECT_EQ(form.enabled, before.enabled) << bad;
    // Selections are compared pin by pin, since the lists as a whole differ in the type index just
    // written.
    for (Pin pin : kListPins) EXPECT_EQ(Index(1, pin), before.ItemIndex(PinListName(1, pin))) << bad;
  }
}

TEST_F(PortSettings, ListWithoutSelectionStaysSoUnlessLocked) {
  // -1 means nothing selected. A locked pin is forced to its entry even from there, but on a free
  // pin -1 is not the entry 1 that gets reset, so it stays.
  for (Pin pin : kProfilePins) form.SetItemIndex(PinListName(1, pin), -1);
  ChooseType(1, 1);  // Amstrad: 5 and 9 locked, 6 and 7 free
  EXPECT_EQ(Index(1, 5), 0);
  EXPECT_EQ(Index(1, 6), -1);
  EXPECT_EQ(Index(1, 7), -1);
  EXPECT_EQ(Index(1, 9), 0);
}

TEST_F(PortSettings, ProfileTouchesOnlyItsOwnPort) {
  // Type 4 resets this pin from 1 to 0 on its own port, so the 1 still here afterwards shows that
  // port 2 was left alone.
  form.SetItemIndex("CB26", 1);
  ChooseType(1, 4);
  EXPECT_EQ(Caption(2, 5), "Power");
  EXPECT_TRUE(Enabled(2, 5));
  EXPECT_EQ(Index(2, 6), 1);
  EXPECT_EQ(form.ItemIndex("Joy1Type"), 4);
  EXPECT_EQ(form.ItemIndex("Joy2Type"), 0);
}

}  // namespace
}  // namespace varnix
