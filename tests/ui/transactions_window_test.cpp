// Whole transactions through the real window: MainWindow on Qt's offscreen
// platform, its buttons clicked, the simulated keyboard as its lock keys and
// the emulated adapter at the other end, all on the virtual clock (a Read
// with its 1.6 s wake runs in milliseconds). What is checked is what a user
// sees: the lists' texts and enabled states, the labels, the gauges' pixels.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sim/emulated_adapter.h"
#include "sim/simulated_keyboard.h"
#include "link/stop_request.h"
#include "support/adapter_rig.h"
#include "ui/qt/completing_combo.h"
#include "ui/qt/gauge.h"
#include "ui/qt/log_memo.h"
#include "named_controls.h"
#include "ui/qt/main_window.h"

namespace varnix::qt {
namespace {

QApplication& App() {
  static int argc = 1;
  static char name[] = "transactions_window_test";
  static char* argv[] = {name, nullptr};
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static QApplication* app =
      qobject_cast<QApplication*>(QCoreApplication::instance()) ? qobject_cast<QApplication*>(QCoreApplication::instance())
                                                                : new QApplication(argc, argv);
  return *app;
}

Image MakeImage(std::initializer_list<int> bytes) {
  Image image{};
  std::size_t i = 0;
  for (int b : bytes) image[i++] = static_cast<std::uint8_t>(b);
  return image;
}

// Port 1: MSX / Sharp MZ800 with pin 5 on, pin 6 code 1 (reset by the
// profile), pin 9 Space (forced to GND). Port 2: Atari / Commodore C64,
// codes no row holds on pins 2 and 3, pin 7 forced to Power 5V.
const Image kAdapterImage = MakeImage({0x83, 5, 7, 0x2C, 0xE7, 1, 4, 0x2C, 0x02, 30, 2, 0x80, 9, 8, 8, 5});
// The same as the profiles leave it: what a Read puts in the window.
const Image kAsProfilesLeaveIt = MakeImage({0x83, 5, 7, 0x2C, 0xE7, 0, 4, 1, 0x02, 30, 0, 0, 9, 8, 1, 0});

// Key presses posted to a list's field, as the window system would queue
// them: select all, then the letters. They are handled at the next pump.
void PostTyping(QComboBox* list, const QString& letters) {
  QLineEdit* field = list->lineEdit();
  auto post = [field](int key, Qt::KeyboardModifiers mods, const QString& text) {
    QCoreApplication::postEvent(field, new QKeyEvent(QEvent::KeyPress, key, mods, text));
    QCoreApplication::postEvent(field, new QKeyEvent(QEvent::KeyRelease, key, mods, text));
  };
  post(Qt::Key_A, Qt::ControlModifier, QString());
  for (QChar c : letters)
    post(Qt::Key_A + (c.toLower().unicode() - 'a'), c.isUpper() ? Qt::ShiftModifier : Qt::NoModifier, QString(c));
}

class WindowTransaction : public ::testing::Test {
 protected:
  void SetUp() override { App(); }

  void Start(AdapterConfig config) {
    adapter_ = std::make_unique<SimAdapterPeer>(config);
    keyboard_.AddPeer(adapter_.get());
    form_ = std::make_unique<MainWindow>(keyboard_, &keyboard_);
    form_->show();
    QCoreApplication::processEvents();
  }
  void When(std::function<bool()> cond, std::function<void()> act) {
    users_.push_back(std::make_unique<test::OnceAtPump>(std::move(cond), std::move(act)));
    keyboard_.AddPeer(users_.back().get());
  }

  MainWindow& form() { return *form_; }
  EmulatedAdapter& adapter() { return adapter_->adapter(); }
  QString Text(const char* list) { return qobject_cast<QComboBox*>(form_->findChild<QWidget*>(list))->currentText(); }
  bool Enabled(const char* control) { return form_->findChild<QWidget*>(control)->isEnabled(); }
  QString Label(const char* label) { return qobject_cast<QLabel*>(form_->findChild<QWidget*>(label))->text(); }
  QStringList Log() { return form_->findChild<LogMemo*>("Memo1")->Lines(); }
  int Count(const QString& prefix) {
    int n = 0;
    for (const QString& line : Log()) n += line.startsWith(prefix);
    return n;
  }
  bool ButtonsEnabled() { return Enabled("ButtonRead") && Enabled("ButtonWrite") && Enabled("ButtonVerify"); }
  bool ButtonsDisabled() { return !Enabled("ButtonRead") && !Enabled("ButtonWrite") && !Enabled("ButtonVerify"); }
  bool AllLocksOff() { return keyboard_.locks() == LockState{}; }

