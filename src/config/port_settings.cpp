#include "config/port_settings.h"

#include "config/key_table.h"

namespace varnix {

namespace {

// How a profile treats one of the pins 5, 6, 7 and 9.
enum class PinMode {
  Free,          // enabled, selection kept
  FreeOneToZero, // enabled, a selection of entry 1 turned into entry 0
  Locked,        // entry `entry` selected, list disabled
};

struct PinRule {
  const char* caption;
  PinMode mode;
  int entry;  // Locked only
};

// One row per joystick type, columns pins 5, 6, 7, 9.
constexpr PinRule kProfiles[kTypeCount][4] = {
    // 0 "Custom"
    {{"Power", PinMode::Free, 0},
     {"Button 1", PinMode::Free, 0},
     {"Button 2", PinMode::Free, 0},
     {"Button 3", PinMode::Free, 0}},
    // 1 "Amstrad CPC"
    {{"N.C.", PinMode::Locked, 0},
     {"Button 1", PinMode::FreeOneToZero, 0},
     {"Button 2", PinMode::FreeOneToZero, 0},
     {"N.C.", PinMode::Locked, 0}},
    // 2 "Atari / Commodore C64"
    {{"N.C.", PinMode::Locked, 0},
     {"Button", PinMode::FreeOneToZero, 0},
     {"Power", PinMode::Locked, 1},
     {"N.C.", PinMode::Locked, 0}},
    // 3 "MSX / Sharp MZ800"
    {{"Power", PinMode::Locked, 1},
     {"Button 1", PinMode::FreeOneToZero, 0},
     {"Button 2", PinMode::FreeOneToZero, 0},
     {"GND", PinMode::Locked, 1}},
    // 4 "Multiplatform"
    {{"N.C.", PinMode::Locked, 0},
     {"Button", PinMode::FreeOneToZero, 0},
     {"N.C.", PinMode::Locked, 0},
     {"N.C.", PinMode::Locked, 0}},
};

// Text of entry 1 in the pin 9 list: row 1 is a supply line, and on pin 9
// that line is ground.
constexpr const char* kPin9Entry1 = "GND";

void BuildPort(FormView& form, Port port) {
  const ListId pin1 = PinList(port, 1), pin2 = PinList(port, 2), pin3 = PinList(port, 3),
                    pin4 = PinList(port, 4), pin5 = PinList(port, 5), pin6 = PinList(port, 6),
                    pin7 = PinList(port, 7), pin9 = PinList(port, 9);
  for (int row = 0; row < kKeyCount; ++row) {
    const char* name = keyconvtab[row].name;
    for (const ListId* list : {&pin1, &pin2, &pin3, &pin4}) form.AddItem(*list, name);
    if (row <= 1) form.AddItem(pin5, name);
    for (const ListId* list : {&pin6, &pin7, &pin9}) form.AddItem(*list, name);
  }
  // Pins 1 to 4 and 6 are switch lines: they do not offer the supply row
  // under its name, but keep its place so that entry k stays row k.
  for (const ListId* list : {&pin1, &pin2, &pin3, &pin4, &pin6}) {
    form.SetItemText(*list, 1, form.ItemText(*list, 0));
  }
  form.SetItemText(pin9, 1, kPin9Entry1);
  for (Pin pin : kListPins) form.SetItemIndex(PinList(port, pin), 0);
  form.SetItemIndex(TypeList(port), 0);
}

}  // namespace

void BuildPinLists(FormView& form) {
  for (Port port : kPorts) BuildPort(form, port);
}

int FixedEntry(int type, int pin) {
  if (type < 0 || type >= kTypeCount) return -1;
  for (std::size_t i = 0; i < kProfilePins.size(); ++i)
    if (kProfilePins[i] == pin && kProfiles[type][i].mode == PinMode::Locked) return kProfiles[type][i].entry;
  return -1;
}

std::string PinCaption(int type, int pin) {
  static constexpr const char* kFixedCaptions[] = {"", "Up", "Down", "Left", "Right", "", "", "", "GND", ""};
  if (pin < 1 || pin > 9) return "";
  for (std::size_t i = 0; i < kProfilePins.size(); ++i)
    if (kProfilePins[i] == pin) return kProfiles[type >= 0 && type < kTypeCount ? type : 0][i].caption;
  return kFixedCaptions[pin];
}

void ApplyProfile(FormView& form, Port port) {
  const int type = form.ItemIndex(TypeList(port));
  if (type < 0 || type >= kTypeCount) return;
  for (size_t i = 0; i < kProfilePins.size(); ++i) {
    const Pin pin = kProfilePins[i];
    const PinRule& rule = kProfiles[type][i];
    const ListId list = PinList(port, pin);
    form.SetCaption(SignalLabel{port, pin}, rule.caption);
    form.SetEnabled(list, true);
    switch (rule.mode) {
      case PinMode::Free:
        break;
      case PinMode::FreeOneToZero:
        if (form.ItemIndex(list) == 1) form.SetItemIndex(list, 0);
        break;
      case PinMode::Locked:
        form.SetItemIndex(list, rule.entry);
        form.SetEnabled(list, false);
        break;
    }
  }
}

}  // namespace varnix
