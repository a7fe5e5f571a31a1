// The form model that both windows draw: every ending's gauge words, what to
// do next and status line in one table; the window's state (title, what
// changed, stale gauges, the marked list); the menu table and its shortcuts.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "config/configuration_value.h"
#include "config/key_table.h"
#include "config/port_settings.h"
#include "form/ending_words.h"
#include "form/memory_form.h"
#include "form/window_menu.h"
#include "form/window_state.h"

namespace varnix {
namespace {

MemoryForm BuiltForm() {
  MemoryForm form;
  BuildPinLists(form);
  return form;
}

TransferResult Ending(TransferEnding ending, int progress = 20) {
  TransferResult r;
  r.ending = ending;
  r.progress = progress;
  return r;
}

TEST(WindowModel, EveryEndingHasItsWordsAndWhatToDoNext) {
  const MemoryForm form = BuiltForm();
  TransferResult differs = Ending(TransferEnding::Differs, 25);
  differs.difference = Difference{{1, Pin(1)}, 0x04, KeyIndexOfUsage(0x52)};  // "a A" against "Up Arrow"
  TransferResult refused = Ending(TransferEnding::Incomplete, 0);
  refused.without_choice = PinPlace{1, Pin(2)};
  TransferResult lost = Ending(TransferEnding::DeviceLost, 40);
  lost.failure = KeysFailure{KeysFault::DeviceLost, "read from /dev/input/event3: No such device"};
  struct Case {
    TransferKind kind;
    TransferResult result;
    std::string words, status;
  };
#ifdef _WIN32
  const std::string no_adapter = "Plug the adapter in, or start varnix-emulator.exe to try without one.";
#else
  const std::string no_adapter =
      "Plug the adapter in (on Linux, run \"sudo varnixcfg --setup\" once to reach it), or start varnix-emulator to "
      "try without one.";
#endif
  const Case cases[] = {
      {TransferKind::Read, Ending(TransferEnding::Done, 100), "done",
       "Read: done: the window shows the adapter's configuration."},
      {TransferKind::Write, Ending(TransferEnding::Done, 100), "done",
       "Write: done: the adapter holds the window's configuration."},
      {TransferKind::Read, Ending(TransferEnding::NotConnected), "not connected", "Read: not connected. " + no_adapter},
      {TransferKind::Verify, Ending(TransferEnding::NotResponding, 45), "not responding",
       "Verify: not responding. The adapter stopped answering: check that it is plugged in, then try again."},
      {TransferKind::Verify, differs, "differs at Joy1 pin 1",
       "Verify: Joy1 pin 1 differs: the adapter has \"a A\" (0x04), the window \"Up Arrow\" (0x52). Write to give "
       "the adapter the window's configuration, or Read to take the adapter's."},
      {TransferKind::Write, refused, "refused: Joy1 pin 2 has no choice",
       "Write: refused: Joy1 pin 2 has no choice. Choose an entry in its list, then Write again."},
      {TransferKind::Write, Ending(TransferEnding::SelectionLost, 100), "incomplete: a list lost its choice",
       "Write: incomplete: a list lost its choice. Choose an entry in every list, then Write again."},
      {TransferKind::Read, Ending(TransferEnding::Busy, 0), "another transfer is running",
       "Read: another transfer is running. Try again when the other transfer is done."},
      {TransferKind::Write, Ending(TransferEnding::Disturbed, 35), "disturbed",
       "Write: disturbed. Don't touch Num Lock, Caps Lock or Scroll Lock while a transfer runs, then Write again."},
      {TransferKind::Read, Ending(TransferEnding::Stopped, 35), "stopped", "Read: stopped."},
      {TransferKind::Read, Ending(TransferEnding::DisplayLost, 35), "display lost",
       "Read: display lost. The connection to the display is gone: start varnixcfg again."},
      {TransferKind::Read, lost, "device lost",
       "Read: device lost (read from /dev/input/event3: No such device). Plug the adapter in again, then try again."},
      {TransferKind::Verify, Ending(TransferEnding::DeviceError, 35), "device error",
       "Verify: device error. Unplug the adapter and plug it in again, then try again."},
  };
  std::set<TransferEnding> covered;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    covered.insert(c.result.ending);
    EXPECT_EQ(EndingWords(c.result), c.words);
    EXPECT_EQ(StatusLine(c.kind, c.result, form), c.status);
  }
  EXPECT_EQ(covered.size(), 12u) << "every ending in the table";
}

TEST(WindowModel, TheSupplyOnASignalPinIsToldAndCannotBePickedByHand) {
  MemoryForm form = BuiltForm();
  for (int pin : {1, 2, 3, 4, 6}) EXPECT_TRUE(IsHiddenSupplyEntry(PinList(2, *Pin::Of(pin)), 1)) << pin;
  for (int pin : {5, 7, 9}) EXPECT_FALSE(IsHiddenSupplyEntry(PinList(2, *Pin::Of(pin)), 1)) << pin;
  EXPECT_FALSE(IsHiddenSupplyEntry(PinList(1, 1), 0));
  EXPECT_TRUE(SupplyCodeNotes(form).empty());
  form.SetItemIndex(PinList(2, 6), 1);
  form.SetItemIndex(PinList(2, 7), 1);  // "Power 5V": what pin 7 may hold
  ASSERT_EQ(SupplyCodeNotes(form).size(), 1u);
  EXPECT_EQ(SupplyCodeNotes(form)[0].rfind("Joy2 pin 6 holds code 1, the supply (the second \"not used\")", 0), 0u);
}

TEST(WindowModel, TheStateKnowsTheFileWhatChangedAndWhatIsStale) {
  MemoryForm form = BuiltForm();
  const std::string caption = "VARNIX configuration settings";
  WindowState state(ConfigurationOf(form));
  EXPECT_EQ(state.Title(ConfigurationOf(form), caption), caption);
  EXPECT_FALSE(state.Unkept(ConfigurationOf(form)));

  form.SetItemIndex(PinList(1, 1), 5);
  EXPECT_EQ(state.Title(ConfigurationOf(form), caption), "*untitled - " + caption);
  EXPECT_TRUE(state.Unkept(ConfigurationOf(form)));
  state.Saved("/home/u/games/moon.toml", ConfigurationOf(form));
  EXPECT_EQ(state.Title(ConfigurationOf(form), caption), "moon.toml - " + caption);
  EXPECT_EQ(state.Status(ConfigurationOf(form)), "Saved to /home/u/games/moon.toml.");

  // A Read that brings another configuration keeps it (closing asks
  // nothing) but leaves the file's mark on.
  form.SetItemIndex(PinList(1, 1), 6);
  state.Ended(TransferKind::Read, Ending(TransferEnding::Done, 100), ConfigurationOf(form), form);
  EXPECT_FALSE(state.Unkept(ConfigurationOf(form)));
  EXPECT_EQ(state.Title(ConfigurationOf(form), caption), "*moon.toml - " + caption);
  EXPECT_FALSE(state.GaugeStale(TransferKind::Read, ConfigurationOf(form)));
  EXPECT_FALSE(state.GaugeStale(TransferKind::Write, ConfigurationOf(form)));  // it has shown nothing

  // A refused Write marks its list until that list has a choice; a change
  // since makes both gauges stale, and the status line says so.
  form.SetItemIndex(PinList(1, 3), -1);
  TransferResult refused = Ending(TransferEnding::Incomplete, 0);
  refused.without_choice = PinPlace{1, Pin(3)};
  state.Ended(TransferKind::Write, refused, ConfigurationOf(form), form);
  EXPECT_EQ(state.MarkedList(ConfigurationOf(form)), PinList(1, 3));
  EXPECT_TRUE(state.GaugeStale(TransferKind::Read, ConfigurationOf(form)));
  form.SetItemIndex(PinList(1, 3), 7);
  EXPECT_EQ(state.MarkedList(ConfigurationOf(form)), std::nullopt);
  EXPECT_TRUE(state.GaugeStale(TransferKind::Write, ConfigurationOf(form)));
  EXPECT_EQ(state.Status(ConfigurationOf(form)),
            "The configuration changed since the Write ended: its result no longer describes the window.");

  // An example setup is a start, not the user's file: no file is open after
  // it (a save asks where, and never overwrites the shipped example), and
  // there is nothing to lose until it is changed.
  state.LoadedExample("/usr/share/varnixcfg/examples/mame.toml", ConfigurationOf(form));
  EXPECT_EQ(state.file(), "");
  EXPECT_FALSE(state.Unkept(ConfigurationOf(form)));
  EXPECT_EQ(state.Title(ConfigurationOf(form), caption), caption);
  EXPECT_NE(state.Status(ConfigurationOf(form)).find("/usr/share/varnixcfg/examples/mame.toml"), std::string::npos);
  form.SetItemIndex(PinList(1, 1), 8);
  EXPECT_EQ(state.Title(ConfigurationOf(form), caption), "*untitled - " + caption);
}

TEST(WindowModel, TheMenuTableHasEveryCommandOnceWithShortcutsThatParse) {
  std::set<WindowCommand> seen;
  std::set<std::string> shortcuts;
  for (const Menu& menu : WindowMenus())
    for (const MenuItem& item : menu.items) {
      EXPECT_TRUE(seen.insert(item.command).second) << item.caption;
      EXPECT_EQ(FindMenuItem(item.command), &item);
      if (item.shortcut.empty()) continue;
      EXPECT_TRUE(ParseShortcut(item.shortcut).has_value()) << item.shortcut;
      EXPECT_TRUE(shortcuts.insert(std::string(item.shortcut)).second) << item.shortcut;
    }
  EXPECT_EQ(seen.size(), 14u);
  EXPECT_EQ(WithoutMnemonic("Save &As\u2026"), "Save As\u2026");
  EXPECT_EQ(WithoutMnemonic("A && B"), "A & B");
  struct Case {
    const char* text;
    std::optional<ShortcutKeys> keys;
  };
  const Case cases[] = {
      {"Ctrl+O", ShortcutKeys{.ctrl = true, .letter = 'O'}},
      {"Ctrl+Shift+S", ShortcutKeys{.ctrl = true, .shift = true, .letter = 'S'}},
      {"F1", ShortcutKeys{.function_key = 1}},
      {"Alt+F12", ShortcutKeys{.alt = true, .function_key = 12}},
      {"", std::nullopt},
      {"Ctrl+", std::nullopt},
      {"Hyper+X", std::nullopt},
      {"F0", std::nullopt},
      {"Ctrl+o", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseShortcut(c.text), c.keys) << c.text;
}

}  // namespace
}  // namespace varnix