  // The colours a user sees on a gauge: near its left end (filled once
  // there is any progress) and near its right end (filled only at 100),
  // inside a failure's frame, above the text.
  std::pair<QColor, QColor> GaugeEnds(Gauge* gauge) {
    const QImage image = gauge->grab().toImage();
    const qreal dpr = image.devicePixelRatio();
    const int y = qRound(6 * dpr), inset = qRound(6 * dpr);
    return {image.pixelColor(inset, y), image.pixelColor(image.width() - 1 - inset, y)};
  }

  SimulatedKeyboard keyboard_;
  std::unique_ptr<SimAdapterPeer> adapter_;
  std::vector<std::unique_ptr<test::OnceAtPump>> users_;  // the user, acting in the middle of a transaction
  std::unique_ptr<MainWindow> form_;
};

const QColor kQtNavy(0, 0, 128), kQtGreen(0, 128, 0), kQtRed(255, 0, 0), kQtWhite(255, 255, 255);

TEST_F(WindowTransaction, ReadShowsTheAdaptersConfigurationAsTheProfilesShapeIt) {
  Start({.image = kAdapterImage, .answer_delay_ms = 10});
  bool locked_out = false;
  When([&] { return form().findChild<Gauge*>("GaugeRead")->progress() == 50; },
       [&] {
         locked_out = ButtonsDisabled();
         form().findChild<QPushButton*>("ButtonWrite")->click();  // a disabled button ignores the click
         form().findChild<QPushButton*>("ButtonVerify")->click();
       });
  const std::uint32_t start = keyboard_.GetTickCount();
  form().findChild<QPushButton*>("ButtonRead")->click();

  EXPECT_TRUE(locked_out);
  EXPECT_EQ(adapter().writes_completed(), 0u);
  EXPECT_EQ(form().findChild<Gauge*>("GaugeVerify")->progress(), 0);
  EXPECT_TRUE(ButtonsEnabled());
  const std::map<std::string, QString> texts = {
      {"Joy1Type", "MSX / Sharp MZ800"}, {"CB11", "b B"},       {"CB12", "d D"},      {"CB13", "Space"},
      {"CB14", "Right GUI"},             {"CB15", "Power 5V"},  {"CB16", "not used"}, {"CB17", "a A"},
      {"CB19", "GND"},                   {"Joy2Type", "Atari / Commodore C64"},       {"CB21", "1 !"},
      {"CB22", "not used"},              {"CB23", "not used"},  {"CB24", "f F"},      {"CB25", "not used"},
      {"CB26", "e E"},                   {"CB27", "Power 5V"},  {"CB29", "not used"}};
  for (const auto& [list, text] : texts) EXPECT_EQ(Text(list.c_str()), text) << list;
  for (const char* locked : {"CB15", "CB19", "CB25", "CB27", "CB29"}) EXPECT_FALSE(Enabled(locked)) << locked;
  for (const char* free : {"CB16", "CB17", "CB26", "Joy1Type", "Joy2Type"}) EXPECT_TRUE(Enabled(free)) << free;
  EXPECT_EQ(Label("Label15"), "Power");
  EXPECT_EQ(Label("Label19"), "GND");
  EXPECT_EQ(Label("Label26"), "Button");
  EXPECT_EQ(Label("Label27"), "Power");
  EXPECT_EQ(Label("Label29"), "N.C.");

  EXPECT_EQ(form().findChild<Gauge*>("GaugeRead")->progress(), 100);
  EXPECT_EQ(GaugeEnds(form().findChild<Gauge*>("GaugeRead")), std::make_pair(kQtGreen, kQtGreen));
  EXPECT_EQ(GaugeEnds(form().findChild<Gauge*>("GaugeWrite")), std::make_pair(kQtWhite, kQtWhite));
  EXPECT_EQ(Log().front(), "Memo1");
  EXPECT_EQ(Count("Recv "), 16);
  EXPECT_EQ(Log().back(), "END.");
  EXPECT_TRUE(AllLocksOff());
  // The wake sequence, 65 pairs and the final half second, in virtual time.
  EXPECT_GE(keyboard_.GetTickCount() - start, 1620u + 65u * 10u + 500u);
}

TEST_F(WindowTransaction, WriteStoresWhatTheUserTypedAndReadShowedInTheAdapter) {
  Start({.image = kAdapterImage});
  form().findChild<QPushButton*>("ButtonRead")->click();
  // The user types "MS" into port 2's type list: it completes to the entry,
  // and its profile runs.
  PostTyping(form().findChild<CompletingCombo*>("Joy2Type"), "MS");
  QCoreApplication::processEvents();
  EXPECT_EQ(Text("Joy2Type"), "MSX / Sharp MZ800");
  EXPECT_EQ(Text("CB25"), "Power 5V");
  EXPECT_EQ(Text("CB29"), "GND");
  EXPECT_EQ(Text("CB27"), "not used");  // MSX frees pin 7 and resets its "Power 5V"

  form().findChild<QPushButton*>("ButtonWrite")->click();
  Image want = kAsProfilesLeaveIt;
  want[8] = 0x83;
  want[14] = 0;
  want[15] = 1;
  EXPECT_EQ(adapter().image(), want);
  EXPECT_EQ(adapter().writes_completed(), 1u);
  EXPECT_EQ(Count("Send "), 16);
  EXPECT_TRUE(Log().contains("Send 83"));
  EXPECT_EQ(Log().back(), "END.");
  EXPECT_EQ(GaugeEnds(form().findChild<Gauge*>("GaugeWrite")), std::make_pair(kQtGreen, kQtGreen));
  EXPECT_EQ(GaugeEnds(form().findChild<Gauge*>("GaugeRead")), std::make_pair(kQtGreen, kQtGreen));  // its own gauge only
  EXPECT_TRUE(ButtonsEnabled());
  EXPECT_TRUE(AllLocksOff());
}

TEST_F(WindowTransaction, VerifyMismatchTurnsTheGaugeRedWhereItStood) {
  Start({.image = kAsProfilesLeaveIt, .answer_delay_ms = 20});
  form().findChild<QPushButton*>("ButtonRead")->click();
  PostTyping(form().findChild<CompletingCombo*>("CB13"), "b");  // "b B" in place of "Space"
  QCoreApplication::processEvents();
  EXPECT_EQ(Text("CB13"), "b B");

  form().findChild<QPushButton*>("ButtonVerify")->click();
  EXPECT_EQ(form().findChild<Gauge*>("GaugeVerify")->progress(), 30);
  EXPECT_EQ(GaugeEnds(form().findChild<Gauge*>("GaugeVerify")), std::make_pair(kQtRed, kQtWhite));
  EXPECT_EQ(Log().back(), "END.");
  EXPECT_EQ(Count("Recv "), 16 + 4);
  EXPECT_EQ(Text("CB13"), "b B");  // a Verify never sets a pin
  EXPECT_TRUE(ButtonsEnabled());
  EXPECT_TRUE(AllLocksOff());
}

TEST_F(WindowTransaction, ATypeTheUserTypesDuringAWriteIsSentWithItsProfile) {
  Start({.image = kAdapterImage, .answer_delay_ms = 5});
  // While port 1's pins go out, the user types into port 2's type list; the
  // key presses are queued and handled by the transaction's next pump.
  When([&] { return form().findChild<Gauge*>("GaugeWrite")->progress() == 40; }, [&] { PostTyping(form().findChild<CompletingCombo*>("Joy2Type"), "MS"); });
  bool seen_during = false;
  When([&] { return form().findChild<Gauge*>("GaugeWrite")->progress() == 60; },
       [&] { seen_during = Text("Joy2Type") == "MSX / Sharp MZ800" && Label("Label29") == "GND" && !Enabled("CB29"); });
  form().findChild<QPushButton*>("ButtonWrite")->click();

  EXPECT_TRUE(seen_during);
  const Image& stored = adapter().image();
  EXPECT_EQ(stored[0], 0x00);  // port 1 as the window started: "Custom", all "not used"
  EXPECT_EQ(stored[8], 0x83);  // MSX with pin 5 at "Power 5V"
  EXPECT_EQ(stored[15], 1);    // pin 9 at GND
  EXPECT_EQ(Log().back(), "END.");
  EXPECT_EQ(GaugeEnds(form().findChild<Gauge*>("GaugeWrite")), std::make_pair(kQtGreen, kQtGreen));
  EXPECT_TRUE(AllLocksOff());
}

// Every ending, as the user sees it on the gauge once it is over: the
// percentage where it stood and the ending's words, readable without telling
// red from green; a failure red also where nothing is filled (a refusal at
// 0 %); the ending's log line as the tooltip; the same text for a screen
// reader.
class WindowEnding;

struct EndingCase {
  const char* name;
  const char* button;
  AdapterConfig adapter;
  std::function<void(WindowEnding&)> arrange;  // what goes wrong, set up before the click
  const char* words;
  const char* line;  // the ending's log line
  bool failed;
};

class WindowEnding : public WindowTransaction, public ::testing::WithParamInterface<EndingCase> {
 public:
  SimulatedKeyboard& keys() { return keyboard_; }
  MainWindow& window() { return form(); }
  StopRequest& stop() { return stop_; }
  // Runs act once the transaction's gauge has passed 40 %.
  void Midway(const char* gauge, std::function<void()> act) {
    Gauge* g = qobject_cast<Gauge*>(form().findChild<QWidget*>(gauge));
    When([g] { return g->progress() >= 40; }, std::move(act));
  }

