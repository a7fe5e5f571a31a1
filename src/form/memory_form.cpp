/*
 * Keeps a window's state in maps keyed by control name, filled at construction from the layout
 * table. The ListId and SignalLabel overloads in the header compose a name and end in the methods
 * here. Reading an unknown name gives a default and adds nothing, whereas AddItem, SetEnabled,
 * SetCaption, SetProgress and SetForeColor create the entry they are given.
 */
#include "form/memory_form.h"

#include <string>

#include "form/form_layout.h"

namespace varnix {

MemoryForm::MemoryForm() {
  // Built from the window's own layout table, as the real windows are.
  for (const ControlLayout& c : MainFormLayout().controls) {
    const std::string name(c.name);
    switch (c.kind) {
      case ControlKind::ComboBox: {
        // The index stays -1, so no type is chosen until SetItemIndex is called.
        MemoryList& list = lists[name];
        for (std::string_view item : c.items) list.items.emplace_back(item);
        break;
      }
      case ControlKind::Label:
        captions[name] = std::string(c.caption);
        break;
      case ControlKind::Gauge:
        // The lookup alone creates the gauge, at 0 in navy with that pair as its history.
        gauges[name];
        break;
      case ControlKind::GroupBox:
      case ControlKind::Button:
      case ControlKind::Memo:
        break;
    }
    // Labels and gauges get no entry, so IsEnabled answers false for them.
    if (c.kind != ControlKind::Label && c.kind != ControlKind::Gauge) enabled[name] = c.enabled;
  }
}

void MemoryForm::AddItem(std::string_view list, std::string_view text) {
  // operator[] needs a std::string key; find takes the view as it is because the maps compare with
  // std::less<>.
  lists[std::string(list)].items.emplace_back(text);
}

std::string MemoryForm::ItemText(std::string_view list, int index) const {
  auto it = lists.find(list);
  if (it == lists.end() || index < 0 || index >= static_cast<int>(it->second.items.size())) return "";
  return it->second.items[static_cast<size_t>(index)];
}

void MemoryForm::SetItemText(std::string_view list, int index, std::string_view text) {
  // Only the text changes: a chosen entry stays chosen under its new text.
  auto it = lists.find(list);
  if (it == lists.end() || index < 0 || index >= static_cast<int>(it->second.items.size())) return;
  it->second.items[static_cast<size_t>(index)] = std::string(text);
}

int MemoryForm::ItemCount(std::string_view list) const {
  auto it = lists.find(list);
  return it == lists.end() ? 0 : static_cast<int>(it->second.items.size());
}

int MemoryForm::ItemIndex(std::string_view list) const {
  auto it = lists.find(list);
  return it == lists.end() ? -1 : it->second.index;
}

void MemoryForm::SetItemIndex(std::string_view list, int index) {
  auto it = lists.find(list);
  if (it == lists.end()) return;
  // With five entries, 0 to 4 are kept; 5 or -1 clears the choice.
  const bool in_range = index >= 0 && index < static_cast<int>(it->second.items.size());
  it->second.index = in_range ? index : -1;
}

void MemoryForm::SetEnabled(std::string_view control, bool on) { enabled[std::string(control)] = on; }

bool MemoryForm::IsEnabled(std::string_view control) const {
  auto it = enabled.find(control);
  return it != enabled.end() && it->second;
}

void MemoryForm::SetCaption(std::string_view label, std::string_view text) {
  captions[std::string(label)] = std::string(text);
}

std::string MemoryForm::Caption(std::string_view label) const {
  auto it = captions.find(label);
  return it == captions.end() ? "" : it->second;
}

void MemoryForm::SetProgress(std::string_view gauge, int progress) {
  MemoryGauge& g = gauges[std::string(gauge)];
  // A repeated value adds nothing, so the history lists changes, not calls.
  if (g.progress == progress) return;
  g.progress = progress;
  g.history.emplace_back(g.progress, g.color);
}

int MemoryForm::Progress(std::string_view gauge) const {
  auto it = gauges.find(gauge);
  return it == gauges.end() ? 0 : it->second.progress;
}

void MemoryForm::SetForeColor(std::string_view gauge, Rgb color) {
  MemoryGauge& g = gauges[std::string(gauge)];
  // Value and colour are recorded separately: ending well from (50, navy) adds (100, navy), then
  // (100, green).
  if (g.color == color) return;
  g.color = color;
  g.history.emplace_back(g.progress, g.color);
}

Rgb MemoryForm::ForeColor(std::string_view gauge) const {
  auto it = gauges.find(gauge);
  return it == gauges.end() ? kNavy : it->second.color;
}

}  // namespace varnix
