// Undo and redo, and the joystick tester, in the real window on Qt's
// offscreen platform: Ctrl+Z and Ctrl+Shift+Z put whole setups back, none
// while the tester runs; the tester lights the pins whose keys are held,
// names each key, keeps the transactions off, takes no key but Esc, and
// cannot start during a transaction.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMetaObject>
#include <QTest>
#include <deque>
#include <memory>
#include <string>

#include "config/key_table.h"
#include "config/port_settings.h"
#include "form/configuration_load_save.h"
#include "form/window_menu.h"
#include "sim/emulated_adapter.h"
#include "support/adapter_rig.h"
#include "support/handed_keys.h"
#include "named_controls.h"
#include "sim/simulated_keyboard.h"
#include "ui/qt/main_window.h"
#include "ui/qt/setup_undo.h"
#include "ui/qt/window_tester.h"

namespace varnix::qt {
namespace {

class UndoAndTester : public ::testing::Test {
 protected:
  void SetUp() override {
    form_ = std::make_unique<MainWindow>(keyboard_, &keyboard_);
    undo_ = &form_->undo();
    tester_ = &form_->tester();
    form_->SetKeySourceOpener([this](std::string&) { return test::KeysOf(keys_); });
    form_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form_.get()));
  }
  bool Lit(const std::string& name) const {
    return test::Named<QWidget>(*form_, name)->property("lit").toBool();
  }
  void ChooseType(Port port, int type) {
    form_->SetItemIndex(TypeList(port), type);
    ApplyProfile(*form_, port);
    Settle();
  }
  // The window's own handling of a change comes back through its event loop.
  static void Settle() { QCoreApplication::processEvents(); }
  // What the tester says shows on the status line.
  std::string Line() const { return form_->StatusLine()->text().toStdString(); }

  SimulatedKeyboard keyboard_;
  std::unique_ptr<MainWindow> form_;
  SetupUndo* undo_ = nullptr;
  WindowTester* tester_ = nullptr;
  test::HandedKeys keys_;
};

