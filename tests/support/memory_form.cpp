/*
 * Holds a window's state in maps keyed by control name, so that code written for the form
 * interface runs with no display. The constructor makes the controls; after that the setters write
 * to the maps and the getters read from them. Getters look a name up without adding it and answer
 * a default when it is unknown. Changing an item's text or the selection needs an existing list,
 * while the other setters create the entry they name.
 */
#include "support/memory_form.h"

#include <string>

namespace varnix {

MemoryForm::MemoryForm() {
  const char* types[] = {"Custom", "Amstrad CPC", "Atari / Commodore C64", "MSX / Sharp MZ800",
                         "Multiplatform"};
  for (int port = 1; port <= 2; ++port) {
    const std::string p = std::to_string(port);
    MemoryList& type_list = lists["Joy" + p + "Type"];
    for (const char* t : types) type_list.items.emplace_back(t);
    enabled["Joy" + p + "Type"] = true;
    // Pin 8 gets no list, though the loop below still gives it a label.
    for (int pin : {1, 2, 3, 4, 5, 6, 7, 9}) {
      // Indexing alone creates the empty list (CB11 for port 1, pin 1). Without it SetItemIndex
      // would ignore the name.
      lists["CB" + p + std::to_string(pin)];
      enabled["CB" + p + std::to_string(pin)] = true;
    }
    const char* signals[] = {"Up", "Down", "Left", "Right", "Power", "Button 1", "Button 2", "GND", "Button 3"};
    for (int pin = 1; pin <= 9; ++pin) captions["Label" + p + std::to_string(pin)] = signals[pin - 1];
  }
  for (const char* b : {"ButtonRead", "ButtonWrite", "ButtonVerify"}) enabled[b] = true;
  for (const char* g : {"GaugeRead", "GaugeWrite", "GaugeVerify"}) gauges[g];
}

void MemoryForm::AddItem(std::string_view list, std::string_view text) {
  lists[std::string(list)].items.emplace_back(text);
}

std::string MemoryForm::ItemText(std::string_view list, int index) const {
  auto it = lists.find(list);
  if (it == lists.end() || index < 0 || index >= static_cast<int>(it->second.items.size())) return "";
  return it->second.items[static_cast<size_t>(index)];
}

void MemoryForm::SetItemText(std::string_view list, int index, std::string_view text) {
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
  const bool in_range = index >= 0 && index < static_cast<int>(it->second.items.size());
  // An index outside the list clears the selection: with five types, 5 gives -1, just as -1 does.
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
  // Only changes enter the history: from another value, 10, 10, 20 adds two entries. Each pairs
  // the progress with the colour at that moment, so colour changes are recorded there too.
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
  if (g.color == color) return;
  g.color = color;
  g.history.emplace_back(g.progress, g.color);
}

Rgb MemoryForm::ForeColor(std::string_view gauge) const {
  auto it = gauges.find(gauge);
  return it == gauges.end() ? kNavy : it->second.color;
}

}  // namespace varnix