 private:
  StopRequest stop_;
};

// How many pixels inside the gauge's border are pure red.
int RedPixels(Gauge* gauge) {
  const QImage image = gauge->grab().toImage();
  int n = 0;
  for (int y = 2; y < image.height() - 2; ++y)
    for (int x = 2; x < image.width() - 2; ++x) n += image.pixelColor(x, y) == QColor(255, 0, 0);
  return n;
}

TEST_P(WindowEnding, TheGaugeSaysHowItEnded) {
  const EndingCase& c = GetParam();
  Start(c.adapter);
  form().link().stop = &stop();
  if (c.arrange) c.arrange(*this);
  const std::string button = c.button;
  Gauge* gauge = qobject_cast<Gauge*>(test::Named<QWidget>(form(), "Gauge" + button.substr(6)));
  test::Named<QWidget>(form(), button)->setFocus();
  qobject_cast<QPushButton*>(test::Named<QWidget>(form(), button))->click();

  ASSERT_TRUE(ButtonsEnabled());
  const std::string says = std::to_string(gauge->progress()) + "% \u2013 " + c.words;
  EXPECT_EQ(gauge->StateText().toStdString(), says);
  EXPECT_EQ(gauge->toolTip().toStdString(), c.line);
  EXPECT_EQ(Log().back().toStdString(), c.line);
  EXPECT_EQ(QAccessible::queryAccessibleInterface(gauge)->text(QAccessible::Description).toStdString(), says);
  if (c.failed) {
    EXPECT_GT(RedPixels(gauge), 300) << "no red to see at " << gauge->progress() << " %";
  } else {
    EXPECT_EQ(RedPixels(gauge), 0);
    EXPECT_EQ(gauge->progress(), 100);
  }
}

const EndingCase kEndingCases[] = {
    {"Done", "ButtonRead", {.image = kAdapterImage}, nullptr, "done", "END.", false},
    {"NotConnected", "ButtonRead", {.absent = true}, nullptr, "not connected", "ERROR !!! VARNIX not connected.", true},
    {"NotResponding", "ButtonRead", {.image = kAdapterImage, .stop_after_pairs = 10}, nullptr, "not responding",
     "ERROR !!! VARNIX not responding.", true},
    {"Differs", "ButtonVerify", {.image = kAsProfilesLeaveIt},
     [](WindowEnding& t) {
       t.window().findChild<QPushButton*>("ButtonRead")->click();  // the window as the adapter holds it, but pin 3
       test::SetItemIndex(t.window(), "CB13", 5);
     },
     "differs at Joy1 pin 3", "END.", true},
    {"RefusedWithoutAChoice", "ButtonWrite", {.image = kAdapterImage},
     [](WindowEnding& t) { PostTyping(t.window().findChild<CompletingCombo*>("CB11"), "qq"); QCoreApplication::processEvents(); },
     "refused: Joy1 pin 1 has no choice", "ERROR !!! Configuration incomplete.", true},
    {"AnotherTransferRuns", "ButtonWrite", {.image = kAdapterImage},
     [](WindowEnding& t) { t.keys().RefuseConversations(true); }, "another transfer is running",
     "ERROR !!! Another transfer is running.", true},
    {"Disturbed", "ButtonRead", {.image = kAdapterImage},
     [](WindowEnding& t) { t.Midway("GaugeRead", [&t] { t.keys().UserToggle(Lock::Caps); }); }, "disturbed",
     "ERROR !!! Transfer disturbed.", true},
    {"Stopped", "ButtonWrite", {.image = kAdapterImage},
     [](WindowEnding& t) { t.Midway("GaugeWrite", [&t] { t.stop().Request(); }); }, "stopped",
     "ERROR !!! Transfer stopped.", true},
    {"DisplayLost", "ButtonRead", {.image = kAdapterImage},
     [](WindowEnding& t) {
       t.Midway("GaugeRead", [&t] { t.keys().Fail({KeysFault::DisplayLost, "the X server went away"}, true); });
     },
     "display lost", "ERROR !!! Display lost: the X server went away.", true},
};

INSTANTIATE_TEST_SUITE_P(Endings, WindowEnding, ::testing::ValuesIn(kEndingCases),
                         [](const ::testing::TestParamInfo<EndingCase>& info) { return std::string(info.param.name); });

// The focus stays on the button that ran the transaction, whichever it is:
// disabling the buttons must not throw it into a list with its text
// selected, where the user's next key would replace a setting. A control
// the user chose during the transaction keeps the focus.
struct FocusCase {
  const char* button;
  const char* chosen_meanwhile;  // "" when the user leaves the focus alone
};

class WindowFocus : public WindowTransaction, public ::testing::WithParamInterface<FocusCase> {};

TEST_P(WindowFocus, StaysWhereItWasAcrossATransaction) {
  const FocusCase& c = GetParam();
  const bool user_moves_it = *c.chosen_meanwhile != '\0';
  Start({.image = kAsProfilesLeaveIt});
  form().activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form()));
  QWidget* button = form().findChild<QWidget*>(c.button);
  button->setFocus(Qt::TabFocusReason);
  if (user_moves_it) {
    QWidget* list = form().findChild<QWidget*>(c.chosen_meanwhile);
    When([this] { return ButtonsDisabled(); }, [list] { list->setFocus(Qt::MouseFocusReason); });
  }
  QTest::keyClick(button, Qt::Key_Space);  // the button pressed from the keyboard

