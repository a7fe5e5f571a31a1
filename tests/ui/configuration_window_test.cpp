// Loading and saving configuration files in the real window on Qt's
// offscreen platform: by shortcut, by the context menu and by a dropped file;
// a refused file leaves the window as it was; nothing while a transaction runs.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <map>
#include <memory>
#include <string>

#include "sim/simulated_keyboard.h"
#include "form/configuration_load_save.h"
#include "form/form_layout.h"
#include "ui/qt/completing_combo.h"
#include "ui/qt/configuration_actions.h"
#include "named_controls.h"
#include "ui/qt/main_window.h"

namespace varnix::qt {
namespace {

// Joy1's type fixes pin 9, so the "Escape" given here cannot take effect and must lead to a
// message. Joy2 sets a single pin under "Custom".
const char kGameFile[] = R"(format = "varnixcfg configuration"
version = 1
[Joy1]
type = "MSX / Sharp MZ800"
pin1 = "w W"
pin2 = "s S"
pin3 = "a A"
pin4 = "d D"
pin6 = "Space"
pin7 = "Left Alt"
pin9 = "Escape"
[Joy2]
type = "Custom"
pin1 = "Up Arrow"
)";

class ConfigurationWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    form_ = std::make_unique<MainWindow>(keyboard_, &keyboard_);
    form_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form_.get()));
    actions().ask_path = [this](bool save) {
      ++asked_;
      asked_save_ = save;
      return answer_;
    };
    actions().tell = [this](bool error, const QString& text) { told_.push_back({error, text.toStdString()}); };
    actions().confirm_incomplete = [this](const QString& text) {
      warned_.push_back(text.toStdString());
      return save_incomplete_;
    };
  }

  ConfigurationActions& actions() { return form_->configuration_actions(); }
  QString Put(const char* name, const char* text) {
    const QString path = dir_.filePath(name);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
    return path;
  }
  std::string Shown(const char* list) const {
    return static_cast<QComboBox*>(form_->findChild<QWidget*>(list))->currentText().toStdString();
  }
  // Every list's selection and state and every label, as a user sees them.
  std::map<std::string, std::string> Window() const {
    std::map<std::string, std::string> w;
    for (QComboBox* c : form_->findChildren<QComboBox*>())
      w[c->objectName().toStdString()] =
          std::to_string(c->currentIndex()) + " " + c->currentText().toStdString() + (c->isEnabled() ? "" : " locked");
    for (QLabel* l : form_->findChildren<QLabel*>())
      if (FindControl(l->objectName().toStdString()) != nullptr) w[l->objectName().toStdString()] = l->text().toStdString();
    return w;
  }
  void Drop(QWidget* onto, const QString& path) {
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(path)});
    data.setText(path);
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(onto, &enter);
    drag_accepted_ = enter.isAccepted();
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(onto, &drop);
  }

  QTemporaryDir dir_;
  SimulatedKeyboard keyboard_;
  std::unique_ptr<MainWindow> form_;
  QString answer_;
  int asked_ = 0;
  bool asked_save_ = false;
  bool drag_accepted_ = false;
  std::vector<std::pair<bool, std::string>> told_;
  std::vector<std::string> warned_;  // the warnings before saving an incomplete configuration
  bool save_incomplete_ = true;
};

TEST_F(ConfigurationWindow, CtrlOLoadsAFileAndSaysWhichPinsTheTypeFixed) {
  answer_ = Put("game.toml", kGameFile);
  QTest::keyClick(form_.get(), Qt::Key_O, Qt::ControlModifier);
  EXPECT_EQ(asked_, 1);
  EXPECT_FALSE(asked_save_);
  EXPECT_EQ(Shown("Joy1Type"), "MSX / Sharp MZ800");
  EXPECT_EQ(Shown("CB11"), "w W");
  EXPECT_EQ(Shown("CB17"), "Left Alt");
  EXPECT_EQ(Shown("CB19"), "GND");  // the profile's, not the file's Escape
  EXPECT_FALSE(form_->findChild<QWidget*>("CB19")->isEnabled());
  EXPECT_EQ(Shown("CB21"), "Up Arrow");
  EXPECT_EQ(static_cast<QLabel*>(form_->findChild<QWidget*>("Label19"))->text().toStdString(), "GND");
  // A pin fixed by the type does not fail the load: there is one message, not marked as an error,
  // with the value kept and the one passed over.
  ASSERT_EQ(told_.size(), 1u);
  EXPECT_FALSE(told_[0].first);
  EXPECT_EQ(told_[0].second, answer_.toStdString() + ": Joy1 pin 9: fixed at \"GND\" by MSX / Sharp MZ800, not \"Escape\"");
}

