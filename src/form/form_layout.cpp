/*
 * Builds the window's control table once and answers questions about it by scanning it. Build
 * fills the table, with AddGroup for each port's group, and MainFormLayout keeps the result in a
 * static that the queries read. Returned pointers lead into that table and returned names view
 * string literals, so callers own nothing. Rows are not stored: they are worked out from tops and
 * heights, so moving a control can change which labels belong to a list and the reading order.
 */
#include "form/form_layout.h"

#include <algorithm>

namespace varnix {

namespace {

using K = ControlKind;

// One port group's control names, by role (AddGroup puts them in the
// table's order). Names differ between the ports; positions, captions and
// tab orders are the same.
struct GroupNames {
  std::string_view group, caption, type_label, type_list, type_handler;
  std::string_view pin_labels[9];     // "(1)" .. "(9)"
  std::string_view signal_labels[9];  // "Up" .. "Button 3"
  std::string_view lists[9];          // "" for pin 8
};

// type_list, signal_labels and lists have to agree with what ControlName composes from port and
// pin, since MemoryForm finds its entries by those names.
constexpr GroupNames kPort1{
    "GroupBox1", "Joy1", "Label2", "Joy1Type", "Joy1TypeChange",
    {"Label4", "Label5", "Label6", "Label7", "Label8", "Label9", "Label10", "Label116", "Label126"},
    {"Label11", "Label12", "Label13", "Label14", "Label15", "Label16", "Label17", "Label18", "Label19"},
    {"CB11", "CB12", "CB13", "CB14", "CB15", "CB16", "CB17", "", "CB19"}};

constexpr GroupNames kPort2{
    "GroupBox2", "Joy2", "Label20", "Joy2Type", "Joy2TypeChange",
    {"Label211", "Label221", "Label231", "Label241", "Label251", "Label261", "Label271", "Label281", "Label291"},
    {"Label21", "Label22", "Label23", "Label24", "Label25", "Label26", "Label27", "Label28", "Label29"},
    {"CB21", "CB22", "CB23", "CB24", "CB25", "CB26", "CB27", "", "CB29"}};

constexpr std::string_view kPinNumbers[9] = {"(1)", "(2)", "(3)", "(4)", "(5)", "(6)", "(7)", "(8)", "(9)"};
constexpr std::string_view kSignals[9] = {"Up",       "Down",     "Left", "Right",   "Power",
                                          "Button 1", "Button 2", "GND",  "Button 3"};

// Row geometry inside a group box.
constexpr int kPinLabelLeft = 16;
constexpr int kSignalLabelLeft = 48;
constexpr int kListLeft = 104;
constexpr int kListWidth = 121;
constexpr int kListHeight = 21;
constexpr int kFirstLabelTop = 88;
constexpr int kRowPitch = 32;
constexpr int kListAboveLabel = 3;  // a list's top is 3 pixels above its labels'

// Pins count from 1: pin 1 gives 88, pin 9 gives 88 + 8 * 32 = 344.
constexpr int LabelTop(int pin) { return kFirstLabelTop + (pin - 1) * kRowPitch; }

// The position here becomes the entry's index in both type lists. The vector is filled during
// static initialisation, so the first MainFormLayout call, which copies it into the table for
// good, has to come after that.
const std::vector<std::string_view> kTypeNames = {"Custom", "Amstrad CPC", "Atari / Commodore C64",
                                                  "MSX / Sharp MZ800", "Multiplatform"};

// Only the box itself uses left; its children are placed relative to it, so both ports share their
// numbers. The box's tab order, 3 or 4, fits between Memo1's 2 and ButtonVerify's 5.
void AddGroup(std::vector<ControlLayout>& c, const GroupNames& g, int left) {
  c.push_back({g.group, K::GroupBox, "", left, 8, 249, 385, g.caption, g.group == kPort1.group ? 3 : 4, {}});
  c.push_back({g.type_list, K::ComboBox, g.group, 56, 29, 169, 21, "", 0, kTypeNames, true, true, g.type_handler});
  c.push_back({g.type_label, K::Label, g.group, 16, 32, 0, 0, "Type:", -1, {}});
  for (int pin = 1; pin <= 9; ++pin) {
    c.push_back({g.pin_labels[pin - 1], K::Label, g.group, kPinLabelLeft, LabelTop(pin), 0, 0, kPinNumbers[pin - 1], -1, {}});
  }
  for (int pin = 1; pin <= 9; ++pin) {
    c.push_back({g.signal_labels[pin - 1], K::Label, g.group, kSignalLabelLeft, LabelTop(pin), 0, 0, kSignals[pin - 1], -1, {}});
  }
  // Counts lists, not pins, and starts after the type list's 0: pin 7 gets 7, pin 8 is skipped and
  // pin 9 gets 8.
  int order = 1;
  for (int pin = 1; pin <= 9; ++pin) {
    if (g.lists[pin - 1].empty()) continue;  // pin 8 is ground
    c.push_back({g.lists[pin - 1], K::ComboBox, g.group, kListLeft, LabelTop(pin) - kListAboveLabel, kListWidth,
                 kListHeight, "", order++, {}});
  }
}

FormLayout Build() {
  FormLayout f{"Form1", "VARNIX configuration settings", "VARNIXCFG", 192, 124, 545, 510, "MS Sans Serif", 11, {},
               "FormCreate"};
  auto& c = f.controls;
  c.push_back({"ButtonRead", K::Button, "", 24, 408, 73, 25, "Read", 0, {}, true, true, "ButtonReadClick"});
  c.push_back({"ButtonWrite", K::Button, "", 24, 440, 73, 25, "Write", 1, {}, true, true, "ButtonWriteClick"});
  // Hidden and disabled, yet it has a tab order: TabSequence leaves it out, while ReadingOrder
  // still names it.
  c.push_back({"Memo1", K::Memo, "", 408, 408, 57, 65, "Memo1", 2, {}, false, false});
  AddGroup(c, kPort1, 16);
  AddGroup(c, kPort2, 280);
  c.push_back({"GaugeRead", K::Gauge, "", 112, 408, 409, 25, "", -1, {}});
  c.push_back({"GaugeWrite", K::Gauge, "", 112, 440, 409, 25, "", -1, {}});
  c.push_back({"GaugeVerify", K::Gauge, "", 112, 472, 409, 25, "", -1, {}});
  c.push_back({"ButtonVerify", K::Button, "", 24, 472, 75, 25, "Verify", 5, {}, true, true, "ButtonVerifyClick"});
  return f;
}

// The focusable children of parent ("" for the window), by tab order.
std::vector<const ControlLayout*> ByTabOrder(std::string_view parent) {
  // Group boxes come along too, as they carry a tab order; the caller decides whether to descend
  // into them.
  std::vector<const ControlLayout*> out;
  for (const ControlLayout& c : MainFormLayout().controls) {
    if (c.parent == parent && c.tab_order >= 0) out.push_back(&c);
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const ControlLayout* a, const ControlLayout* b) { return a->tab_order < b->tab_order; });
  return out;
}

// A label on a list's row: in its group, its top within the list's height.
bool IsBeside(const ControlLayout& label, const ControlLayout& list) {
  // For pin 1 the list covers 85 up to, but not including, 106, so the labels at 88 match and pin
  // 2's at 120 do not.
  return label.kind == ControlKind::Label && list.kind == ControlKind::ComboBox && label.parent == list.parent &&
         label.top >= list.top && label.top < list.top + list.height;
}

// Where a control's row starts: a label on a list's row sorts with the list.
int RowTop(const ControlLayout& c) {
  // Labels at 88 take their list's 85, so the whole row ties and can be sorted by left. Pin 8 has
  // no list: its labels keep 312, which still falls between pin 7's 277 and pin 9's 341.
  if (c.kind == ControlKind::Label)
    for (const ControlLayout& list : MainFormLayout().controls)
      if (IsBeside(c, list)) return list.top;
  return c.top;
}

}  // namespace