  ASSERT_TRUE(ButtonsEnabled()) << "the transaction has not ended";
  QWidget* want = user_moves_it ? form().findChild<QWidget*>(c.chosen_meanwhile) : button;
  QWidget* focus = QApplication::focusWidget();
  while (focus != nullptr && focus->objectName().isEmpty()) focus = focus->parentWidget();  // a list's field
  EXPECT_EQ(focus, want) << "the focus is on " << (focus ? focus->objectName().toStdString() : "nothing");
  EXPECT_FALSE(form().findChild<CompletingCombo*>("Joy1Type")->lineEdit()->hasSelectedText());
}

INSTANTIATE_TEST_SUITE_P(Buttons, WindowFocus,
                         ::testing::Values(FocusCase{"ButtonRead", ""}, FocusCase{"ButtonWrite", ""},
                                           FocusCase{"ButtonVerify", ""}, FocusCase{"ButtonRead", "CB13"}),
                         [](const ::testing::TestParamInfo<FocusCase>& info) {
                           return std::string(info.param.button) + (*info.param.chosen_meanwhile ? "_UserChoseAList" : "");
                         });

// Closing the window mid-transaction: the transaction runs to its ending,
// the window stays up and keeps being updated until then, then it closes.
class HideWatcher : public QObject {
 public:
  explicit HideWatcher(MainWindow& form) : form_(form) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == &form_ && event->type() == QEvent::Hide && hidden_log.isEmpty())
      hidden_log = form_.findChild<LogMemo*>("Memo1")->Lines();
    return false;
  }
  QStringList hidden_log;  // the log at the moment the window went away

 private:
  MainWindow& form_;
};

