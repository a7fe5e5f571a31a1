// The joystick tester's words and lights: which pins give a key, the line
// that names them under the port's type, and the pins lit while held.
#include <gtest/gtest.h>

#include "config/port_settings.h"
#include "form/key_tester.h"
#include "form/memory_form.h"

namespace varnix {
namespace {

struct Window : MemoryForm {
  Window() {
    BuildPinLists(*this);
    // Joy1 Custom: Space on pin 9 and on pin 1 of Joy2; Joy2 Amstrad CPC: Space on pin 1, a on pin 6.
    SetItemIndex(PinList(1, 9), 42);
    SetItemIndex(TypeList(2), 1);
    ApplyProfile(*this, 2);
    SetItemIndex(PinList(2, 1), 42);
    SetItemIndex(PinList(2, 6), 2);
    SetItemIndex(PinList(1, 7), 1);  // the supply: no key
  }
};

TEST(KeyTester, ALineNamesThePinsThatGiveTheKeyWithTheirSignalsOrSaysThatNoneDoes) {
  const Window w;
  const struct {
    std::uint8_t usage;
    const char* line;
  } cases[] = {
      {0x04, "Joy2 pin 6 (Button 1): a A"},
      {0x2C, "Joy1 pin 9 (Button 3), Joy2 pin 1 (Up): Space"},
      {0x52, "Up Arrow: no pin of this setup gives it, the window may not hold the adapter's setup (a Read shows it)"},
      {0x48, "the key 0x48: no pin of this setup gives it, the window may not hold the adapter's setup (a Read shows it)"},
      {0x01, "Power 5V: no pin of this setup gives it, the window may not hold the adapter's setup (a Read shows it)"},
  };
  for (const auto& c : cases) EXPECT_EQ(KeyLine(w, c.usage, kWindowSetupHint), c.line) << int(c.usage);
  EXPECT_EQ(KeyLine(w, 0x52), "Up Arrow: no pin of this setup gives it");
  // Every pin 1 to 4 list starts at "not used": no key at all.
  EXPECT_TRUE(PinsGivingKey(w, 0).empty());
}

TEST(KeyTester, APinIsLitForAsLongAsItsKeyIsHeldOnBothPortsAtOnce) {
  const Window w;
  HeldKeys held;
  held.Take({0x2C, true, ""});
  held.Take({0x04, true, ""});
  EXPECT_EQ(held.LitPins(w), (std::vector<KeyPin>{{1, 9}, {2, 1}, {2, 6}}));
  held.Take({0x2C, false, ""});
  EXPECT_EQ(held.LitPins(w), (std::vector<KeyPin>{{2, 6}}));
  held.Take({0x52, true, ""});  // a key no pin gives lights nothing
  EXPECT_EQ(held.LitPins(w), (std::vector<KeyPin>{{2, 6}}));
  held.Clear();
  EXPECT_TRUE(held.LitPins(w).empty());
}

}  // namespace
}  // namespace varnix
