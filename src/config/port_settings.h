// Port settings and joystick profiles: the sixteen pin lists built from the
// key table, the initial state, and the profile that a joystick type imposes
// on pins 5, 6, 7 and 9. Works on the window through FormView only.
#pragma once

#include <array>
#include <string>

#include "config/form_view.h"

namespace varnix {

inline constexpr int kTypeCount = 5;  // "Custom" ... "Multiplatform"
// The pins whose key codes cross the link, in image order.
inline constexpr std::array<Pin, 7> kCodePins = {1, 2, 3, 4, 6, 7, 9};
// Pins that own a list, in list order.
inline constexpr std::array<Pin, 8> kListPins = {1, 2, 3, 4, 5, 6, 7, 9};
// The pins a profile handles, in the order it handles them.
inline constexpr std::array<Pin, 4> kProfilePins = {5, 6, 7, 9};

// Builds both ports' pin lists and selects the initial entries (the window's
// creation handler). No profile is applied.
void BuildPinLists(FormView& form);

// The entry at which the profile of type fixes pin (selects it and locks the
// list), or -1 where the pin is free or type is out of range.
int FixedEntry(int type, int pin);

// The signal caption of pin (1 to 9) under the profile of type: "Up",
// "Button 1", "N.C." ... ; for a type out of range, the captions the window
// starts with.
std::string PinCaption(int type, int pin);

// Applies the profile of the port's selected type to pins 5, 6, 7 and 9.
// A selection of -1 or out of range changes nothing.
void ApplyProfile(FormView& form, Port port);

}  // namespace varnix
