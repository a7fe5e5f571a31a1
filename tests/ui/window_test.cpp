// The real window on the offscreen platform: its state right after start,
// the lists' contents, the profiles as the user applies them by picking and
// by typing, typing that matches no entry, the tab order, the gauges, the
// log, the font and a close request in the middle of a handler.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QScrollArea>
#include <QScrollBar>
#include <QAccessible>
#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>
#include <QWindow>
#include <QtMath>
#include <algorithm>
#include <array>
#include <ostream>
#include <string>
#include <vector>

#include "config/key_table.h"
#include "config/port_settings.h"
#include "sim/simulated_keyboard.h"
#include "support/completion_cases.h"
#include "form/form_layout.h"
#include "form/memory_form.h"
#include "form/window_menu.h"
#include "ui/qt/app_icon.h"
#include "ui/qt/completing_combo.h"
#include "ui/qt/gauge.h"
#include "ui/qt/log_memo.h"
#include "named_controls.h"
#include "ui/qt/main_window.h"

namespace varnix::qt {
namespace {

using varnix::FormView;

// What the profiles and the user can change on one port.
struct PortState {
  // -1 means that the field matches no entry. It is also the default, so a state that was never
  // filled in differs from a real selection.
  int type = -1;
  // The arrays run parallel to kListPins: slot i belongs to the pin kListPins[i], not to pin
  // number i. StateOf fills a slot for each entry of kListPins, so that table may not grow beyond
  // the eight slots here.
  std::array<int, 8> index{};
  std::array<bool, 8> enabled{};
  std::array<std::string, 8> captions;  // the signal labels of the list pins
  // Member-wise comparison, so a single EXPECT_EQ on two states covers the type, the selections,
  // the locks and the captions together.
  friend bool operator==(const PortState&, const PortState&) = default;
};

// GoogleTest finds this operator through the namespace of PortState and prints both states with it
// when a comparison fails; otherwise it would dump raw bytes. MSX with pin 5 at entry 1 shows up
// as "type 3; ... pin5=1(locked)".
std::ostream& operator<<(std::ostream& os, const PortState& s) {
  os << "type " << s.type << ";";
  for (size_t i = 0; i < s.index.size(); ++i) {
    os << " pin" << varnix::kListPins[i] << "=" << s.index[i] << (s.enabled[i] ? "" : "(locked)");
  }
  os << "; captions";
  for (const std::string& c : s.captions) os << " \"" << c << "\"";
  return os;
}

// Reads through the FormView interface, so the real window and the in-memory reference go through
// the same code and a difference between two states comes from the forms themselves. It changes
// nothing on the form.
PortState StateOf(const FormView& form, varnix::Port port) {
  PortState s;
  s.type = form.ItemIndex(varnix::TypeList(port));
  for (size_t i = 0; i < varnix::kListPins.size(); ++i) {
    const varnix::ListId list = varnix::PinList(port, varnix::kListPins[i]);
    s.index[i] = form.ItemIndex(list);
    s.enabled[i] = form.IsEnabled(list);
    s.captions[i] = form.Caption(varnix::SignalLabel{port, varnix::kListPins[i]});
  }
  return s;
}

// The name of the control that holds the focus (a list's field counts as
// the list).
std::string FocusedControl() {
  // Climbs from the focused widget towards the window. When a combo's line edit has the focus, its
  // own name is no control of the layout and the climb ends at the combo around it. With no focus,
  // or no known control on the way up, the result is an empty string.
  for (QWidget* w = QApplication::focusWidget(); w != nullptr; w = w->parentWidget()) {
    // A non-empty name is not enough, since Qt names some of its internal child widgets too;
    // FindControl lets through only names that the layout knows.
    if (!w->objectName().isEmpty() && varnix::FindControl(w->objectName().toStdString()) != nullptr) {
      return w->objectName().toStdString();
    }
  }
  return "";
}

// Holds the real window next to an in-memory reference. A test drives the window as the user
// would, repeats the choice on the reference through the core's rules, and compares the two with
// StateOf. Each test gets its own pair, so no selection carries over from one test to the next.
class Window : public ::testing::Test {
 protected:
  // The same simulated keyboard serves as both arguments: the pump test finds it again as the
  // link's keys, and sees its pump count rise when the form pumps.
  Window() : form(keys, &keys) {
    // The reference: the core's own rules on an in-memory window.
    varnix::BuildPinLists(reference);
  }

  // Gives null for an unknown name or for a control of another class. The callers use the result
  // unchecked, so pass only names of lists in the layout.
  CompletingCombo* List(const char* name) { return form.findChild<CompletingCombo*>(name); }

  // Tests that depend on the keyboard focus call this first, because a widget reports hasFocus()
  // only while its window is active. A failed ASSERT leaves just this helper, not the test that
  // called it.
  void ShowAndActivate() {
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  }

  // Opens the drop-down and clicks an entry, as the user picks it.
  void Pick(CompletingCombo* list, int entry) {
    list->showPopup();
    QAbstractItemView* view = list->view();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view->window()));
    const QModelIndex index = view->model()->index(entry, list->modelColumn());
    // A pin list can hold 121 entries, more than the drop-down shows at once. Without the scroll,
    // the rectangle of a late entry could lie outside the viewport and the click would miss it.
    view->scrollTo(index);
    const QPoint at = view->visualRect(index).center();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
    // The drop-down may close a moment after the click. Waiting for it keeps the next step, often
    // another pick or a key, from meeting an open popup.
    QTRY_VERIFY(!view->isVisible());
  }

  // Puts the same starting selections into both windows, from code.
  void SetBoth(const char* list, int index) {
    // A selection set from code raises no change event, so no profile runs here in the window,
    // just as none runs in the reference.
    varnix::test::SetItemIndex(form, list, index);
    reference.SetItemIndex(list, index);
  }

  // The in-memory form gets its profile by an explicit call, where the real window runs it from
  // the change event. Call this once for each user choice that the window receives, in the same
  // order, or the two drift apart.
  void ChooseInReference(varnix::Port port, int type) {
    reference.SetItemIndex(varnix::TypeListName(port), type);
    varnix::ApplyProfile(reference, port);
  }