TEST_F(WindowTransaction, ACloseRequestDuringAReadTakesEffectAfterItsEnding) {
  Start({.image = kAdapterImage, .answer_delay_ms = 5});
  HideWatcher watcher(form());
  form().installEventFilter(&watcher);
  When([&] { return form().findChild<Gauge*>("GaugeRead")->progress() == 30; },
       [&] { QMetaObject::invokeMethod(&form(), &QWidget::close, Qt::QueuedConnection); });
  bool up_later = false;
  When([&] { return form().findChild<Gauge*>("GaugeRead")->progress() == 80; },
       [&] { up_later = form().isVisible() && Text("Joy1Type") == "MSX / Sharp MZ800"; });
  form().findChild<QPushButton*>("ButtonRead")->click();

  EXPECT_TRUE(up_later);
  EXPECT_FALSE(form().isVisible());
  ASSERT_FALSE(watcher.hidden_log.isEmpty());
  EXPECT_EQ(watcher.hidden_log.back(), "END.");
  EXPECT_EQ(form().findChild<Gauge*>("GaugeRead")->progress(), 100);
  EXPECT_EQ(Text("Joy2Type"), "Atari / Commodore C64");
  EXPECT_TRUE(ButtonsEnabled());
  EXPECT_TRUE(AllLocksOff());
  form().removeEventFilter(&watcher);
}

}  // namespace
}  // namespace varnix::qt