TEST_F(UndoAndTester, CtrlZAndCtrlShiftZPutBackWholeSetupsALoadedFileBeingOneStep) {
  EXPECT_FALSE(undo_->undo_action()->isEnabled());
  ChooseType(1, 3);  // MSX: pin 5 and 9 locked
  ASSERT_TRUE(LoadConfigurationFile(std::string(VARNIX_EXAMPLES_DIR) + "/mame-players-1-and-2.toml", *form_).ok);
  Settle();
  EXPECT_EQ(form_->ItemIndex(PinList(1, 6)), KeyIndexOfUsage(0xE0));  // Left Control
  test::Named<QWidget>(*form_, "ButtonRead")->setFocus();
  QTest::keyClick(form_.get(), Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(form_->ItemIndex(TypeList(1)), 3);
  EXPECT_FALSE(form_->IsEnabled(PinList(1, 9)));
  EXPECT_EQ(form_->ItemIndex(PinList(2, 1)), 0);
  QTest::keyClick(form_.get(), Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(form_->ItemIndex(TypeList(1)), 0);
  EXPECT_TRUE(form_->IsEnabled(PinList(1, 9)));
  EXPECT_FALSE(undo_->undo_action()->isEnabled());
  QTest::keyClick(form_.get(), Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
  QTest::keyClick(form_.get(), Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(form_->ItemIndex(PinList(2, 1)), KeyIndexOfUsage(0x15));  // r R
  EXPECT_FALSE(undo_->redo_action()->isEnabled());
}

TEST_F(UndoAndTester, TheTesterLightsThePinsOfTheHeldKeysNamesThemAndEndsWithEsc) {
  ChooseType(2, 1);                          // Joy2 Amstrad CPC
  form_->SetItemIndex(PinList(2, 6), 42);    // Space on Joy2 pin 6
  form_->SetItemIndex(PinList(1, 1), 42);    // and on Joy1 pin 1
  Settle();
  tester_->action()->trigger();
  ASSERT_TRUE(tester_->running());
  EXPECT_TRUE(tester_->action()->isChecked());
  EXPECT_FALSE(test::IsEnabled(*form_, "ButtonRead"));
  EXPECT_FALSE(undo_->undo_action()->isEnabled()) << "no undo while testing";

  keys_.keys = {{0x2C, true, ""}};
  tester_->Poll();
  EXPECT_EQ(Line(), "Joy1 pin 1 (Up), Joy2 pin 6 (Button 1): Space");
  EXPECT_TRUE(Lit("CB11") && Lit("Label11") && Lit("CB26") && Lit("Label26"));
  EXPECT_FALSE(Lit("CB16"));

  // No key of the user's reaches a list meanwhile.
  auto* cb21 = test::Named<CompletingCombo>(*form_, "CB21");
  cb21->setFocus();
  const int before = form_->ItemIndex(PinList(2, 1));
  QTest::keyClicks(cb21->lineEdit(), "x");
  EXPECT_EQ(form_->ItemIndex(PinList(2, 1)), before);

  keys_.keys = {{0x2C, false, ""}, {0x52, true, ""}};
  tester_->Poll();
  EXPECT_FALSE(Lit("CB11") || Lit("CB26"));
  EXPECT_EQ(Line(), "Up Arrow: no pin of this setup gives it, the window may not hold the adapter's setup (a Read shows it)");

  QTest::keyClick(cb21, Qt::Key_Escape);
  EXPECT_FALSE(tester_->running());
  EXPECT_TRUE(keys_.stopped);
  EXPECT_TRUE(test::IsEnabled(*form_, "ButtonRead"));
  EXPECT_TRUE(undo_->undo_action()->isEnabled());
}

TEST_F(UndoAndTester, TheTesterCannotStartDuringATransactionAndSaysWhyItStops) {
  bool refused = false;
  form_->RunHandler([&] {
    tester_->Start();
    refused = !tester_->running();
  });
  EXPECT_TRUE(refused);
  EXPECT_EQ(Line(), std::string(kNotDuringTransfer));
  EXPECT_FALSE(keys_.started);

  tester_->Start();
  ASSERT_TRUE(tester_->running());
  keys_.failure = KeysFailure{KeysFault::DeviceLost, "read from /dev/input/event3: No such device"};
  tester_->Poll();
  EXPECT_FALSE(tester_->running());
  EXPECT_EQ(Line(), "The joystick tester stopped: read from /dev/input/event3: No such device");
}


TEST_F(UndoAndTester, TheMenusHoldUndoRedoTheExamplesByTitleAndTheTester) {
  form_->SetExampleFolders({"/nonexistent/examples", VARNIX_EXAMPLES_DIR});
  EXPECT_EQ(form_->MenuAction(WindowCommand::Undo), undo_->undo_action());
  EXPECT_EQ(form_->MenuAction(WindowCommand::TestJoystick), tester_->action());
  EXPECT_EQ(tester_->action()->shortcut(), QKeySequence("Ctrl+T"));
  auto* examples = form_->findChild<QMenu*>("ExamplesMenu");
  ASSERT_NE(examples, nullptr);
  QMetaObject::invokeMethod(examples, "aboutToShow");
  QStringList titles;
  for (QAction* a : examples->actions()) titles << a->text();
  ASSERT_EQ(titles.size(), 9) << titles.join("|").toStdString();
  EXPECT_EQ(titles[0], "Caprice32 (Amstrad CPC): joystick emulation, cursor keys, Z and X");
  const qsizetype mame = titles.indexOf("MAME: the default keys of players 1 and 2");
  ASSERT_GE(mame, 0);
  examples->actions()[mame]->trigger();
  Settle();
  EXPECT_EQ(form_->ItemIndex(PinList(2, 6)), KeyIndexOfUsage(0x04));  // a A
  // An example is no open file: a save asks where, never over the example.
  EXPECT_EQ(form_->state().file(), "");
  EXPECT_EQ(form_->windowTitle().indexOf("mame-players-1-and-2.toml"), -1) << form_->windowTitle().toStdString();
  form_->MenuAction(WindowCommand::Undo)->trigger();
  EXPECT_EQ(form_->ItemIndex(PinList(2, 6)), 0);
  form_->MenuAction(WindowCommand::Redo)->trigger();
  EXPECT_EQ(form_->ItemIndex(PinList(2, 6)), KeyIndexOfUsage(0x04));

  // No example shows where none is installed.
  form_->SetExampleFolders({"/nonexistent/examples"});
  QMetaObject::invokeMethod(examples, "aboutToShow");
  ASSERT_EQ(examples->actions().size(), 1);
  EXPECT_FALSE(examples->actions()[0]->isEnabled());
}

TEST_F(UndoAndTester, AReadIsOneStepThatUndoTakesBackAndNoTransactionRunsDuringATest) {
  SimAdapterPeer adapter({.image = test::MakeImage({2, 0x52, 0x51, 0x50, 0x4F, 0x2C, 1, 0,  //
                                                    3, 4, 5, 6, 7, 0xE0, 0xE2, 1})});
  keyboard_.AddPeer(&adapter);
  form_->SetItemIndex(PinList(1, 1), 10);
  Settle();
  form_->MenuAction(WindowCommand::Read)->trigger();
  Settle();
  EXPECT_EQ(form_->ItemIndex(TypeList(2)), 3);
  form_->MenuAction(WindowCommand::Undo)->trigger();
  EXPECT_EQ(form_->ItemIndex(TypeList(2)), 0);
  EXPECT_EQ(form_->ItemIndex(PinList(1, 1)), 10) << "the setup the user had before the Read";
  EXPECT_EQ(form_->ItemIndex(PinList(1, 6)), 0);

  tester_->action()->trigger();
  ASSERT_TRUE(tester_->running());
  const unsigned pairs = adapter.adapter().pairs_handled();
  form_->MenuAction(WindowCommand::Write)->trigger();
  EXPECT_EQ(adapter.adapter().pairs_handled(), pairs);
  EXPECT_EQ(Line(), "Write: the joystick test is running; Esc ends it.");
  tester_->action()->trigger();
  EXPECT_FALSE(tester_->running());
}

}  // namespace
}  // namespace varnix::qt