  // Must stay declared before the form, which is constructed with a reference and a pointer to it.
  // Members are destroyed in reverse order, so the keyboard also outlives the window.
  varnix::SimulatedKeyboard keys;
  MainWindow form;
  varnix::MemoryForm reference;
};

TEST_F(Window, StartsAsTheLayoutAndTheCreationHandlerLeaveIt) {
  EXPECT_EQ(form.objectName(), "Form1");
  EXPECT_EQ(form.windowTitle(), "VARNIX configuration settings");
  EXPECT_FALSE(form.isVisible());  // shown only when the event loop starts

  for (varnix::Port port : varnix::kPorts) {
    // The reference has had its lists built but no profile applied, so this also shows that
    // starting on "Custom" runs nothing that would alter pins or captions.
    EXPECT_EQ(StateOf(form, port), StateOf(reference, port)) << "port " << port;
    EXPECT_EQ(List(port == 1 ? "Joy1Type" : "Joy2Type")->currentText(), "Custom");
    for (varnix::Pin pin : varnix::kListPins) {
      EXPECT_EQ(List(varnix::PinListName(port, pin).c_str())->currentText(), "not used") << port << pin;
    }
  }
  for (const char* button : {"ButtonRead", "ButtonWrite", "ButtonVerify"}) EXPECT_TRUE(varnix::test::IsEnabled(form, button));
  for (const char* gauge : {"GaugeRead", "GaugeWrite", "GaugeVerify"}) {
    EXPECT_EQ(varnix::test::Progress(form, gauge), 0);
    EXPECT_EQ(varnix::test::ForeColor(form, gauge), varnix::kNavy);
  }
  EXPECT_TRUE(form.findChild<LogMemo*>("Memo1")->isHidden());
  // Hidden and disabled are checked apart: hiding a widget does not disable it, and either alone
  // would pass unnoticed if the other were dropped.
  EXPECT_FALSE(form.findChild<LogMemo*>("Memo1")->isEnabled());
  EXPECT_EQ(form.findChild<LogMemo*>("Memo1")->Lines(), QStringList{"Memo1"});
  EXPECT_EQ(keys.events().size(), 0u) << "nothing is sent at start";
}

TEST_F(Window, EveryControlUnderItsNameWhereTheLayoutPutsIt) {
  for (const varnix::ControlLayout& c : varnix::MainFormLayout().controls) {
    SCOPED_TRACE(std::string(c.name));
    QWidget* w = form.findChild<QWidget*>(QString::fromUtf8(c.name.data(), static_cast<qsizetype>(c.name.size())));
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w, form.Control(c.name));
    const QString parent = w->parentWidget()->objectName();
    // The window's own controls sit on its client area, below the menu bar.
    EXPECT_EQ(parent.toStdString(), c.parent.empty() ? "ClientArea" : std::string(c.parent));
    EXPECT_EQ(w->pos(), QPoint(c.left, c.top));
    if (c.width > 0) {
      EXPECT_EQ(w->size(), QSize(c.width, c.height));
    }
    switch (c.kind) {
      case varnix::ControlKind::Label:
        EXPECT_EQ(qobject_cast<QLabel*>(w)->text().toStdString(), c.caption);
        break;
      case varnix::ControlKind::Button:
        // The caption exactly, with no keyboard accelerator: the Adapter
        // menu is where the keyboard reaches the transactions.
        EXPECT_EQ(qobject_cast<QPushButton*>(w)->text().toStdString(), c.caption);
        EXPECT_TRUE(qobject_cast<QPushButton*>(w)->shortcut().isEmpty());
        EXPECT_FALSE(qobject_cast<QPushButton*>(w)->isDefault());
        EXPECT_FALSE(qobject_cast<QPushButton*>(w)->autoDefault());
        break;
      case varnix::ControlKind::GroupBox:
        EXPECT_EQ(qobject_cast<QGroupBox*>(w)->title().toStdString(), c.caption);
        break;
      case varnix::ControlKind::ComboBox:
        EXPECT_NE(qobject_cast<CompletingCombo*>(w), nullptr);
        break;
      case varnix::ControlKind::Gauge:
        EXPECT_NE(qobject_cast<Gauge*>(w), nullptr);
        break;
      case varnix::ControlKind::Memo:
        EXPECT_NE(qobject_cast<LogMemo*>(w), nullptr);
        break;
    }
  }
  EXPECT_EQ(form.findChild<CompletingCombo*>("CB19"), List("CB19"));
  EXPECT_EQ(form.findChild<QLabel*>("Label291"), form.findChild<QLabel*>("Label291"));
}

TEST_F(Window, FixedSizeAtItsPlaceWithoutMaximizeBox) {
  ShowAndActivate();
  // The client area keeps the layout's size; the menu bar above it and the
  // status line below add to the window, which cannot be resized.
  QWidget* client = form.ClientArea();
  EXPECT_EQ(client->size(), QSize(545, 510));
  const int menu = form.findChild<QWidget*>("MenuBar")->height();
  EXPECT_GT(menu, 0);
  EXPECT_EQ(client->mapTo(&form, QPoint(0, 0)), QPoint(0, menu));
  EXPECT_EQ(form.StatusLine()->geometry(), QRect(0, menu + 510, 545, varnix::MainFormLayout().status_height));
  EXPECT_EQ(form.size(), QSize(545, menu + 510 + varnix::MainFormLayout().status_height));
  EXPECT_EQ(form.minimumSize(), form.size());
  EXPECT_EQ(form.maximumSize(), form.size());
  EXPECT_EQ(form.frameGeometry().topLeft(), QPoint(192, 124));
  const Qt::WindowFlags flags = form.windowFlags();
  EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
  EXPECT_TRUE(flags.testFlag(Qt::WindowMinimizeButtonHint));
  EXPECT_TRUE(flags.testFlag(Qt::WindowSystemMenuHint));
  // Nothing is appended to the title.
  EXPECT_EQ(form.windowHandle()->title(), "VARNIX configuration settings");
  const QList<QSize> sizes = form.windowIcon().availableSizes();
  for (int size : kAppIconSizes) EXPECT_TRUE(sizes.contains(QSize(size, size))) << size;
}

