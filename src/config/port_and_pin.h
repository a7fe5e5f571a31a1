// The adapter's two ports and the pins of a port that own a list, as types:
// a port or pin written in the code is checked when it compiles (Port(3) or
// Pin(8) does not), and a number that arrives at run time becomes one only
// through Of, which says when it is none. Both read as their number.
#pragma once

#include <array>
#include <optional>

namespace varnix {

// Port 1 or 2.
class Port {
 public:
  consteval Port(int number) : number_(number) {
    if (!IsPort(number)) throw "a port is 1 or 2";  // stops the compilation
  }
  static constexpr std::optional<Port> Of(int number) {
    return IsPort(number) ? std::optional<Port>(Port(Checked{}, number)) : std::nullopt;
  }
  constexpr operator int() const { return number_; }

 private:
  struct Checked {};
  constexpr Port(Checked, int number) : number_(number) {}
  static constexpr bool IsPort(int number) { return number == 1 || number == 2; }
  int number_;
};

inline constexpr int kPortCount = 2;
inline constexpr std::array<Port, kPortCount> kPorts = {1, 2};

// A pin of a port's connector that owns a list and a signal label: 1 to 7
// and 9. Pin 8 is ground, with neither.
class Pin {
 public:
  consteval Pin(int number) : number_(number) {
    if (!IsListPin(number)) throw "a pin with a list is 1 to 7 or 9";  // stops the compilation
  }
  static constexpr std::optional<Pin> Of(int number) {
    return IsListPin(number) ? std::optional<Pin>(Pin(Checked{}, number)) : std::nullopt;
  }
  constexpr operator int() const { return number_; }

 private:
  struct Checked {};
  constexpr Pin(Checked, int number) : number_(number) {}
  static constexpr bool IsListPin(int number) { return number >= 1 && number <= 9 && number != 8; }
  int number_;
};

}  // namespace varnix
