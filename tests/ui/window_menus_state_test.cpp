// The real window's menu bar, help and honest state on the offscreen
// platform: menus built from the form model's table with their shortcuts,
// F1 and the About box, the status line and the marked list of a refused
// Write, a gauge whose words went stale, a typed entry shown in its own
// letters after a load, the second "not used" that cannot be picked, the
// title with the open file and the close prompt.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <string>
#include <vector>

#include "form/window_menu.h"
#include "sim/emulated_adapter.h"
#include "sim/simulated_keyboard.h"
#include "ui/qt/completing_combo.h"
#include "ui/qt/configuration_actions.h"
#include "ui/qt/gauge.h"
#include "ui/qt/main_window.h"

namespace varnix::qt {
namespace {

const char kGameFile[] = R"(format = "varnixcfg configuration"
version = 1
[Joy1]
type = "Custom"
pin1 = "Up Arrow"
pin2 = "Down Arrow"
pin3 = "Left Arrow"
pin4 = "Right Arrow"
pin5 = "not used"
pin6 = "Space"
pin7 = "not used"
pin9 = "not used"
[Joy2]
type = "Custom"
pin1 = "not used"
pin2 = "not used"
pin3 = "not used"
pin4 = "not used"
pin5 = "not used"
pin6 = "not used"
pin7 = "not used"
pin9 = "not used"
)";

class WindowMenusAndState : public ::testing::Test {
 protected:
  void Start(AdapterConfig config = {.absent = true}) {
    ASSERT_TRUE(dir_.isValid());
    adapter_ = std::make_unique<SimAdapterPeer>(config);
    keyboard_.AddPeer(adapter_.get());
    form_ = std::make_unique<MainWindow>(keyboard_, &keyboard_);
    form_->ask_close = [this] {
      ++close_asked_;
      return close_answer_;
    };
    form_->show_text = [this](const QString& title, const QString& text) { shown_.push_back({title, text}); };
    form_->open_manual = [this](const QString& url) {
      opened_.push_back(url);
      return true;
    };
    actions().ask_path = [this](bool) { return answer_; };
    actions().tell = [](bool, const QString&) {};
    actions().confirm_incomplete = [this](const QString& text) {
      warned_.push_back(text.toStdString());
      return save_incomplete_;
    };
    form_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form_.get()));
    form_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form_.get()));
  }
  ConfigurationActions& actions() { return form_->configuration_actions(); }
  CompletingCombo* List(const char* name) { return form_->findChild<CompletingCombo*>(name); }
  Gauge* GaugeNamed(const char* name) { return form_->findChild<Gauge*>(name); }
  std::string Status() { return form_->StatusLine()->text().toStdString(); }
  std::string Title() { return form_->windowTitle().toStdString(); }
  QString Put(const char* name, const char* text) {
    const QString path = dir_.filePath(name);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
    return path;
  }
  void Type(const char* list, const char* text) {
    CompletingCombo* l = List(list);
    l->setFocus();
    l->lineEdit()->selectAll();
    QTest::keyClicks(l, text);
  }

  QTemporaryDir dir_;
  SimulatedKeyboard keyboard_;
  std::unique_ptr<SimAdapterPeer> adapter_;
  std::unique_ptr<MainWindow> form_;
  QString answer_;
  int close_asked_ = 0;
  MainWindow::CloseAnswer close_answer_ = MainWindow::CloseAnswer::Cancel;
  std::vector<std::pair<QString, QString>> shown_;
  std::vector<QString> opened_;
  std::vector<std::string> warned_;
  bool save_incomplete_ = false;
};

TEST_F(WindowMenusAndState, TheMenuBarIsTheTableWithItsShortcuts) {
  Start();
  auto* bar = form_->findChild<QMenuBar*>("MenuBar");
  ASSERT_NE(bar, nullptr);
  const QList<QAction*> menus = bar->actions();
  ASSERT_EQ(menus.size(), static_cast<qsizetype>(WindowMenus().size()));
  for (qsizetype m = 0; m < menus.size(); ++m) {
    const Menu& want = WindowMenus()[static_cast<std::size_t>(m)];
    EXPECT_EQ(menus[m]->text().toStdString(), want.caption);
    std::vector<std::string> items;
    for (QAction* a : menus[m]->menu()->actions())
      if (!a->isSeparator()) items.push_back(a->text().toStdString() + "|" + a->shortcut().toString().toStdString());
    std::vector<std::string> expected;
    for (const MenuItem& item : want.items) expected.push_back(std::string(item.caption) + "|" + std::string(item.shortcut));
    EXPECT_EQ(items, expected);
  }
  EXPECT_EQ(form_->MenuAction(WindowCommand::SaveAs)->shortcut(), QKeySequence("Ctrl+Shift+S"));
  EXPECT_EQ(form_->MenuAction(WindowCommand::Documentation)->shortcut(), QKeySequence(Qt::Key_F1));
}

