// Undo and redo of the window's setup: each change of the user's is one
// step, a Read is one step that gives back what the user had, and every
// step put back restores the lists, their locks and captions exactly.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "config/configuration_value.h"
#include "config/port_settings.h"
#include "form/configuration_load_save.h"
#include "form/form_gauge.h"
#include "form/setup_history.h"
#include "support/adapter_rig.h"

namespace varnix {
namespace {

// What a step must bring back: every list's choice, every lock, every caption.
struct Shown {
  std::map<std::string, int, std::less<>> choices;
  std::map<std::string, bool, std::less<>> enabled;
  std::map<std::string, std::string, std::less<>> captions;
  friend bool operator==(const Shown&, const Shown&) = default;
};

Shown ShownOf(const MemoryForm& form) {
  Shown s{{}, form.enabled, form.captions};
  for (const auto& [name, list] : form.lists) s.choices[name] = list.index;
  return s;
}

struct Change {
  const char* what;
  std::function<void(test::Rig&, SetupHistory&)> make;
};

// A change the user makes in the window: done, then told to the history.
std::function<void(test::Rig&, SetupHistory&)> ByUser(std::function<void(MemoryForm&)> act) {
  return [act](test::Rig& rig, SetupHistory& history) {
    act(rig.form);
    history.Changed(ConfigurationOf(rig.form));
  };
}

void ChooseType(MemoryForm& form, Port port, int type) {
  form.SetItemIndex(TypeList(port), type);
  ApplyProfile(form, port);
}

const std::vector<Change>& Changes() {
  static const std::vector<Change> changes = {
      {"Joy1 type MSX, with its profile", ByUser([](MemoryForm& f) { ChooseType(f, 1, 3); })},
      {"Joy1 pin 6 Space", ByUser([](MemoryForm& f) { f.SetItemIndex(PinList(1, 6), 42); })},
      {"Joy2 pin 1 typed text that matches nothing", ByUser([](MemoryForm& f) { f.SetItemIndex(PinList(2, 1), -1); })},
      {"Joy2 type Amstrad CPC, with its profile", ByUser([](MemoryForm& f) { ChooseType(f, 2, 1); })},
      // A choice the profile would turn back, were it run again.
      {"Joy2 pin 7 the supply row", ByUser([](MemoryForm& f) { f.SetItemIndex(PinList(2, 7), 1); })},
      {"a loaded example", ByUser([](MemoryForm& f) {
         ASSERT_TRUE(LoadConfigurationFile(std::string(VARNIX_EXAMPLES_DIR) + "/mame-players-1-and-2.toml", f).ok);
       })},
      {"a Read of the adapter", [](test::Rig& rig, SetupHistory& history) {
         history.Suspend();
         ASSERT_EQ(ReadOnGauge(rig.form, rig.link).ending, TransferEnding::Done);
         history.Resume(ConfigurationOf(rig.form));
       }},
      {"Joy1 type Multiplatform, with its profile", ByUser([](MemoryForm& f) { ChooseType(f, 1, 4); })},
  };
  return changes;
}

// The adapter holds another setup than any of the changes: Atari on Joy1, MSX on Joy2.
test::Rig MakeRig() {
  return test::Rig({.image = test::MakeImage({2, 0x52, 0x51, 0x50, 0x4F, 0x2C, 1, 0,  //
                                              0x83, 4, 5, 6, 7, 0x1D, 0x1B, 1})});
}

TEST(SetupHistory, EveryChangeIsOneStepThatUndoAndRedoPutBackExactly) {
  test::Rig rig = MakeRig();
  SetupHistory history(ConfigurationOf(rig.form));
  std::vector<Shown> after{ShownOf(rig.form)};  // after[i]: the window after i changes
  for (const Change& change : Changes()) {
    change.make(rig, history);
    ASSERT_NE(ShownOf(rig.form), after.back()) << change.what << " changed nothing";
    after.push_back(ShownOf(rig.form));
  }
  EXPECT_FALSE(history.CanRedo());
  for (std::size_t i = Changes().size(); i > 0; --i) {
    ASSERT_TRUE(history.CanUndo()) << "before undoing " << Changes()[i - 1].what;
    RestoreSetup(rig.form, *history.Undo());
    EXPECT_EQ(ShownOf(rig.form), after[i - 1]) << "undoing " << Changes()[i - 1].what;
  }
  EXPECT_FALSE(history.CanUndo());
  EXPECT_FALSE(history.Undo());
  for (std::size_t i = 1; i <= Changes().size(); ++i) {
    ASSERT_TRUE(history.CanRedo());
    RestoreSetup(rig.form, *history.Redo());
    EXPECT_EQ(ShownOf(rig.form), after[i]) << "redoing " << Changes()[i - 1].what;
  }
  EXPECT_FALSE(history.Redo());
}

TEST(SetupHistory, UndoAfterAReadGivesBackTheSetupTheUserHadThoughTheReadSetEveryList) {
  test::Rig rig = MakeRig();
  ChooseType(rig.form, 1, 3);
  rig.form.SetItemIndex(PinList(1, 1), 10);
  const Shown mine = ShownOf(rig.form);
  SetupHistory history(ConfigurationOf(rig.form));
  history.Suspend();
  // While the Read runs, every list it sets reaches the window's change
  // handling: none is a step, and Undo cannot run.
  rig.When([&] { return rig.form.ItemIndex(TypeList(1)) == 2; }, [&] {
    history.Changed(ConfigurationOf(rig.form));
    EXPECT_FALSE(history.CanUndo());
    EXPECT_FALSE(history.Undo());
  });
  ASSERT_EQ(ReadOnGauge(rig.form, rig.link).ending, TransferEnding::Done);
  ASSERT_TRUE(rig.users.back()->done());
  history.Resume(ConfigurationOf(rig.form));
  RestoreSetup(rig.form, *history.Undo());
  EXPECT_EQ(ShownOf(rig.form), mine);
  EXPECT_FALSE(history.CanUndo());
}

TEST(SetupHistory, NoStepForNoChangeANewChangeDropsRedoAndTheOldestGoFirst) {
  test::Rig rig;
  SetupHistory history(ConfigurationOf(rig.form), 2);
  history.Changed(ConfigurationOf(rig.form));
  EXPECT_FALSE(history.CanUndo());
  // A transaction that leaves the setup as it was is no step either.
  history.Suspend();
  history.Resume(ConfigurationOf(rig.form));
  EXPECT_FALSE(history.CanUndo());

  for (int key : {10, 11, 12}) {
    rig.form.SetItemIndex(PinList(1, 1), key);
    history.Changed(ConfigurationOf(rig.form));
  }
  RestoreSetup(rig.form, *history.Undo());
  RestoreSetup(rig.form, *history.Undo());
  EXPECT_EQ(rig.form.ItemIndex(PinList(1, 1)), 10);
  EXPECT_FALSE(history.CanUndo()) << "only two steps are kept";
  rig.form.SetItemIndex(PinList(1, 2), 20);
  history.Changed(ConfigurationOf(rig.form));
  EXPECT_FALSE(history.CanRedo());
  RestoreSetup(rig.form, *history.Undo());
  EXPECT_EQ(rig.form.ItemIndex(PinList(1, 2)), 0);
  EXPECT_EQ(rig.form.ItemIndex(PinList(1, 1)), 10);
}

}  // namespace
}  // namespace varnix