TEST_F(ConfigurationWindow, CtrlShiftSSavesWhatTheWindowHoldsAndItLoadsBackTheSame) {
  answer_ = Put("game.toml", kGameFile);
  actions().Open();
  const auto loaded = Window();
  answer_ = dir_.filePath("saved.toml");
  QTest::keyClick(form_.get(), Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_TRUE(asked_save_);
  ASSERT_TRUE(QFile::exists(answer_));

  form_.reset();
  form_.reset(new MainWindow(keyboard_, &keyboard_));
  ASSERT_TRUE(LoadConfigurationFile(answer_.toStdString(), *form_).ok);
  EXPECT_EQ(Window(), loaded);
}

TEST_F(ConfigurationWindow, TheContextMenuOffersOpenAndSave) {
  answer_ = Put("game.toml", kGameFile);
  std::vector<std::string> items;
  // Queued before the signal is emitted, because the menu runs inside that call. The lambda reads
  // the items, triggers the first and closes the menu, which lets the emit return.
  QTimer::singleShot(0, [&] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    for (QAction* a : menu->actions()) items.push_back(a->text().toStdString());
    menu->actions().front()->trigger();
    menu->close();
  });
  emit form_->customContextMenuRequested(QPoint(300, 470));
  EXPECT_EQ(items, (std::vector<std::string>{"Open configuration...", "Save configuration..."}));
  EXPECT_EQ(asked_, 1);
  EXPECT_EQ(Shown("Joy1Type"), "MSX / Sharp MZ800");
}

TEST_F(ConfigurationWindow, AFileDroppedOnTheWindowOrOnAListLoads) {
  const QString path = Put("game.toml", kGameFile);
  Drop(form_.get(), path);
  EXPECT_TRUE(drag_accepted_);
  EXPECT_EQ(Shown("CB12"), "s S");

  // Moves the list off "s S", so that the check below can pass only if the second drop loads the
  // file again.
  static_cast<QComboBox*>(form_->findChild<QWidget*>("CB12"))->setCurrentIndex(0);
  Drop(static_cast<QComboBox*>(form_->findChild<QWidget*>("CB12"))->lineEdit(), path);
  EXPECT_EQ(Shown("CB12"), "s S");  // loaded, not typed in as the file's name
  EXPECT_EQ(asked_, 0);
}

TEST_F(ConfigurationWindow, ARefusedFileLeavesTheWindowAsItWas) {
  answer_ = Put("game.toml", kGameFile);
  // Starts from a loaded configuration, so that a reset to the defaults would show as well.
  actions().Open();
  // The good load left its message about pin 9, which would otherwise be counted below.
  told_.clear();
  const auto before = Window();
  answer_ = Put("bad.toml", "format = \"varnixcfg configuration\"\nversion = 1\n[Joy1]\ntype = \"Custom\"\n"
                            "pin1 = \"a A\"\n[Joy2]\npin9 = \"Hyper\"\n");
  QTest::keyClick(form_.get(), Qt::Key_O, Qt::ControlModifier);
  Drop(form_.get(), dir_.filePath("missing.toml"));
  EXPECT_EQ(Window(), before);
  ASSERT_EQ(told_.size(), 2u);
  EXPECT_TRUE(told_[0].first);
  EXPECT_EQ(told_[0].second, answer_.toStdString() + ": line 7: unknown key \"Hyper\" for Joy2 pin 9");
  EXPECT_EQ(told_[1].second, dir_.filePath("missing.toml").toStdString() + ": no such file");
}

TEST_F(ConfigurationWindow, NothingIsLoadedOrSavedWhileATransactionRuns) {
  const QString path = Put("game.toml", kGameFile);
  answer_ = path;
  const auto before = Window();
  // The keys and the drop arrive while the handler is still running, as they would in the middle
  // of a transaction.
  form_->RunHandler([&] {
    QTest::keyClick(form_.get(), Qt::Key_O, Qt::ControlModifier);
    QTest::keyClick(form_.get(), Qt::Key_S, Qt::ControlModifier);
    Drop(form_.get(), path);
    EXPECT_FALSE(drag_accepted_);
  });
  // No path was asked for and no message given, so the refusal comes before the question and is
  // silent.
  EXPECT_EQ(asked_, 0);
  EXPECT_TRUE(told_.empty());
  EXPECT_EQ(Window(), before);
}

}  // namespace
}  // namespace varnix::qt