TEST_F(Window, ListsHoldWhatTheCoreBuilds) {
  for (varnix::Port port : varnix::kPorts) {
    for (varnix::Pin pin : varnix::kListPins) {
      const std::string list = varnix::PinListName(port, pin);
      SCOPED_TRACE(list);
      // ASSERT, because the loop below reads entries by index up to the reference's count. It also
      // stops at the first difference, where a shifted list would otherwise report over a hundred.
      ASSERT_EQ(varnix::test::ItemCount(form, list), reference.ItemCount(list));
      for (int k = 0; k < reference.ItemCount(list); ++k) ASSERT_EQ(varnix::test::ItemText(form, list, k), reference.ItemText(list, k)) << k;
    }
    const std::string type = varnix::TypeListName(port);
    ASSERT_EQ(varnix::test::ItemCount(form, type), 5);
    for (int k = 0; k < 5; ++k) EXPECT_EQ(varnix::test::ItemText(form, type, k), reference.ItemText(type, k));
  }
  // Spot checks with literal values. The loops above compare the window with the core, so a
  // mistake in the core's own lists would pass them; these lines would catch it.
  EXPECT_EQ(varnix::test::ItemCount(form, "CB15"), 2);
  EXPECT_EQ(varnix::test::ItemText(form, "CB11", 1), "not used");
  EXPECT_EQ(varnix::test::ItemText(form, "CB17", 1), "Power 5V");
  EXPECT_EQ(varnix::test::ItemText(form, "CB29", 1), "GND");
  EXPECT_EQ(varnix::test::ItemText(form, "CB21", 120), "Right GUI");
}

// Each profile row, applied by a pick and by typing, on each port, from a
// port whose pins 5, 6, 7 and 9 stood at entry 1.
struct ProfileByUser {
  // Index of the type list's entry. It also forms the test's name, so it must differ from row to
  // row.
  int type;
  const char* typed;  // what the user types to choose it
  // Completion keeps the letters as typed and adds only the rest of the entry: "msx" gives "msx /
  // Sharp MZ800" although the entry begins with "MSX".
  const char* field;  // what the field then shows
};

class WindowProfiles : public Window, public ::testing::WithParamInterface<ProfileByUser> {
 protected:
  // Moves the pins that a profile may touch to entry 1 in both windows, so that both start from
  // the same selections before a profile resets or locks some of them.
  void Prepare(varnix::Port port) {
    for (varnix::Pin pin : varnix::kProfilePins) SetBoth(varnix::PinListName(port, pin).c_str(), 1);
    // Pin 1 of port 1 is set as well. StateOf covers it, so a profile that altered it in only one
    // of the windows would show.
    SetBoth("CB11", 1);
  }
};

TEST_P(WindowProfiles, PickAppliesTheProfile) {
  ShowAndActivate();
  const ProfileByUser& c = GetParam();
  for (varnix::Port port : varnix::kPorts) {
    SCOPED_TRACE(port);
    Prepare(port);
    // A different type first, so that the pick is a change.
    ChooseInReference(port, c.type == 4 ? 0 : 4);
    // The row's type is thus applied on top of another profile, not on a fresh port. For type 1
    // the order is 4, then 1: locks and captions left by Multiplatform have to give way to those
    // of type 1 just as in the reference.
    Pick(List(varnix::TypeListName(port).c_str()), c.type == 4 ? 0 : 4);
    ChooseInReference(port, c.type);
    Pick(List(varnix::TypeListName(port).c_str()), c.type);
    EXPECT_EQ(StateOf(form, port), StateOf(reference, port));
    EXPECT_EQ(List(varnix::TypeListName(port).c_str())->currentText().toStdString(),
              form.ItemText(varnix::TypeList(port), c.type));
  }
  // Compared again after port 2 has had its picks: a profile on one port must leave the other port
  // as it was.
  EXPECT_EQ(StateOf(form, 1), StateOf(reference, 1));
}

TEST_P(WindowProfiles, TypingAppliesTheProfile) {
  ShowAndActivate();
  const ProfileByUser& c = GetParam();
  for (varnix::Port port : varnix::kPorts) {
    SCOPED_TRACE(port);
    Prepare(port);
    CompletingCombo* type = List(varnix::TypeListName(port).c_str());
    // Emptied so that the keys begin a new text. Left in place, the old entry's text could become
    // part of what the completion has to match.
    type->lineEdit()->clear();
    QTest::keyClicks(type, c.typed);
    // The reference gets only the final type, while the window also goes through what the first
    // keys select. For "mu", the "m" already selects MSX and locks pins 5 and 9 before "mu"
    // selects Multiplatform. Equal states therefore show that nothing of the profile in between
    // remains.
    ChooseInReference(port, c.type);
    EXPECT_EQ(StateOf(form, port), StateOf(reference, port));
    EXPECT_EQ(type->currentText().toStdString(), c.field);
  }
}

// GoogleTest accepts only letters, digits and underscores in a parameterized test's name, so the
// name is built from the type's index and not from the typed text.
INSTANTIATE_TEST_SUITE_P(AllTypes, WindowProfiles,
                         ::testing::Values(ProfileByUser{0, "cu", "custom"}, ProfileByUser{1, "AM", "AMstrad CPC"},
                                           ProfileByUser{2, "at", "atari / Commodore C64"},
                                           ProfileByUser{3, "msx", "msx / Sharp MZ800"},
                                           ProfileByUser{4, "mu", "multiplatform"}),
                         [](const auto& info) { return "Type" + std::to_string(info.param.type); });

// The keystroke table of the completion model, through the real lists.
class WindowCompletion : public Window, public ::testing::WithParamInterface<varnix::completion_cases::Case> {};