TEST_F(WindowMenusAndState, F1OpensTheManualAndAboutTellsVersionLicenceAndHome) {
  Start();
  QTest::keyClick(form_.get(), Qt::Key_F1);
  ASSERT_EQ(opened_.size(), 1u);
  EXPECT_TRUE(opened_[0].endsWith("README.md")) << opened_[0].toStdString();

  form_->MenuAction(WindowCommand::About)->trigger();
  ASSERT_EQ(shown_.size(), 1u);
  EXPECT_EQ(shown_[0].first, "About varnixcfg");
  EXPECT_TRUE(shown_[0].second.contains("varnixcfg " VARNIX_VERSION));
  EXPECT_TRUE(shown_[0].second.contains("MIT License"));
  EXPECT_TRUE(shown_[0].second.contains(QString::fromUtf8(kProjectAddress.data(), kProjectAddress.size())));

  form_->MenuAction(WindowCommand::KeyNames)->trigger();
  ASSERT_EQ(shown_.size(), 2u);
  EXPECT_TRUE(shown_[1].second.contains("Up Arrow  0x52")) << shown_[1].second.toStdString();
}

TEST_F(WindowMenusAndState, TheButtonsAndTheAdapterMenuRunTheTransactions) {
  Start();
  EXPECT_EQ(form_->findChild<QPushButton*>("ButtonRead")->text(), "Read");
  QTest::mouseClick(form_->findChild<QPushButton*>("ButtonRead"), Qt::LeftButton);
  QTRY_COMPARE(GaugeNamed("GaugeRead")->foreColor(), QColor(255, 0, 0));
  form_->MenuAction(WindowCommand::Verify)->trigger();
  EXPECT_EQ(GaugeNamed("GaugeVerify")->foreColor(), QColor(255, 0, 0));
  EXPECT_NE(Status().find("Verify: not connected. Plug the adapter in"), std::string::npos) << Status();
  EXPECT_NE(Status().find("varnix-emulator"), std::string::npos) << Status();
}

TEST_F(WindowMenusAndState, ARefusedWriteMarksAndFocusesTheListWithoutAChoice) {
  Start();
  Type("CB12", "zzz");
  ASSERT_EQ(List("CB12")->currentIndex(), -1);
  List("CB11")->setFocus();
  form_->MenuAction(WindowCommand::Write)->trigger();
  EXPECT_EQ(Status(), "Write: refused: Joy1 pin 2 has no choice. Choose an entry in its list, then Write again.");
  EXPECT_TRUE(List("CB12")->property("marked").toBool());
  EXPECT_TRUE(List("CB12")->hasFocus());
  // Once it has a choice the mark goes, and the gauge's words with it.
  Type("CB12", "s");
  EXPECT_FALSE(List("CB12")->property("marked").toBool());
  EXPECT_EQ(GaugeNamed("GaugeWrite")->StateText(), "0%");
  EXPECT_EQ(GaugeNamed("GaugeWrite")->foreColor(), QColor(255, 0, 0));
  EXPECT_NE(Status().find("changed since the Write ended"), std::string::npos) << Status();
}

TEST_F(WindowMenusAndState, AStaleGaugeDropsItsWordsAndGetsThemBackWhenTheChangeIsUndone) {
  Start({.image = {}, .answer_delay_ms = 1});
  form_->ButtonReadClick(nullptr);
  ASSERT_EQ(GaugeNamed("GaugeRead")->StateText(), QString::fromUtf8("100% \u2013 done"));
  Type("CB11", "a");
  EXPECT_EQ(GaugeNamed("GaugeRead")->StateText(), "100%");
  EXPECT_EQ(GaugeNamed("GaugeRead")->foreColor(), QColor(0, 128, 0));
  EXPECT_TRUE(GaugeNamed("GaugeRead")->toolTip().startsWith("The configuration changed since this Read ended."));
  Type("CB11", "not");
  EXPECT_EQ(GaugeNamed("GaugeRead")->StateText(), QString::fromUtf8("100% \u2013 done"));
}

