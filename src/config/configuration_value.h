// One adapter configuration as a value, apart from any window: both ports'
// type, pin 5 choice and keys. What a configuration file holds, taken from
// the window and applied to it as the user's own choices would be.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "config/form_view.h"
#include "config/port_settings.h"

namespace varnix {

inline constexpr int kNoChoice = -1;  // a list without a selection

struct PortConfiguration {
  int type = kNoChoice;  // 0 to kTypeCount - 1
  // Key index of each list pin, in kListPins order (pin 5: its choice 0 or 1).
  std::array<int, kListPins.size()> pins{kNoChoice, kNoChoice, kNoChoice, kNoChoice,
                                         kNoChoice, kNoChoice, kNoChoice, kNoChoice};
  int& Pin(int pin);
  int Pin(int pin) const;
  friend bool operator==(const PortConfiguration&, const PortConfiguration&) = default;
};

struct Configuration {
  std::array<PortConfiguration, kPortCount> ports;
  PortConfiguration& Port(int port) { return ports[static_cast<std::size_t>(port - 1)]; }
  const PortConfiguration& Port(int port) const { return ports[static_cast<std::size_t>(port - 1)]; }
  // The first type or pin without a choice, as the user names it ("Joy1
  // pin 3", "Joy2 type"); empty when every one has one.
  std::string FirstWithoutChoice() const;
  // Every type and pin has a choice: a Write can send it.
  bool Complete() const { return FirstWithoutChoice().empty(); }
  friend bool operator==(const Configuration&, const Configuration&) = default;
};

// The index of pin in kListPins; -1 for a pin without a list (8) or none.
int ListPinPosition(int pin);

// How many entries a pin's list holds: 2 for pin 5, a key table row each else.
int PinChoiceCount(int pin);

// What the window's lists hold now; a list without a usable selection gives kNoChoice.
Configuration ConfigurationOf(const FormView& form);

// Sets the window as a user choosing each list would: per port the type
// first (its profile runs), then the pins. A pin the type fixes keeps the
// profile's entry; each such pin whose choice differed gives one line in the
// returned notes ("Joy1 pin 9: fixed at "GND" by MSX / Sharp MZ800"). A
// choice of kNoChoice leaves that list without a selection.
std::vector<std::string> ApplyConfiguration(FormView& form, const Configuration& config);

}  // namespace varnix