TEST_P(WindowCompletion, KeysGiveTheFieldAndSelection) {
  namespace cc = varnix::completion_cases;
  const cc::Case& c = GetParam();
  ShowAndActivate();
  CompletingCombo* cb = List(c.list);
  if (c.pick >= 0) Pick(cb, c.pick);
  cb->setFocus();
  QTRY_VERIFY(cb->hasFocus());
  QLineEdit* field = cb->lineEdit();
  field->selectAll();  // as the Tab key enters it
  for (const char* k = c.keys; *k != '\0'; ++k) {
    switch (*k) {
      case cc::kBackspace: QTest::keyClick(cb, Qt::Key_Backspace); break;
      case cc::kDelete: QTest::keyClick(cb, Qt::Key_Delete); break;
      case cc::kHome: QTest::keyClick(cb, Qt::Key_Home); break;
      case cc::kEnd: QTest::keyClick(cb, Qt::Key_End); break;
      case cc::kLeft: QTest::keyClick(cb, Qt::Key_Left); break;
      case cc::kRight: QTest::keyClick(cb, Qt::Key_Right); break;
      default: QTest::keyClicks(cb, QString(QLatin1Char(*k))); break;
    }
  }
  EXPECT_EQ(field->text().toStdString(), c.text);
  EXPECT_EQ(field->selectedText().toStdString(), c.highlight);
  // The second "not used" of pins 1 to 4 and 6 stands for the supply and is
  // not the user's to pick: a click on it leaves the first one selected.
  const CompletingCombo* named = List(c.list);
  const bool supply = c.pick == 1 && named->count() == varnix::kKeyCount && std::string(c.list).size() == 4 &&
                      std::string("12346").find(c.list[3]) != std::string::npos;
  const int selected = supply ? 0 : c.selected;
  EXPECT_EQ(cb->currentIndex(), selected);
  EXPECT_EQ(varnix::test::ItemIndex(form, c.list), selected);
}

// The case names become test names, so each must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Keystrokes, WindowCompletion, ::testing::ValuesIn(varnix::completion_cases::kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// An editable QComboBox by default adds the typed text as a new entry on Return. Here Return after
// "spzz", which matches nothing, must leave 121 entries and no selection, with the text still in
// the field.
TEST_F(Window, TypingNeverAddsOrSortsEntriesAndReturnKeepsNoSelection) {
  CompletingCombo* cb = form.findChild<CompletingCombo*>("CB11");
  QLineEdit* field = cb->lineEdit();
  field->clear();
  QTest::keyClicks(cb, "spzz");
  QTest::keyClick(cb, Qt::Key_Return);
  EXPECT_EQ(cb->currentIndex(), -1);
  EXPECT_EQ(field->text(), "spzz");
  EXPECT_EQ(cb->count(), 121) << "typing never adds an entry";
  EXPECT_EQ(varnix::test::ItemText(form, "CB11", 120), "Right GUI") << "entries are never sorted";
  EXPECT_EQ(varnix::test::ItemIndex(form, "CB11"), -1);
}

// A type list that an edit leaves partial or empty selects no type, and so
// runs no profile: the port keeps what the last profile made of it.
TEST_F(Window, PartialOrEmptyTypeFieldRunsNoProfile) {
  ShowAndActivate();
  CompletingCombo* type = form.findChild<CompletingCombo*>("Joy1Type");
  // Counts from here on, so it must be connected before the first key.
  QSignalSpy changes(type, &CompletingCombo::changed);
  type->lineEdit()->selectAll();
  // The completion adds the rest of "MSX / Sharp MZ800" behind the typed letter and highlights it.
  // This is the first of the three changes counted below.
  QTest::keyClicks(type, "m");  // MSX: pins 5 and 9 locked
  ChooseInReference(1, 3);
  const PortState msx = StateOf(reference, 1);
  ASSERT_EQ(StateOf(form, 1), msx);
  // Only the type differs in the expected state: locks, selections and captions have to stay as
  // MSX left them.
  PortState expected = msx;
  expected.type = -1;
  // Removes just the highlighted rest, so "m" remains. Backspace does not complete again,
  // otherwise the entry would come straight back and could never be deleted. A bare "m" equals no
  // entry, hence type -1.
  QTest::keyClick(type, Qt::Key_Backspace);
  EXPECT_EQ(type->lineEdit()->text(), "m");
  EXPECT_EQ(StateOf(form, 1), expected);
  QTest::keyClick(type, Qt::Key_Backspace);
  EXPECT_EQ(type->lineEdit()->text(), "");
  EXPECT_EQ(StateOf(form, 1), expected);
  // One for the "m" and one for each Backspace; selecting the text does not count.
  EXPECT_EQ(changes.count(), 3) << "every edit is a change";
  QTest::keyClick(type, Qt::Key_Backspace);
  EXPECT_EQ(changes.count(), 3) << "Backspace in an empty field changes nothing";
}

TEST_F(Window, WheelChangesOnlyTheListWithTheFocus) {
  ShowAndActivate();
  auto wheel_down = [](QWidget* w) {
    const QPointF at(w->width() / 2.0, w->height() / 2.0);
    // An angle delta of -120 is one notch of a common wheel turned towards the user, which moves a
    // list by one entry.
    QWheelEvent e(at, w->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                  false);
    // Delivered directly to the list, whether or not it has the focus, so it is the list that has
    // to decide to ignore the event.
    QApplication::sendEvent(w, &e);
  };
  form.findChild<QPushButton*>("ButtonRead")->setFocus();
  wheel_down(form.findChild<CompletingCombo*>("Joy1Type"));
  EXPECT_EQ(varnix::test::ItemIndex(form, "Joy1Type"), 0);
  EXPECT_EQ(varnix::test::Caption(form, "Label15"), "Power");

  form.findChild<CompletingCombo*>("Joy1Type")->setFocus();
  QTRY_VERIFY(form.findChild<CompletingCombo*>("Joy1Type")->hasFocus());
  wheel_down(form.findChild<CompletingCombo*>("Joy1Type"));
  EXPECT_EQ(varnix::test::ItemIndex(form, "Joy1Type"), 1);
  EXPECT_EQ(varnix::test::Caption(form, "Label15"), "N.C.") << "a change by the user runs the profile";
}

TEST_F(Window, TypedTextMatchingNoTypeAppliesNoProfile) {
  ShowAndActivate();
  Pick(form.findChild<CompletingCombo*>("Joy1Type"), 3);  // MSX: pins 5 and 9 locked at entry 1
  // Taken from the window after the pick, so the comparison below isolates what the extra key
  // changes: the type becomes -1 and nothing else moves.
  const PortState before = StateOf(form, 1);
  QTest::keyClicks(form.findChild<CompletingCombo*>("Joy1Type"), "x");  // "MSX / Sharp MZ800x"
  EXPECT_EQ(varnix::test::ItemIndex(form, "Joy1Type"), -1);
  PortState expected = before;
  expected.type = -1;
  EXPECT_EQ(StateOf(form, 1), expected);
}

