#include "config/configuration_value.h"

#include <algorithm>
#include <cstdio>

#include "config/key_table.h"

namespace varnix {

int ListPinPosition(int pin) {
  const auto* it = std::find(kListPins.begin(), kListPins.end(), pin);
  return it == kListPins.end() ? -1 : static_cast<int>(it - kListPins.begin());
}

int PinChoiceCount(int pin) { return pin == 5 ? 2 : kKeyCount; }

int& PortConfiguration::Pin(int pin) { return pins[static_cast<std::size_t>(ListPinPosition(pin))]; }
int PortConfiguration::Pin(int pin) const { return pins[static_cast<std::size_t>(ListPinPosition(pin))]; }

std::string Configuration::FirstWithoutChoice() const {
  for (const int port : kPorts) {  // in here Port is the member function
    const PortConfiguration& p = Port(port);
    const std::string joy = "Joy" + std::to_string(port);
    if (p.type < 0 || p.type >= kTypeCount) return joy + " type";
    for (int pin : kListPins)
      if (p.Pin(pin) < 0 || p.Pin(pin) >= PinChoiceCount(pin)) return joy + " pin " + std::to_string(pin);
  }
  return "";
}

namespace {

int Choice(const FormView& form, ListId list, int limit) {
  const int index = form.ItemIndex(list);
  return index >= 0 && index < limit && index < form.ItemCount(list) ? index : kNoChoice;
}

// A usage code as files write it: "0x2C".
std::string UsageText(int usage) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", static_cast<unsigned>(usage) & 0xFFu);
  return text;
}

}  // namespace

Configuration ConfigurationOf(const FormView& form) {
  Configuration config;
  for (Port port : kPorts) {
    PortConfiguration& p = config.Port(port);
    p.type = Choice(form, TypeList(port), kTypeCount);
    for (Pin pin : kListPins) p.Pin(pin) = Choice(form, PinList(port, pin), PinChoiceCount(pin));
  }
  return config;
}

std::vector<std::string> ApplyConfiguration(FormView& form, const Configuration& config) {
  std::vector<std::string> notes;
  for (Port port : kPorts) {
    const PortConfiguration& p = config.Port(port);
    const ListId type_list = TypeList(port);
    const std::string joy = "Joy" + std::to_string(port) + " pin ";
    auto quoted = [&](ListId list, int entry) { return "\"" + form.ItemText(list, entry) + "\""; };
    form.SetItemIndex(type_list, p.type);
    ApplyProfile(form, port);
    for (Pin pin : kListPins) {
      const ListId list = PinList(port, pin);
      const int fixed = FixedEntry(p.type, pin);
      if (fixed < 0) {
        form.SetItemIndex(list, p.Pin(pin));
      } else if (p.Pin(pin) != kNoChoice && p.Pin(pin) != fixed) {
        notes.push_back(joy + std::to_string(pin) + ": fixed at " + quoted(list, fixed) + " by " +
                        form.ItemText(type_list, p.type) + ", not " + quoted(list, p.Pin(pin)));
      }
    }
    // The profile again, as a Read applies it after the pins: a value that
    // the type rules out (the supply row on a button pin) is turned into
    // what the type allows there, so that a Write of this configuration
    // passes its own Verify. Each such pin is told, with the value the file
    // gave it by name and code (entry 1 of pin 6 reads "not used" like entry 0).
    ApplyProfile(form, port);
    for (Pin pin : kListPins) {
      const ListId list = PinList(port, pin);
      const int now = form.ItemIndex(list);
      if (FixedEntry(p.type, pin) >= 0 || p.Pin(pin) == kNoChoice || now == p.Pin(pin)) continue;
      notes.push_back(joy + std::to_string(pin) + ": set to " + quoted(list, now) + " by " +
                      form.ItemText(type_list, p.type) + ", not \"" + keyconvtab[p.Pin(pin)].name + "\" (" +
                      UsageText(keyconvtab[p.Pin(pin)].usage) + ")");
    }
  }
  return notes;
}

}  // namespace varnix
