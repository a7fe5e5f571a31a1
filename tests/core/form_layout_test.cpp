#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "config/port_settings.h"
#include "form/form_layout.h"

namespace varnix {
namespace {

TEST(FormLayout, Window) {
  const FormLayout& f = MainFormLayout();
  EXPECT_EQ(f.name, "Form1");
  EXPECT_EQ(f.caption, "VARNIX configuration settings");
  EXPECT_EQ(f.app_title, "VARNIXCFG");
  EXPECT_EQ(f.left, 192);
  EXPECT_EQ(f.top, 124);
  EXPECT_EQ(f.client_width, 545);
  EXPECT_EQ(f.client_height, 510);
  EXPECT_EQ(f.font_name, "MS Sans Serif");
  EXPECT_EQ(f.font_pixels, 11);
  EXPECT_EQ(f.create_handler, "FormCreate");
}

// One expected row of the layout. An empty parent means the control sits directly on the form, and
// a tab order of -1 marks labels and gauges, which take no focus.
struct Placed {
  const char* name;
  ControlKind kind;
  const char* parent;
  int left, top, width, height;
  const char* caption;
  int tab_order;
  const char* handler;
};

TEST(FormLayout, ControlsWherePlaced) {
  using K = ControlKind;
  // Positions count from the parent's corner: Joy2Type at 56 in GroupBox2, itself at 280, stands
  // 336 from the form's left edge. Pin rows are 32 apart, so pin n's labels are at 88 + 32 * (n -
  // 1) and its list 3 higher: for pin 5 that is 216 and 213. Labels have no size in the table.
  const Placed cases[] = {
      {"GroupBox1", K::GroupBox, "", 16, 8, 249, 385, "Joy1", 3, ""},
      {"GroupBox2", K::GroupBox, "", 280, 8, 249, 385, "Joy2", 4, ""},
      {"ButtonRead", K::Button, "", 24, 408, 73, 25, "Read", 0, "ButtonReadClick"},
      {"ButtonWrite", K::Button, "", 24, 440, 73, 25, "Write", 1, "ButtonWriteClick"},
      {"ButtonVerify", K::Button, "", 24, 472, 75, 25, "Verify", 5, "ButtonVerifyClick"},
      {"GaugeRead", K::Gauge, "", 112, 408, 409, 25, "", -1, ""},
      {"GaugeWrite", K::Gauge, "", 112, 440, 409, 25, "", -1, ""},
      {"GaugeVerify", K::Gauge, "", 112, 472, 409, 25, "", -1, ""},
      {"Memo1", K::Memo, "", 408, 408, 57, 65, "Memo1", 2, ""},
      {"Label2", K::Label, "GroupBox1", 16, 32, 0, 0, "Type:", -1, ""},
      {"Label20", K::Label, "GroupBox2", 16, 32, 0, 0, "Type:", -1, ""},
      {"Joy1Type", K::ComboBox, "GroupBox1", 56, 29, 169, 21, "", 0, "Joy1TypeChange"},
      {"Joy2Type", K::ComboBox, "GroupBox2", 56, 29, 169, 21, "", 0, "Joy2TypeChange"},
      {"Label4", K::Label, "GroupBox1", 16, 88, 0, 0, "(1)", -1, ""},
      {"Label11", K::Label, "GroupBox1", 48, 88, 0, 0, "Up", -1, ""},
      {"CB11", K::ComboBox, "GroupBox1", 104, 85, 121, 21, "", 1, ""},
      {"Label231", K::Label, "GroupBox2", 16, 152, 0, 0, "(3)", -1, ""},
      {"Label23", K::Label, "GroupBox2", 48, 152, 0, 0, "Left", -1, ""},
      {"CB23", K::ComboBox, "GroupBox2", 104, 149, 121, 21, "", 3, ""},
      {"Label8", K::Label, "GroupBox1", 16, 216, 0, 0, "(5)", -1, ""},
      {"Label15", K::Label, "GroupBox1", 48, 216, 0, 0, "Power", -1, ""},
      {"CB25", K::ComboBox, "GroupBox2", 104, 213, 121, 21, "", 5, ""},
      {"Label261", K::Label, "GroupBox2", 16, 248, 0, 0, "(6)", -1, ""},
      {"Label16", K::Label, "GroupBox1", 48, 248, 0, 0, "Button 1", -1, ""},
      {"CB17", K::ComboBox, "GroupBox1", 104, 277, 121, 21, "", 7, ""},
      {"Label27", K::Label, "GroupBox2", 48, 280, 0, 0, "Button 2", -1, ""},
      {"Label116", K::Label, "GroupBox1", 16, 312, 0, 0, "(8)", -1, ""},
      {"Label28", K::Label, "GroupBox2", 48, 312, 0, 0, "GND", -1, ""},
      {"Label126", K::Label, "GroupBox1", 16, 344, 0, 0, "(9)", -1, ""},
      {"Label291", K::Label, "GroupBox2", 16, 344, 0, 0, "(9)", -1, ""},
      {"Label19", K::Label, "GroupBox1", 48, 344, 0, 0, "Button 3", -1, ""},
      {"CB29", K::ComboBox, "GroupBox2", 104, 341, 121, 21, "", 8, ""},
  };
  for (const Placed& p : cases) {
    SCOPED_TRACE(p.name);
    const ControlLayout* c = FindControl(p.name);
    // Stops the test here, since the checks below read through the pointer.
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->kind, p.kind);
    EXPECT_EQ(c->parent, p.parent);
    EXPECT_EQ(c->left, p.left);
    EXPECT_EQ(c->top, p.top);
    EXPECT_EQ(c->width, p.width);
    EXPECT_EQ(c->height, p.height);
    EXPECT_EQ(c->caption, p.caption);
    EXPECT_EQ(c->tab_order, p.tab_order);
    EXPECT_EQ(c->handler, p.handler);
    // The memo is the one kind that is hidden and disabled; the tab sequence depends on this.
    EXPECT_EQ(c->visible, p.kind != K::Memo);
    EXPECT_EQ(c->enabled, p.kind != K::Memo);
  }
  EXPECT_EQ(FindControl("CB18"), nullptr);  // pin 8 is ground
  EXPECT_EQ(FindControl("Nope"), nullptr);
}

TEST(FormLayout, EveryDeclaredControlOnceParentsBeforeChildren) {
  const std::vector<std::string_view> declared = {
      "ButtonRead", "ButtonWrite", "Memo1",    "GroupBox1", "Joy1Type", "Label2",   "Label4",   "Label5",
      "Label6",     "Label7",      "Label8",   "Label9",    "Label10",  "Label116", "Label126", "Label11",
      "CB11",       "Label12",     "Label13",  "Label14",   "Label15",  "Label16",  "Label17",  "Label18",
      "Label19",    "CB12",        "CB13",     "CB14",      "CB15",     "CB16",     "CB17",     "CB19",
      "GroupBox2",  "Label20",     "Label211", "Label221",  "Label231", "Label241", "Label251", "Label261",
      "Label271",   "Label281",    "Label291", "Joy2Type",  "CB21",     "CB22",     "CB23",     "CB24",
      "CB25",       "CB26",        "CB27",     "CB29",      "Label21",  "Label22",  "Label23",  "Label24",
      "Label25",    "Label26",     "Label27",  "Label28",   "Label29",  "GaugeRead", "GaugeWrite", "GaugeVerify",
      "ButtonVerify"};
  // Two sets with different tasks: names finds duplicates and is compared with the declared list,
  // seen holds the controls already passed.
  std::set<std::string_view> names, seen;
  for (const ControlLayout& c : MainFormLayout().controls) {
    // Duplicates have to be caught here, because the comparison of sets at the end would not show
    // them.
    EXPECT_TRUE(names.insert(c.name).second) << "twice: " << c.name;
    if (!c.parent.empty()) {
      EXPECT_TRUE(seen.count(c.parent)) << c.name << " before its parent";
    }
    // Added after the parent check, so a control that named itself as its parent would fail.
    seen.insert(c.name);
  }
  // Equality works both ways: a declared control that is missing fails, and so does one that was
  // never declared.
  EXPECT_EQ(names, std::set<std::string_view>(declared.begin(), declared.end()));
}

TEST(FormLayout, ControlsTheProfilesAddressExist) {
  for (Port port : kPorts) {
    const ControlLayout* type = FindControl(TypeListName(port));
    ASSERT_NE(type, nullptr);
    // The whole vector is compared, so the order counts as well as the texts: a type is addressed
    // by its index, with "Custom" at 0.
    EXPECT_EQ(type->items, (std::vector<std::string_view>{"Custom", "Amstrad CPC", "Atari / Commodore C64",
                                                          "MSX / Sharp MZ800", "Multiplatform"}));
    for (Pin pin : kListPins) {
      const ControlLayout* list = FindControl(PinListName(port, pin));
      ASSERT_NE(list, nullptr) << port << pin;
      EXPECT_EQ(list->kind, ControlKind::ComboBox);
      // Unlike the type lists, the pin lists have no items of their own in the layout.
      EXPECT_TRUE(list->items.empty());
    }
    for (Pin pin : kProfilePins) {
      const ControlLayout* label = FindControl(SignalLabelName(port, pin));
      ASSERT_NE(label, nullptr) << port << pin;
      EXPECT_EQ(label->kind, ControlKind::Label);
    }
  }
}

TEST(FormLayout, EachTransactionHasItsButtonAndGauge) {
  const std::string_view handlers[] = {"ButtonReadClick", "ButtonWriteClick", "ButtonVerifyClick"};
  for (std::size_t k = 0; k < kTransactionControls.size(); ++k) {
    const ControlLayout* button = FindControl(kTransactionControls[k].button);
    const ControlLayout* gauge = FindControl(kTransactionControls[k].gauge);
    ASSERT_NE(button, nullptr) << kTransactionControls[k].button;
    ASSERT_NE(gauge, nullptr) << kTransactionControls[k].gauge;
    EXPECT_EQ(button->kind, ControlKind::Button);
    EXPECT_EQ(button->handler, handlers[k]);
    EXPECT_EQ(gauge->kind, ControlKind::Gauge);
    EXPECT_EQ(gauge->top, button->top) << "a gauge beside its button";
  }
}

TEST(FormLayout, TabSequenceSkipsTheHiddenLog) {
  // Tab orders count within a parent. On the form they run ButtonRead 0, ButtonWrite 1, Memo1 2,
  // GroupBox1 3, GroupBox2 4, ButtonVerify 5. Each group box is replaced by its lists in their own
  // order, and the hidden memo drops out, so ButtonVerify comes last.
  const std::vector<std::string_view> expected = {
      "ButtonRead", "ButtonWrite", "Joy1Type", "CB11", "CB12", "CB13", "CB14", "CB15", "CB16", "CB17", "CB19",
      "Joy2Type",   "CB21",        "CB22",     "CB23", "CB24", "CB25", "CB26", "CB27", "CB29", "ButtonVerify"};
  EXPECT_EQ(TabSequence(), expected);
}

// A list is named by the labels on its row; a screen reader reads a row's
// labels before its list, a gauge after its button, the ground pin's
// labels between pins 7 and 9, and every control exactly once.
TEST(FormLayout, ListsAreNamedByTheLabelsOnTheirRowAndReadInOrder) {
  using Names = std::vector<std::string_view>;
  // A row is matched with some tolerance: the list's top is 29 and its label's is 32.
  EXPECT_EQ(LabelsBeside("Joy1Type"), (Names{"Label2"}));
  EXPECT_EQ(LabelsBeside("CB11"), (Names{"Label4", "Label11"}));
  EXPECT_EQ(LabelsBeside("CB19"), (Names{"Label126", "Label19"}));
  EXPECT_EQ(LabelsBeside("CB25"), (Names{"Label251", "Label25"}));
  EXPECT_EQ(LabelsBeside("CB29"), (Names{"Label291", "Label29"}));
  // A label is not a list, so nothing names it.
  EXPECT_TRUE(LabelsBeside("Label18").empty());

  const Names order = ReadingOrder();
  // Gives a name's index in the reading order, or the order's size if the name is absent, which is
  // what the check against the size below relies on.
  auto at = [&](std::string_view name) { return std::find(order.begin(), order.end(), name) - order.begin(); };
  // Equal sizes, together with each control being found below, leave no room for a name read
  // twice.
  ASSERT_EQ(order.size(), MainFormLayout().controls.size());
  for (const ControlLayout& c : MainFormLayout().controls) EXPECT_LT(at(c.name), std::ssize(order)) << c.name;
  const Names start = {"ButtonRead", "GaugeRead", "ButtonWrite", "GaugeWrite", "Memo1", "GroupBox1",
                       "Label2",     "Joy1Type",  "Label4",      "Label11",    "CB11"};
  EXPECT_EQ(Names(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(start.size())), start);
  EXPECT_EQ(Names(order.end() - 2, order.end()), (Names{"ButtonVerify", "GaugeVerify"}));
  // Pin 8 has labels but no list, so its row can be placed just by its neighbours: after pin 7's
  // list and before pin 9's labels.
  EXPECT_LT(at("CB17"), at("Label116"));
  EXPECT_LT(at("Label18"), at("Label126"));
  EXPECT_LT(at("CB19"), at("GroupBox2"));
  const Names tabs = TabSequence();
  Names focusable;
  // Keeps the names that can take focus, in reading order. They have to match the tab sequence
  // exactly, or the focus would jump about while the window is read.
  for (std::string_view name : order)
    if (std::find(tabs.begin(), tabs.end(), name) != tabs.end()) focusable.push_back(name);
  EXPECT_EQ(focusable, tabs);
}

}  // namespace
}  // namespace varnix