// The counterpart of the tests with picks and keys: an index set from code moves the selection and
// the field's text, but the profile runs only when the handler is called.
TEST_F(Window, SelectingFromCodeRaisesNoChangeEvent) {
  QSignalSpy changes(form.findChild<CompletingCombo*>("Joy1Type"), &CompletingCombo::changed);
  varnix::test::SetItemIndex(form, "Joy1Type", 4);
  EXPECT_EQ(varnix::test::ItemIndex(form, "Joy1Type"), 4);
  EXPECT_EQ(form.findChild<CompletingCombo*>("Joy1Type")->currentText(), "Multiplatform");
  EXPECT_EQ(changes.count(), 0);
  EXPECT_EQ(varnix::test::Caption(form, "Label15"), "Power") << "no profile ran";
  EXPECT_TRUE(varnix::test::IsEnabled(form, "CB15"));

  // The handler applies it when called.
  form.Joy1TypeChange(nullptr);
  EXPECT_EQ(varnix::test::Caption(form, "Label15"), "N.C.");
  EXPECT_FALSE(varnix::test::IsEnabled(form, "CB15"));

  // Selecting the entry already selected changes nothing, not even the field.
  form.findChild<CompletingCombo*>("CB12")->lineEdit()->clear();
  QTest::keyClicks(form.findChild<CompletingCombo*>("CB12"), "f1");
  // An ASSERT, because the steps below rely on 56 being the current entry: selecting 56 again must
  // be the case where nothing is done.
  ASSERT_EQ(varnix::test::ItemIndex(form, "CB12"), 56);
  // Makes the field differ from the selected entry without a key press. If selecting 56 again
  // rewrote the field, the "x" would be gone.
  form.findChild<CompletingCombo*>("CB12")->lineEdit()->setText("f1x");
  varnix::test::SetItemIndex(form, "CB12", 56);
  EXPECT_EQ(form.findChild<CompletingCombo*>("CB12")->currentText(), "f1x");
  varnix::test::SetItemIndex(form, "CB12", 121);  // out of range: no selection
  EXPECT_EQ(varnix::test::ItemIndex(form, "CB12"), -1);
}

TEST_F(Window, TabVisitsButtonsPortsAndVerifyPassingOverDisabledAndHidden) {
  ShowAndActivate();
  auto walk = [&] {
    form.findChild<QPushButton*>("ButtonRead")->setFocus();
    std::vector<std::string> seen{FocusedControl()};
    // The bound ends the walk if the focus gets stuck or circles without coming back to
    // ButtonRead; the recorded names then show where it went. It has to stay above the number of
    // tab stops.
    for (int i = 0; i < 40; ++i) {
      // Looks up the focused widget anew each time, since every Tab moves the focus and the next
      // key must go to the new holder.
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      const std::string now = FocusedControl();
      if (now == "ButtonRead") break;
      seen.push_back(now);
    }
    // The loop stops before recording the return to ButtonRead, so it is added here. A full round
    // thus begins and ends with ButtonRead, which is why the expected list gets it a second time.
    seen.push_back(FocusedControl());
    return seen;
  };
  std::vector<std::string> expected;
  for (std::string_view n : varnix::TabSequence()) expected.emplace_back(n);
  expected.push_back("ButtonRead");
  EXPECT_EQ(walk(), expected);

  // Multiplatform locks pins 5, 7 and 9 of port 1: Tab passes over them.
  Pick(form.findChild<CompletingCombo*>("Joy1Type"), 4);
  std::erase_if(expected, [](const std::string& n) { return n == "CB15" || n == "CB17" || n == "CB19"; });
  EXPECT_EQ(walk(), expected);
}

TEST_F(Window, GaugeRepaintsAtOnceInItsColours) {
  ShowAndActivate();
  Gauge* gauge = form.findChild<Gauge*>("GaugeRead");
  int paints = 0;
  // Counts the paint events that reach the gauge. The filter returns false, so the gauge still
  // handles each event and really paints.
  struct PaintCounter : QObject {
    int& count;
    explicit PaintCounter(int& c) : count(c) {}
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::Paint) ++count;
      return false;
    }
  } counter(paints);
  gauge->installEventFilter(&counter);

  // A mere update() would only post a paint for the event loop, and none runs between this line
  // and the check. A transfer that keeps the program busy relies on the same immediate repaint.
  varnix::test::SetProgress(form, "GaugeRead", 50);
  EXPECT_GE(paints, 1) << "no event loop ran: the paint came from the change itself";
  const int after_progress = paints;
  varnix::test::SetForeColor(form, "GaugeRead", varnix::kGreen);
  EXPECT_GT(paints, after_progress);
  gauge->removeEventFilter(&counter);

  const QImage image = gauge->grab().toImage();
  const qreal dpr = image.devicePixelRatio();
  // Takes layout pixels and reads the image in device pixels: at a ratio of 1.5, the point (20, 5)
  // is read at (30, 8).
  auto pixel = [&](int x, int y) { return image.pixelColor(QPoint(qRound(x * dpr), qRound(y * dpr))); };
  // At 50 % the edge of the fill lies between the two probes: 20 is well inside the fill and 390
  // well inside the empty field.
  EXPECT_EQ(pixel(20, 5), QColor(0, 128, 0));
  EXPECT_EQ(pixel(390, 5), QColor(255, 255, 255));
  EXPECT_EQ(pixel(0, 0), QColor(0, 0, 0)) << "single border";
  EXPECT_EQ(varnix::test::ForeColor(form, "GaugeRead"), varnix::kGreen);

  varnix::test::SetForeColor(form, "GaugeVerify", varnix::kRed);
  varnix::test::SetProgress(form, "GaugeVerify", 100);
  // The same column that was white at 50 % on the other gauge must be filled at 100 %.
  EXPECT_EQ(form.findChild<Gauge*>("GaugeVerify")->grab().toImage().pixelColor(QPoint(qRound(390 * dpr), qRound(5 * dpr))), QColor(255, 0, 0));
  // Values outside 0 to 100 are clamped, not refused: 250 is stored as 100 and -3 as 0.
  varnix::test::SetProgress(form, "GaugeVerify", 250);
  EXPECT_EQ(varnix::test::Progress(form, "GaugeVerify"), 100);
  varnix::test::SetProgress(form, "GaugeVerify", -3);
  EXPECT_EQ(varnix::test::Progress(form, "GaugeVerify"), 0);
  EXPECT_EQ(varnix::test::Progress(form, "GaugeWrite"), 0) << "each gauge is its own";
}