const FormLayout& MainFormLayout() {
  // Initialised on the first call, and only once even if several threads arrive together.
  static const FormLayout layout = Build();
  return layout;
}

const ControlLayout* FindControl(std::string_view name) {
  for (const ControlLayout& c : MainFormLayout().controls) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

std::vector<std::string_view> TabSequence() {
  std::vector<std::string_view> out;
  for (const ControlLayout* c : ByTabOrder("")) {
    if (!c->visible || !c->enabled) continue;
    // A group box adds no name of its own; its children stand in its place. A hidden or disabled
    // box would take its children out with it.
    if (c->kind == ControlKind::GroupBox) {
      for (const ControlLayout* child : ByTabOrder(c->name)) {
        if (child->visible && child->enabled) out.push_back(child->name);
      }
    } else {
      out.push_back(c->name);
    }
  }
  return out;
}

std::vector<std::string_view> LabelsBeside(std::string_view list) {
  // An unknown name, or a control that is not a combo box, ends in an empty result.
  const ControlLayout* l = FindControl(list);
  std::vector<const ControlLayout*> labels;
  if (l != nullptr)
    for (const ControlLayout& c : MainFormLayout().controls)
      if (IsBeside(c, *l)) labels.push_back(&c);
  // For CB11 this puts Label4, at 16, before Label11, at 48.
  std::stable_sort(labels.begin(), labels.end(),
                   [](const ControlLayout* a, const ControlLayout* b) { return a->left < b->left; });
  std::vector<std::string_view> out;
  for (const ControlLayout* c : labels) out.push_back(c->name);
  return out;
}

std::vector<std::string_view> ReadingOrder() {
  const std::vector<ControlLayout>& controls = MainFormLayout().controls;
  std::vector<const ControlLayout*> top_level = ByTabOrder("");
  std::vector<std::string_view> out;
  for (const ControlLayout* c : top_level) {
    out.push_back(c->name);
    if (c->kind == ControlKind::Button) {
      // A gauge belongs to a button only if their tops are equal: ButtonVerify and GaugeVerify are
      // both at 472. Shifting one alone would send the gauge to the end of the order.
      for (const ControlLayout& gauge : controls)
        if (gauge.kind == ControlKind::Gauge && gauge.parent.empty() && gauge.top == c->top) out.push_back(gauge.name);
    } else if (c->kind == ControlKind::GroupBox) {
      std::vector<const ControlLayout*> rows;
      for (const ControlLayout& child : controls)
        if (child.parent == c->name) rows.push_back(&child);
      // On one row left decides: 16, 48, then 104, so both labels precede their list.
      std::stable_sort(rows.begin(), rows.end(), [](const ControlLayout* a, const ControlLayout* b) {
        return RowTop(*a) != RowTop(*b) ? RowTop(*a) < RowTop(*b) : a->left < b->left;
      });
      for (const ControlLayout* child : rows) out.push_back(child->name);
    }
  }
  // Anything placed on neither a button's row nor in a group, last.
  for (const ControlLayout& c : controls)
    if (std::find(out.begin(), out.end(), c.name) == out.end()) out.push_back(c.name);
  return out;
}

std::string ControlName(ListId list) {
  if (list.is_type_list()) return "Joy" + std::to_string(list.port()) + "Type";
  return "CB" + std::to_string(list.port()) + std::to_string(list.pin());
}

// This is the label with the signal's name, not the pin number: port 2, pin 3 gives Label23
// ("Left"), while "(3)" is Label231.
std::string ControlName(SignalLabel label) {
  return "Label" + std::to_string(label.port) + std::to_string(label.pin);
}

}  // namespace varnix
