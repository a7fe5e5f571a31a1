// The window's layout as data, the way a form file holds it: every control's
// name, kind, parent, position, size, caption, tab order and initial entries,
// in pixels at 96 dots per inch. The Qt and Win32 windows both build
// themselves from this table; nothing of the layout lives in toolkit code.
//
// For front ends reading the table:
// - `controls` is in creation order: ButtonRead, ButtonWrite and Memo1; then each group box, followed by its type list, its "Type:"
//   label, its nine pin-number labels, its nine signal labels and its eight
//   pin lists, each in pin order; then the three gauges and ButtonVerify.
//   Parents come before their children; a child's left/top are relative to
//   its group box.
// - Labels size themselves to their text: width and height are 0 and the
//   front end measures the caption in the window's font.
// - Every ComboBox is an editable drop-down list that never sorts; `items`
//   holds the entries it starts with (the type lists), the pin lists start
//   empty and are filled by the creation handler.
// - tab_order counts within the parent, as a form file does; -1 for a
//   control that never takes the focus (labels, gauges, group boxes are
//   containers with an order of their own but no focus). TabSequence()
//   gives the resulting visiting order.
// - `handler` names the member handler bound to the control's one event
//   (click for buttons, change for the type lists); "" where none. The
//   window's creation handler is FormLayout::create_handler.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/form_view.h"

namespace varnix {

enum class ControlKind { GroupBox, Label, ComboBox, Button, Gauge, Memo };

struct ControlLayout {
  std::string_view name;
  ControlKind kind;
  std::string_view parent;  // "" for the window itself, else a group box
  int left, top, width, height;  // relative to the parent's top-left corner; labels size themselves (width/height 0)
  std::string_view caption;      // caption, or the memo's first line; "" where none
  int tab_order;                 // within its parent; -1 where the control takes no focus
  std::vector<std::string_view> items;  // initial entries (type lists)
  bool visible = true;
  bool enabled = true;
  std::string_view handler = {};  // handler of the control's event: "ButtonReadClick", "Joy1TypeChange"; "" none
};

struct FormLayout {
  std::string_view name;     // "Form1"
  std::string_view caption;  // "VARNIX configuration settings"
  std::string_view app_title;  // "VARNIXCFG"
  int left, top;             // outer top-left corner on the screen
  int client_width, client_height;
  std::string_view font_name;  // "MS Sans Serif"
  int font_pixels;             // 11
  std::vector<ControlLayout> controls;  // in creation order; parents before children
  std::string_view create_handler = {};  // "FormCreate": runs once, before the window is first shown
  // Added around the client area by both windows: the status line below it
  // (three lines of the window's font), as high as this; the menu bar above
  // it takes what the system gives it.
  int status_height = 44;
};

// The one window's layout.
const FormLayout& MainFormLayout();

// The control of that name, or nullptr.
const ControlLayout* FindControl(std::string_view name);

// The name of the control that is that list or label: "Joy1Type", "CB17",
// "Label17" (the digits give the port and the pin).
std::string ControlName(ListId list);
std::string ControlName(SignalLabel label);
inline std::string TypeListName(Port port) { return ControlName(TypeList(port)); }
inline std::string PinListName(Port port, Pin pin) { return ControlName(PinList(port, pin)); }
inline std::string SignalLabelName(Port port, Pin pin) { return ControlName(SignalLabel{port, pin}); }

// The button that starts each transaction and the gauge that shows it:
// Read, Write and Verify, in this order.
struct TransactionControls {
  std::string_view button, gauge;
};
inline constexpr std::array<TransactionControls, 3> kTransactionControls{{
    {"ButtonRead", "GaugeRead"},
    {"ButtonWrite", "GaugeWrite"},
    {"ButtonVerify", "GaugeVerify"},
}};

// Names of the focusable controls in the order the Tab key visits them
// (window-level tab order, descending into group boxes). Controls that are
// hidden or disabled in the layout (the transfer log) are left out; the
// front end's focus chain skips controls that get disabled at run time.
std::vector<std::string_view> TabSequence();

// The labels beside a list on its row, in its group, left to right: "(1)"
// and "Up" for CB11, "Type:" for Joy1Type. They are what names the list.
std::vector<std::string_view> LabelsBeside(std::string_view list);

// Every control in the order in which a screen reader reads the window:
// each window-level control in tab order, a button followed by the gauge on
// its row, a group box followed by its rows top to bottom, a row's labels
// before its list. The focusable controls come in the Tab key's order.
std::vector<std::string_view> ReadingOrder();

}  // namespace varnix