// The percentage is black over the white field and white over the fill,
// whatever the fore colour.
TEST_F(Window, GaugeDrawsItsPercentageBlackOnTheFieldWhiteOnTheFill) {
  ShowAndActivate();
  Gauge* gauge = form.findChild<Gauge*>("GaugeVerify");
  varnix::test::SetForeColor(form, "GaugeVerify", varnix::kRed);
  // The colours of the text's pixels: those that are neither field nor fill.
  auto text_pixels = [&] {
    const QImage image = gauge->grab().toImage();
    // Skips two layout pixels on each side, rounded up in device pixels so that no part of the
    // border is taken for text. At a ratio of 1.25 that is 2.5, hence 3.
    const int border = qCeil(2 * image.devicePixelRatio());
    std::vector<QColor> out;
    for (int y = border; y < image.height() - border; ++y)
      for (int x = border; x < image.width() - border; ++x) {
        const QColor c = image.pixelColor(x, y);
        // Pure white is left out as the colour of the field, and with it the solid parts of white
        // digits on the fill. At 100 % the list therefore holds just their smoothed edges, blends
        // of red and white.
        if (c != QColor(255, 255, 255) && c != QColor(255, 0, 0)) out.push_back(c);
      }
    return out;
  };
  varnix::test::SetProgress(form, "GaugeVerify", 0);
  std::vector<QColor> on_field = text_pixels();
  ASSERT_FALSE(on_field.empty());
  for (const QColor& c : on_field) {
    // Black on white blends to greys, with red and green nearly equal. Text drawn in the fore
    // colour would blend to tones such as (255, 128, 128), a difference of 127.
    ASSERT_LE(std::abs(c.red() - c.green()), 40) << "not grey: " << c.name().toStdString();
  }
  // Grey alone would also fit pale text, so at least one pixel has to be really dark.
  EXPECT_TRUE(std::any_of(on_field.begin(), on_field.end(), [](const QColor& c) { return c.value() < 100; }))
      << "no dark text";
  varnix::test::SetProgress(form, "GaugeVerify", 100);
  const std::vector<QColor> on_fill = text_pixels();
  ASSERT_FALSE(on_fill.empty());
  for (const QColor& c : on_fill) {
    // Between red and white the red part stays near 255 while green and blue rise together. Black
    // digits would pull it down: half black over red is about (128, 0, 0).
    ASSERT_GE(c.red(), 200) << "not between red and white: " << c.name().toStdString();
    ASSERT_LE(std::abs(c.green() - c.blue()), 40) << c.name().toStdString();
  }
}

// The percentage is laid out once per value; a new font must lay it out again.
TEST_F(Window, GaugeCentresItsPercentageAlsoAfterAFontChange) {
  ShowAndActivate();
  Gauge* gauge = form.findChild<Gauge*>("GaugeWrite");
  // The span of the text's columns on the white field, at 0 %.
  auto text_columns = [&] {
    const QImage image = gauge->grab().toImage();
    const qreal dpr = image.devicePixelRatio();
    const int border = qCeil(2 * dpr);  // the border, on any scale
    // -1 marks that no text was found and survives the division below as a negative value, which
    // the ASSERT_GE on small_first catches.
    int first = -1, last = -1;
    for (int x = border; x < image.width() - border; ++x) {
      for (int y = border; y < image.height() - border; ++y) {
        if (image.pixelColor(x, y) != QColor(255, 255, 255)) {
          if (first < 0) first = x;
          last = x;
          // One coloured pixel is enough to count the column, so the scan goes on with the next
          // one.
          break;
        }
      }
    }
    // Converted back to layout pixels, so that the span can be compared with the gauge's width on
    // any scale.
    return std::pair<qreal, qreal>(first / dpr, last / dpr);
  };
  // At 0 % there is no fill, so whatever is not white inside the border belongs to the text.
  varnix::test::SetProgress(form, "GaugeWrite", 0);
  const auto [small_first, small_last] = text_columns();
  ASSERT_GE(small_first, 0) << "no text drawn";
  QFont big = gauge->font();
  big.setPixelSize(gauge->font().pixelSize() * 2);
  gauge->setFont(big);
  const auto [big_first, big_last] = text_columns();
  // Doubling the font should about double the span. The factor 1.5 leaves room for rounding and
  // hinting: a span of 12 must grow beyond 18, while a text still laid out in the old font stays
  // at 12.
  EXPECT_GT(big_last - big_first, (small_last - small_first) * 1.5) << "drawn in the old font";
  const qreal centre = gauge->width() / 2.0;
  EXPECT_NEAR((small_first + small_last) / 2, centre, 2);
  EXPECT_NEAR((big_first + big_last) / 2, centre, 2) << "centred as in the old font";
}

