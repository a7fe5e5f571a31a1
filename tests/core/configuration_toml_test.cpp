// The configuration file: what it accepts and refuses, and that the window
// survives a round trip through it.
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <string>

#include "config/configuration_toml.h"
#include "config/configuration_value.h"
#include "config/key_table.h"
#include "config/port_settings.h"
#include "support/adapter_rig.h"
#include "form/form_gauge.h"
#include "form/memory_form.h"

namespace varnix {
namespace {

struct Window : MemoryForm {
  Window() { BuildPinLists(*this); }
};

// Everything a user sees of the settings: selections, locks, captions.
std::map<std::string, std::string> Settings(const MemoryForm& form) {
  std::map<std::string, std::string> s;
  for (const auto& [name, list] : form.lists) s[name] = std::to_string(list.index);
  for (const auto& [name, on] : form.enabled) s["enabled " + name] = on ? "1" : "0";
  for (const auto& [name, text] : form.captions) s[name] = text;
  return s;
}

void UserPicks(MemoryForm& form, const std::string& list, int index) {
  form.SetItemIndex(list, index);
  for (Port port : kPorts)
    if (list == TypeListName(port)) ApplyProfile(form, port);
}

int RowOfName(std::string_view name) {
  for (int row = 0; row < kKeyCount; ++row)
    if (KeyName(row) == name) return row;
  return -1;
}

ParsedConfig Parse(const std::string& text) { return ParseConfigFile(text, Window()); }

const std::string kHeader = "format = \"varnixcfg configuration\"\nversion = 1\n";

TEST(ConfigFile, EveryTypeAndPin5ChoiceSurvivesWindowToFileToWindow) {
  for (int type = 0; type < kTypeCount; ++type) {
    for (int pin5 = 0; pin5 <= 1; ++pin5) {
      SCOPED_TRACE("type " + std::to_string(type) + " pin 5 " + std::to_string(pin5));
      Window before;
      for (Port port : kPorts) {
        UserPicks(before, PinListName(port, 5), pin5);
        UserPicks(before, TypeListName(port), (type + port - 1) % kTypeCount);
        // Keys everywhere a user can choose one, the supply row on pin 1 and
        // pin 6 (both read "not used") and the quote and backslash keys among them.
        const int keys[] = {1, 2 + type, RowOfName("' \""), RowOfName("\\ |"), 1, 40, 120};
        for (std::size_t i = 0; i < kCodePins.size(); ++i) {
          const std::string list = PinListName(port, kCodePins[i]);
          if (before.IsEnabled(list)) UserPicks(before, list, keys[i]);
        }
        // As a Read leaves the window: the profile over the pins (the supply
        // row stays on pin 6 only under "Custom").
        ApplyProfile(before, port);
      }
      const std::string text = FormatConfigFile(ConfigurationOf(before), before);
      const ParsedConfig parsed = Parse(text);
      ASSERT_TRUE(parsed.ok) << parsed.error << "\n" << text;
      EXPECT_TRUE(parsed.notes.empty());
      Window after;
      EXPECT_TRUE(ApplyConfiguration(after, parsed.config).empty());
      EXPECT_EQ(Settings(after), Settings(before)) << text;
    }
  }
}

TEST(ConfigFile, ListsWithoutASelectionAreLeftOutAndComeBackWithout) {
  Window before;
  before.SetItemIndex("CB13", -1);  // typed text that matches no entry
  before.SetItemIndex("Joy2Type", -1);
  const std::string text = FormatConfigFile(ConfigurationOf(before), before);
  EXPECT_EQ(text.find("pin3"), text.rfind("pin3"));  // only Joy2's
  const ParsedConfig parsed = Parse(text);
  ASSERT_TRUE(parsed.ok) << parsed.error;
  EXPECT_FALSE(parsed.config.Complete());
  Window after;
  ApplyConfiguration(after, parsed.config);
  EXPECT_EQ(Settings(after), Settings(before));
}

TEST(ConfigFile, AFileWrittenByHandAsTheReadmeShowsIt) {
  const ParsedConfig parsed = Parse(R"(# My Atari joystick on port 1, an MSX pad on port 2.
format = "varnixcfg configuration"
version = 1

[Joy1]
type = "Atari / Commodore C64"
pin1 = "Up Arrow"                       # by name, as the list shows it
pin2 = { key = "Down Arrow" }
pin3 = { usage = 0x50 }                 # by code: Left Arrow
pin4 = { key = "Right Arrow", usage = 0x4F }
pin6 = "space"                          # letter case does not matter
# pins 5, 7 and 9: Atari fixes them

[Joy2]
type = "MSX / Sharp MZ800"
pin1 = "w W"
pin2 = "s S"
pin3 = "a A"
pin4 = "d D"
pin6 = "Left Control"
pin7 = "Left Alt"
)");
  ASSERT_TRUE(parsed.ok) << parsed.error;
  Window w;
  EXPECT_TRUE(ApplyConfiguration(w, parsed.config).empty());
  EXPECT_TRUE(ConfigurationOf(w).Complete());
  auto text = [&](const char* list) { return w.ItemText(list, w.ItemIndex(list)); };
  EXPECT_EQ(text("Joy1Type"), "Atari / Commodore C64");
  EXPECT_EQ(text("CB11"), "Up Arrow");
  EXPECT_EQ(text("CB13"), "Left Arrow");
  EXPECT_EQ(text("CB16"), "Space");
  EXPECT_EQ(text("CB17"), "Power 5V");  // the profile's
  EXPECT_FALSE(w.IsEnabled("CB17"));
  EXPECT_EQ(text("CB25"), "Power 5V");
  EXPECT_EQ(text("CB27"), "Left Alt");
  EXPECT_EQ(text("CB26"), "Left Control");
  EXPECT_EQ(text("CB29"), "GND");
}

TEST(ConfigFile, APinTheTypeFixesKeepsTheProfilesEntryAndLoadingSaysSo) {
  const ParsedConfig parsed = Parse(kHeader + R"(
[Joy1]
type = "Multiplatform"
pin1 = "a A"
pin2 = "b B"
pin3 = "c C"
pin4 = "d D"
pin6 = "e E"
pin7 = "f F"
pin9 = "not used"
[Joy2]
type = "Custom"
)");
  ASSERT_TRUE(parsed.ok) << parsed.error;
  Window w;
  const std::vector<std::string> notes = ApplyConfiguration(w, parsed.config);
  EXPECT_EQ(notes, std::vector<std::string>{"Joy1 pin 7: fixed at \"not used\" by Multiplatform, not \"f F\""});
  EXPECT_EQ(w.ItemIndex("CB17"), 0);
  EXPECT_EQ(w.ItemIndex("CB19"), 0);  // the file agrees with the profile: nothing to say
  EXPECT_EQ(w.ItemIndex("CB21"), -1);  // left out: no choice
}

// Every value a file can give pins 5, 6, 7 and 9, under every type: what
// loading leaves is what a Write stores and its own Verify accepts, and a
// value the type does not let the pin hold is named in the loading notes.
TEST(ConfigFile, WhatAFilesWriteStoresItsOwnVerifyAcceptsForEveryTypeAndValue) {
  const std::string other_port = "[Joy2]\ntype = \"Custom\"\n";
  for (int type = 0; type < kTypeCount; ++type) {
    for (Pin pin : kProfilePins) {
      for (int row = 0; row < PinChoiceCount(pin); ++row) {
        const std::string usage = std::to_string(KeyUsage(row));
        SCOPED_TRACE("type " + std::to_string(type) + " pin " + std::to_string(pin) + " usage " + usage);
        std::string text = kHeader + "[Joy1]\ntype = \"" + Window().ItemText("Joy1Type", type) + "\"\n";
        text += "pin" + std::to_string(pin) + " = { usage = " + usage + " }\n";
        for (Pin other : kListPins)  // the other pins "not used", where the type leaves them free
          if (other != pin && FixedEntry(type, other) < 0) text += "pin" + std::to_string(other) + " = 0\n";
        text += other_port;
        for (Pin other : kListPins) text += "pin" + std::to_string(other) + " = 0\n";
        const ParsedConfig parsed = Parse(text);
        ASSERT_TRUE(parsed.ok) << parsed.error << "\n" << text;
        test::Rig rig;
        const std::vector<std::string> notes = ApplyConfiguration(rig.form, parsed.config);
        const int loaded = rig.form.ItemIndex(PinListName(1, pin));
        if (loaded == row) {
          EXPECT_TRUE(notes.empty()) << notes.front();
        } else {
          ASSERT_EQ(notes.size(), 1u);
          // Named as its list shows it, or where that reads "not used" for
          // the supply row (pin 6), by the key table's name.
          const std::string shown = rig.form.ItemText(PinListName(1, pin), row);
          const std::string named = row == 1 && shown == "not used" ? "Power 5V" : shown;
          EXPECT_EQ(notes.front().rfind("Joy1 pin " + std::to_string(pin) + ": ", 0), 0u) << notes.front();
          EXPECT_NE(notes.front().find("not \"" + named + "\""), std::string::npos) << notes.front();
        }
        WriteOnGauge(rig.form, rig.link);
        ASSERT_EQ(rig.form.log.back(), kLineEnd);
        ASSERT_EQ(rig.form.ForeColor("GaugeWrite"), kGreen);
        VerifyOnGauge(rig.form, rig.link);
        EXPECT_EQ(rig.form.ForeColor("GaugeVerify"), kGreen) << "the Write's own Verify";
      }
    }
  }
}

// A key with two one-character legends may be given by either ("a", letter
// case ignored; "1" or "!"), and no short form stands for two keys.
TEST(ConfigFile, AShortFormGivesTheOneKeyItStandsFor) {
  std::map<std::string, int> rows;
  int keys_with_short_forms = 0;
  for (int row = 0; row < kKeyCount; ++row) {
    const std::vector<std::string> forms = KeyShortForms(row);
    keys_with_short_forms += forms.empty() ? 0 : 1;
    for (const std::string& form : forms) {
      EXPECT_TRUE(rows.emplace(form, row).second) << form;
      const std::string upper(1, static_cast<char>(std::toupper(static_cast<unsigned char>(form[0]))));
      for (const std::string& given : {form, upper}) {
        SCOPED_TRACE(given);
        const ParsedConfig parsed = Parse(kHeader + "[Joy1]\npin1 = " + TomlQuoted(given) + "\n[Joy2]\npin9 = { key = " +
                                          TomlQuoted(given) + ", usage = " + std::to_string(KeyUsage(row)) + " }\n");
        ASSERT_TRUE(parsed.ok) << parsed.error;
        EXPECT_EQ(parsed.config.Port(1).Pin(1), row);
        EXPECT_EQ(parsed.config.Port(2).Pin(9), row);
        EXPECT_TRUE(parsed.notes.empty());
      }
    }
  }
  EXPECT_EQ(KeyShortForms(2), std::vector<std::string>{"a"});
  EXPECT_EQ(KeyShortForms(28), (std::vector<std::string>{"1", "!"}));
  EXPECT_TRUE(KeyShortForms(42).empty());  // "Space"
  EXPECT_EQ(keys_with_short_forms, 26 + 10 + 11);  // letters, digits, the punctuation keys
}

// What a written file says: each pin's function beside it, and the pins
// that the type fixes only as comments, under every type.
TEST(ConfigFile, AWrittenFileNamesEachPinsFunctionAndLeavesTheFixedPinsToTheType) {
  for (int type = 0; type < kTypeCount; ++type) {
    SCOPED_TRACE(type);
    Window w;
    UserPicks(w, TypeListName(1), type);
    const std::string text = FormatConfigFile(ConfigurationOf(w), w);
    const std::string joy1 = text.substr(text.find("[Joy1]"), text.find("[Joy2]") - text.find("[Joy1]"));
    for (Pin pin : kListPins) {
      const std::string key = "pin" + std::to_string(pin);
      const std::string function = "  # " + PinCaption(type, pin) + "\n";
      if (FixedEntry(type, pin) >= 0) {
        EXPECT_EQ(joy1.find("\n" + key + " ="), std::string::npos) << joy1;
        EXPECT_NE(joy1.find("\n# " + key + ": fixed at \"" + w.ItemText(PinListName(1, pin), FixedEntry(type, pin)) +
                            "\" by the type" + function), std::string::npos) << joy1;
      } else {
        const std::size_t at = joy1.find("\n" + key + " = { key = ");
        ASSERT_NE(at, std::string::npos) << joy1;
        EXPECT_EQ(joy1.substr(joy1.find('\n', at + 1) - function.size() + 1, function.size()), function) << joy1;
      }
    }
    const ParsedConfig parsed = Parse(text);
    ASSERT_TRUE(parsed.ok) << parsed.error;
    Window after;
    EXPECT_TRUE(ApplyConfiguration(after, parsed.config).empty());
    EXPECT_EQ(Settings(after), Settings(w)) << text;
  }
  EXPECT_EQ(PinCaption(3, 9), "GND");
  EXPECT_EQ(PinCaption(2, 6), "Button");
  EXPECT_EQ(PinCaption(0, 1), "Up");
}

TEST(ConfigFile, AKeyRenamedSinceTheFileWasWrittenIsFoundByItsCode) {
  const ParsedConfig parsed = Parse(kHeader + "[Joy1]\ntype = \"Custom\"\npin1 = { key = \"Cursor up\", usage = 0x52 }\n[Joy2]\n");
  ASSERT_TRUE(parsed.ok) << parsed.error;
  EXPECT_EQ(parsed.config.Port(1).Pin(1), KeyIndexOfUsage(0x52));
  EXPECT_EQ(parsed.notes, std::vector<std::string>{"line 5: Joy1 pin 1: \"Cursor up\" taken by its usage 0x52 as \"Up Arrow\""});
}

TEST(ConfigFile, ABadFileIsRefusedWithItsLineAndProblem) {
  struct Case {
    std::string text;
    std::string error;
  };
  const std::string ports = "[Joy1]\n[Joy2]\n";
  const Case cases[] = {
      {"format = \"varnixcfg configuration\"\nversion = 1\n[Joy1\n", "line 3: "},  // malformed
      {"", "not a varnixcfg configuration file (it must say format = \"varnixcfg configuration\")"},
      {"title = \"TOML Example\"\n", "not a varnixcfg configuration file"},
      {"format = \"something else\"\nversion = 1\n" + ports, "line 1: not a varnixcfg configuration file"},
      {"format = \"varnixcfg configuration\"\n" + ports, "line 1: no version = 1"},
      {"format = \"varnixcfg configuration\"\nversion = 2\n" + ports, "line 2: written by a newer varnixcfg (version 2; this one reads 1)"},
      {"format = \"varnixcfg configuration\"\nversion = \"1\"\n" + ports, "line 2: version must be a whole number"},
      {kHeader + "colour = 3\n" + ports, "line 3: unknown setting \"colour\""},
      {kHeader + "[Joy1]\n", "no [Joy2] section"},
      {kHeader + "Joy1 = 3\n[Joy2]\n", "line 3: Joy1 must be a section ([Joy1])"},
      {kHeader + "[Joy1]\npin8 = \"a A\"\n[Joy2]\n", "line 4: unknown setting \"pin8\" in [Joy1]"},
      {kHeader + "[Joy1]\n[Joy2]\ntype = \"Sinclair\"\n", "line 5: unknown joystick type \"Sinclair\""},
      // A slip, or a type named by one of its machines: the name meant.
      {kHeader + "[Joy1]\n[Joy2]\ntype = \"Atari\"\n",
       "line 5: unknown joystick type \"Atari\"; did you mean \"Atari / Commodore C64\"?"},
      {kHeader + "[Joy1]\n[Joy2]\ntype = \"Custon\"\n", "line 5: unknown joystick type \"Custon\"; did you mean \"Custom\"?"},
      {kHeader + "[Joy1]\npni1 = \"a A\"\n[Joy2]\n", "line 4: unknown setting \"pni1\" in [Joy1]; did you mean \"pin1\"?"},
      {kHeader + "verison = 1\n" + ports, "line 3: unknown setting \"verison\"; did you mean \"version\"?"},
      // Not TOML at all: said so, with the reader's own words after it.
      {"\x89PNG\r\n", "line 1: not a varnixcfg configuration file: it cannot be read as TOML ("},
      {kHeader + "[Joy1]\ntype = 3\n[Joy2]\n", "line 4: the type must be a name in quotes"},
      {kHeader + "[Joy1]\npin2 = \"Hyper\"\n[Joy2]\n", "line 4: unknown key \"Hyper\" for Joy1 pin 2"},
      {kHeader + "[Joy1]\npin5 = \"a A\"\n[Joy2]\n", "line 4: Joy1 pin 5 cannot take \"a A\""},
      {kHeader + "[Joy1]\npin5 = { usage = 0x04 }\n[Joy2]\n", "line 4: Joy1 pin 5 cannot take \"a A\""},
      {kHeader + "[Joy1]\n[Joy2]\npin1 = \"Power 5V\"\n", "line 5: Joy2 pin 1 cannot take \"Power 5V\""},
      {kHeader + "[Joy1]\npin3 = { key = \"a A\", usage = 0xF0 }\n[Joy2]\n", "line 4: usage 240 of Joy1 pin 3 is no key's code"},
      {kHeader + "[Joy1]\npin3 = { key = \"a A\", usage = 0x05 }\n[Joy2]\n", "line 4: Joy1 pin 3: \"a A\" has usage 0x04, not 0x05"},
      {kHeader + "[Joy1]\npin3 = true\n[Joy2]\n", "line 4: Joy1 pin 3 must be a key name, a usage code or"},
      {kHeader + "[Joy1]\npin3 = {}\n[Joy2]\n", "line 4: Joy1 pin 3 needs a key, a usage or both"},
      {kHeader + "[Joy1]\npin3 = { key = \"a A\", shift = true }\n[Joy2]\n", "line 4: unknown setting \"shift\" for Joy1 pin 3"},
      {kHeader + "[Joy1]\npin3 = { usage = 4.0 }\n[Joy2]\n", "line 4: the usage of Joy1 pin 3 must be a whole number"},
      {kHeader + "[Joy1]\npin3 = { usage = 0x7FFFFFFFFFFFFFFF }\n[Joy2]\n", "line 4: usage 9223372036854775807 of Joy1 pin 3 is no key's code"},
      {std::string("format = \"varnixcfg configuration\"\0\n", 36), "line 1: "},  // not text
      // The parser's words where they would mislead, in the file's terms.
      {kHeader + "[Joy1]\npin1 = \"a A\npin2 = \"b B\"\n[Joy2]\n", "line 4: a string is not closed: its closing quote is missing"},
      {kHeader + "[Joy1]\npin1 = \"a A\r\n[Joy2]\n", "line 4: a string is not closed: its closing quote is missing"},
      {kHeader + "[Joy1]\npin1 = \"a A", "line 4: a string is not closed: its closing quote is missing"},
      {kHeader + "[Joy1]\npin1 = \"a\x01" "A\"\n[Joy2]\n", "line 4: a string holds a control character; write it as \\u0001"},
      {kHeader + "[Joy1]\n\"pin1\" = \"a A\"\n\"pin1\" = \"b B\"\n[Joy2]\n", "line 5: \"pin1\" is given twice"},
      {kHeader + "[Joy1]\npin1 = \"a A\"\npin1 = \"b B\"\n[Joy2]\n", "line 5: \"pin1\" is given twice"},
      {kHeader + "[Joy1]\n[Joy2]\n[Joy1]\n", "line 5: \"Joy1\" is given twice"},
      // An unknown key with the names it most likely meant; a key that the
      // pin cannot take with what it can.
      {kHeader + "[Joy1]\npin1 = \"Enter\"\n[Joy2]\n", "line 4: unknown key \"Enter\" for Joy1 pin 1; did you mean \"Return\" or \"Keypad Enter\"?"},
      {kHeader + "[Joy1]\npin6 = \"Retrun\"\n[Joy2]\n", "line 4: unknown key \"Retrun\" for Joy1 pin 6; did you mean \"Return\"?"},
      {kHeader + "[Joy1]\npin2 = \"esc\"\n[Joy2]\n", "line 4: unknown key \"esc\" for Joy1 pin 2; did you mean \"Escape\"?"},
      {kHeader + "[Joy1]\npin2 = \"Hyper\"\n[Joy2]\n", "line 4: unknown key \"Hyper\" for Joy1 pin 2\n"},
      {kHeader + "[Joy1]\npin5 = \"a A\"\n[Joy2]\n", "line 4: Joy1 pin 5 cannot take \"a A\": it takes \"not used\" or \"Power 5V\"\n"},
      {kHeader + "[Joy1]\npin5 = \"a\"\n[Joy2]\n", "line 4: Joy1 pin 5 cannot take \"a\": it takes \"not used\" or \"Power 5V\"\n"},
      {kHeader + "[Joy1]\npin1 = \"GND\"\n[Joy2]\n", "line 4: Joy1 pin 1 cannot take \"GND\": it takes a key or \"not used\"\n"},
      {kHeader + "[Joy1]\npin7 = \"GND\"\n[Joy2]\n", "line 4: Joy1 pin 7 cannot take \"GND\": it takes a key, \"not used\" or \"Power 5V\"\n"},
      {kHeader + "[Joy1]\npin9 = \"Power 5V\"\n[Joy2]\n", "line 4: Joy1 pin 9 cannot take \"Power 5V\": it takes a key, \"not used\" or \"GND\"\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const ParsedConfig parsed = Parse(c.text);
    EXPECT_FALSE(parsed.ok);
    // A case ending in a line end must match the whole message.
    if (!c.error.empty() && c.error.back() == '\n') EXPECT_EQ(parsed.error + "\n", c.error);
    else EXPECT_EQ(parsed.error.substr(0, c.error.size()), c.error) << parsed.error;
    EXPECT_TRUE(parsed.notes.empty());
  }
}

}  // namespace
}  // namespace varnix