TEST_F(WindowMenusAndState, ALoadShowsEachEntryInItsOwnLettersAndTheFileInTheTitle) {
  Start();
  EXPECT_EQ(Title(), "VARNIX configuration settings");
  Type("CB13", "left arrow");
  List("CB11")->setFocus();  // typing ends
  EXPECT_EQ(List("CB13")->currentText(), "Left Arrow");
  Type("CB13", "left arrow");
  EXPECT_EQ(List("CB13")->currentText(), "left arrow");  // still typing
  EXPECT_EQ(Title(), "*untitled - VARNIX configuration settings");
  actions().OpenFile(Put("game.toml", kGameFile));
  EXPECT_EQ(List("CB13")->currentText(), "Left Arrow");
  EXPECT_EQ(Title(), "game.toml - VARNIX configuration settings");
  EXPECT_EQ(Status(), "Loaded " + dir_.filePath("game.toml").toStdString() + ".");
  Type("CB16", "a");
  EXPECT_EQ(Title(), "*game.toml - VARNIX configuration settings");
  ASSERT_TRUE(actions().Save());
  EXPECT_EQ(Title(), "game.toml - VARNIX configuration settings");
  EXPECT_EQ(Status(), "Saved to " + dir_.filePath("game.toml").toStdString() + ".");
}

TEST_F(WindowMenusAndState, SavingAnIncompleteSetupWarnsFirst) {
  Start();
  Type("CB12", "zzz");
  answer_ = dir_.filePath("half.toml");
  save_incomplete_ = false;
  EXPECT_FALSE(actions().SaveAs());
  ASSERT_EQ(warned_.size(), 1u);
  EXPECT_EQ(warned_[0].rfind("Joy1 pin 2 has no choice", 0), 0u) << warned_[0];
  EXPECT_FALSE(QFile::exists(answer_));
  save_incomplete_ = true;
  EXPECT_TRUE(actions().SaveAs());
  EXPECT_TRUE(QFile::exists(answer_));
}

TEST_F(WindowMenusAndState, ClosingAChangedWindowAsksSaveDiscardOrCancel) {
  Start();
  EXPECT_TRUE(form_->close());  // unchanged: nothing to ask
  EXPECT_EQ(close_asked_, 0);
  form_->show();
  form_->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(form_.get()));
  Type("CB11", "a");
  close_answer_ = MainWindow::CloseAnswer::Cancel;
  EXPECT_FALSE(form_->close());
  EXPECT_TRUE(form_->isVisible());
  answer_ = dir_.filePath("kept.toml");
  close_answer_ = MainWindow::CloseAnswer::Save;
  EXPECT_TRUE(form_->close());
  EXPECT_TRUE(QFile::exists(answer_));
  form_->show();
  form_->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(form_.get()));
  Type("CB11", "b");
  close_answer_ = MainWindow::CloseAnswer::Discard;
  EXPECT_TRUE(form_->close());
  EXPECT_EQ(close_asked_, 3);
}

TEST_F(WindowMenusAndState, TheSecondNotUsedKeepsItsPlaceButCannotBePickedByHand) {
  Start();
  for (const char* name : {"CB11", "CB12", "CB13", "CB14", "CB16", "CB26"}) {
    SCOPED_TRACE(name);
    auto* model = qobject_cast<QStandardItemModel*>(List(name)->model());
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(List(name)->itemText(1), "not used");
    EXPECT_FALSE(model->item(1)->isEnabled());
    EXPECT_TRUE(model->item(0)->isEnabled());
  }
  EXPECT_TRUE(qobject_cast<QStandardItemModel*>(List("CB17")->model())->item(1)->isEnabled());  // "Power 5V"
  // The arrow keys pass over it; typing "not used" gives the first.
  List("CB11")->setFocus();
  QTest::keyClick(List("CB11"), Qt::Key_Down);
  EXPECT_EQ(List("CB11")->currentIndex(), 2);
  Type("CB12", "not used");
  EXPECT_EQ(List("CB12")->currentIndex(), 0);
}

TEST_F(WindowMenusAndState, AReadThatBringsTheSupplyToASignalPinSaysWhatItMeans) {
  Image image{};
  image[1] = 1;  // port 1 pin 1: code 1
  Start({.image = image, .answer_delay_ms = 1});
  form_->ButtonReadClick(nullptr);
  EXPECT_EQ(List("CB11")->currentIndex(), 1);
  EXPECT_EQ(List("CB11")->currentText(), "not used");
  EXPECT_NE(Status().find("Joy1 pin 1 holds code 1, the supply"), std::string::npos) << Status();
}

}  // namespace
}  // namespace varnix::qt