// What a screen reader says for each control: buttons, group boxes and
// labels their captions, gauges and the log names of their own. A list (its
// name on Linux is its text) is labelled by the labels on its row and its
// port's group box, which follow the captions as a profile rewrites them.
TEST_F(Window, EveryControlIsNamedForAScreenReader) {
  auto accessible = [&](std::string_view control) { return QAccessible::queryAccessibleInterface(form.Control(control)); };
  auto name = [&](std::string_view control) { return accessible(control)->text(QAccessible::Name).toStdString(); };
  auto labels = [&](std::string_view control) {
    std::vector<std::string> out;
    for (const auto& [label, relation] : accessible(control)->relations(QAccessible::Label))
      out.push_back(label->text(QAccessible::Name).toStdString());
    // The order in which Qt lists the relations does not matter here. The names are sorted, so the
    // expected lists below must be written in sorted order too: "(9)", "Button 3", "Joy1".
    std::sort(out.begin(), out.end());
    return out;
  };
  for (const varnix::ControlLayout& c : varnix::MainFormLayout().controls) {
    SCOPED_TRACE(std::string(c.name));
    ASSERT_NE(accessible(c.name), nullptr);
    EXPECT_FALSE(name(c.name).empty());
    // The log is left out because its accessible name is not its caption; it is checked with the
    // gauges below.
    if (!c.caption.empty() && c.kind != varnix::ControlKind::Memo) {
      EXPECT_EQ(name(c.name), c.caption);
    }
  }
  const std::pair<const char*, const char*> names[] = {
      {"GaugeRead", "Read progress"}, {"GaugeWrite", "Write progress"},
      {"GaugeVerify", "Verify progress"}, {"Memo1", "Transfer log"}};
  for (const auto& [control, want] : names) EXPECT_EQ(name(control), want) << control;

  using Labels = std::vector<std::string>;
  const std::pair<const char*, Labels> list_labels[] = {
      {"Joy1Type", {"Joy1", "Type:"}},          {"Joy2Type", {"Joy2", "Type:"}},
      {"CB11", {"(1)", "Joy1", "Up"}},          {"CB15", {"(5)", "Joy1", "Power"}},
      {"CB19", {"(9)", "Button 3", "Joy1"}},    {"CB24", {"(4)", "Joy2", "Right"}},
      {"CB27", {"(7)", "Button 2", "Joy2"}},    {"CB29", {"(9)", "Button 3", "Joy2"}}};
  for (const auto& [list, want] : list_labels) EXPECT_EQ(labels(list), want) << list;

  Pick(form.findChild<CompletingCombo*>("Joy1Type"), 3);  // MSX / Sharp MZ800: pin 9 is GND
  // The profile rewrote the label's text from "Button 3" to "GND", and the list's relation has to
  // give the new text, not a copy made at start.
  EXPECT_EQ(labels("CB19"), (Labels{"(9)", "GND", "Joy1"}));
  EXPECT_EQ(labels("CB29"), (Labels{"(9)", "Button 3", "Joy2"})) << "the other port's type is unchanged";
}

// Writes once through the link's log and once through the form. Both lines must land in the same
// memo, after the "Memo1" line it starts with, and without making it visible.
TEST_F(Window, LogIsTheHiddenMemoAndTheLinksLog) {
  form.link().log.AppendLine("Send 01");
  form.AppendLine("END.");
  EXPECT_EQ(form.findChild<LogMemo*>("Memo1")->Lines(), (QStringList{"Memo1", "Send 01", "END."}));
  EXPECT_TRUE(form.findChild<LogMemo*>("Memo1")->isHidden());
  EXPECT_FALSE(form.findChild<LogMemo*>("Memo1")->isEnabled());
}

// Lines reach the control's document in batches; the log reads the same
// before and after, and the document ends up holding exactly those lines.
TEST_F(Window, LogLinesReachTheMemoInTheirOrderAfterTheirBatch) {
  form.AppendLine("Send 01");
  form.AppendLine("Recv 55");
  // The document still lacks the new lines right after the calls, while Lines() already counts
  // them. Code that needs the log's current content must use Lines() or call Flush() first.
  EXPECT_EQ(form.findChild<LogMemo*>("Memo1")->toPlainText(), "Memo1") << "a batch waits";
  // Runs the event loop until the batch has arrived, for at most five seconds, and goes on as soon
  // as it has.
  EXPECT_TRUE(QTest::qWaitFor([&] { return form.findChild<LogMemo*>("Memo1")->toPlainText() == "Memo1\nSend 01\nRecv 55"; }, 5000))
      << form.findChild<LogMemo*>("Memo1")->toPlainText().toStdString();
  form.AppendLine("END.");
  // Delivers the waiting line at once, without the event loop. The second call must find nothing
  // to deliver; lines kept after a flush would appear twice.
  form.findChild<LogMemo*>("Memo1")->Flush();
  form.findChild<LogMemo*>("Memo1")->Flush();  // nothing more waits
  const QStringList all{"Memo1", "Send 01", "Recv 55", "END."};
  EXPECT_EQ(form.findChild<LogMemo*>("Memo1")->toPlainText().split(QLatin1Char('\n')), all);
  EXPECT_EQ(form.findChild<LogMemo*>("Memo1")->Lines(), all);
}

TEST_F(Window, PumpHandlesEventsThenRunsTheSimulatedSide) {
  bool handled = false;
  // A zero timer fires only when events are processed, so the flag shows that Pump() itself does
  // that.
  QTimer::singleShot(0, &form, [&] { handled = true; });
  form.Pump();
  EXPECT_TRUE(handled);
  EXPECT_EQ(keys.pump_count(), 1u);
  // The cast compares addresses of the same base class, since the EventPump part of the form need
  // not begin where the form does.
  EXPECT_EQ(&form.link().pump, static_cast<varnix::EventPump*>(&form));
  EXPECT_EQ(&form.link().keys, static_cast<varnix::LockKeys*>(&keys));
}

TEST_F(Window, EveryCaptionFitsInTheWindowsFont) {
  ShowAndActivate();  // lays out the lists' fields
  const QFont font = form.font();
  EXPECT_EQ(font.pixelSize(), 11);
  EXPECT_EQ(font.weight(), QFont::Normal);
  const QFontMetrics fm(font);
  // Every profile caption too, on the widest signal label.
  for (int type = 0; type < 5; ++type) {
    // Set from code, so no change event runs the profile; the handler call below applies its
    // captions.
    varnix::test::SetItemIndex(form, "Joy1Type", type);
    form.Joy1TypeChange(nullptr);
    for (QLabel* label : form.findChild<QGroupBox*>("GroupBox1")->findChildren<QLabel*>()) {
      SCOPED_TRACE(label->objectName().toStdString());
      EXPECT_EQ(label->font().pixelSize(), 11);
      EXPECT_GE(label->width(), fm.horizontalAdvance(label->text()));
      EXPECT_GE(label->height(), fm.height());
      // Nothing runs into the list beside it (the type list starts at 56).
      const int limit = label->objectName() == "Label2" ? 56 : 104;
      EXPECT_LE(label->x() + label->width(), limit);
    }
  }
  for (QPushButton* b : {form.findChild<QPushButton*>("ButtonRead"), form.findChild<QPushButton*>("ButtonWrite"), form.findChild<QPushButton*>("ButtonVerify")}) {
    // The extra 8 pixels leave room for the button's frame; the 16 for the group boxes below do
    // the same for the edges around a title.
    EXPECT_LE(fm.horizontalAdvance(b->text()) + 8, b->width()) << b->text().toStdString();
  }
  for (QGroupBox* g : {form.findChild<QGroupBox*>("GroupBox1"), form.findChild<QGroupBox*>("GroupBox2")}) EXPECT_LE(fm.horizontalAdvance(g->title()) + 16, g->width());
  for (CompletingCombo* list : form.findChildren<CompletingCombo*>()) {
    SCOPED_TRACE(list->objectName().toStdString());
    // The width of the line edit, not of the combo, as the arrow button takes its share of the
    // control.
    const int room = list->lineEdit()->width();
    for (int k = 0; k < list->count(); ++k) EXPECT_LE(fm.horizontalAdvance(list->itemText(k)), room) << k;
  }
  EXPECT_LE(fm.horizontalAdvance("100%"), form.findChild<Gauge*>("GaugeRead")->width());
}

TEST_F(Window, KeepsItsProportionsOnAScaledScreen) {
  ShowAndActivate();
  const qreal dpr = form.devicePixelRatioF();
  EXPECT_NEAR(dpr, form.screen()->devicePixelRatio(), 1e-9);
  if (qEnvironmentVariableIsSet("QT_SCALE_FACTOR")) {
    EXPECT_NEAR(dpr, qEnvironmentVariable("QT_SCALE_FACTOR").toDouble(), 1e-6);
  }
  // The layout stays in 96-dpi pixels; the device pixels scale with it, and
  // the window is drawn at device resolution, not blown up.
  EXPECT_EQ(form.ClientArea()->size(), QSize(545, 510));
  const QPixmap shot = form.ClientArea()->grab();
  EXPECT_EQ(shot.size(), (QSizeF(545, 510) * dpr).toSize());
  EXPECT_EQ(form.findChild<CompletingCombo*>("CB29")->geometry(), QRect(104, 341, 121, 21));
}

TEST_F(Window, CloseDuringAHandlerWaitsUntilItReturns) {
  ShowAndActivate();
  int pumps_after_close = 0;
  bool stayed_open = true;
  bool handler_done = false;
  // Starts only once exec() below runs, so the handler works inside a live event loop, as a
  // button's click would.
  QTimer::singleShot(0, &form, [&] {
    // RunHandler marks the form as busy for as long as the function runs; a close request that
    // arrives meanwhile is put off until it has returned.
    form.RunHandler([&] {
      for (int i = 0; i < 100; ++i) {
        if (i == 10) {
          // The window system's close request, while the handler waits.
          QMetaObject::invokeMethod(form.windowHandle(), [&] { form.windowHandle()->close(); }, Qt::QueuedConnection);
        }
        form.Pump();
        if (i > 10) {
          ++pumps_after_close;
          // Accumulates over the rounds, so one moment with the window hidden or its button gone
          // fails the test, even if it were back at the end.
          stayed_open = stayed_open && form.isVisible() && form.findChild<QPushButton*>("ButtonRead") != nullptr;
        }
      }
      handler_done = true;
    });
  });
  // Returns when closing the window ends the application's loop. If the postponed close were lost,
  // this call would not come back and the test would hang instead of failing.
  const int status = QApplication::exec();
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(handler_done);
  // The request is queued in round 10 and the rounds 11 to 99 are counted, which makes 89: the
  // handler ran to its end and was not cut short by the close.
  EXPECT_EQ(pumps_after_close, 89);
  EXPECT_TRUE(stayed_open);
  EXPECT_FALSE(form.isVisible()) << "closed once the handler returned";
  EXPECT_FALSE(form.handler_running());
}

TEST_F(Window, CloseWithoutAHandlerClosesAtOnce) {
  ShowAndActivate();
  // The counterpart without a running handler: close() is accepted and hides the window within the
  // call, with no event loop needed to complete it.
  EXPECT_TRUE(form.close());
  EXPECT_FALSE(form.isVisible());
}

// On a screen too small for it (1280 x 900 at scale 2: 640 x 450 of the
// layout's pixels) the whole window still lies on the screen: moved from its
// place, its client area scrolling, nothing of it beyond the screen's edge.
// Run by ui_tests_small_screen_scaled_200 alone.
TEST(SmallScreen, TheWholeWindowLiesOnTheScreenAndItsClientAreaScrolls) {
  if (qEnvironmentVariableIsEmpty("VARNIX_SMALL_SCREEN")) GTEST_SKIP() << "runs on the small screen only";
  varnix::SimulatedKeyboard keys;
  MainWindow form(keys, &keys);
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  const QRect room = form.screen()->availableGeometry();
  ASSERT_LT(room.height(), 572) << "not a small screen";
  EXPECT_TRUE(room.contains(form.frameGeometry())) << "window " << form.frameGeometry().y() << "+"
                                                   << form.frameGeometry().height() << " on " << room.height();
  auto* scroll = form.findChild<QAbstractScrollArea*>("ClientScroll");
  ASSERT_NE(scroll, nullptr);
  EXPECT_TRUE(scroll->verticalScrollBar()->isVisible());
  EXPECT_EQ(form.ClientArea()->size(), QSize(545, 510)) << "the layout keeps its size";
  // The buttons can be scrolled to.
  qobject_cast<QScrollArea*>(scroll)->ensureWidgetVisible(form.findChild<QPushButton*>("ButtonVerify"));
  const QPoint verify = form.findChild<QPushButton*>("ButtonVerify")->mapTo(scroll->viewport(), QPoint(0, 0));
  EXPECT_GE(verify.y(), 0);
  EXPECT_LE(verify.y() + 25, scroll->viewport()->height());
}

}  // namespace
}  // namespace varnix::qt
