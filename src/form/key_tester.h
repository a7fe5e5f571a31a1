// The joystick tester's model, apart from any toolkit: which pins of the
// window's setup give a key the adapter reports, the line that names it
// ("Joy2 pin 6 (Button 1): Space"), and which pins are lit while their keys
// are held. The Qt and Win32 windows and `varnixcfg test` draw what it says.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "config/form_view.h"
#include "link/key_source.h"

namespace varnix {

struct KeyPin {
  Port port;
  Pin pin;
  friend bool operator==(const KeyPin&, const KeyPin&) = default;
};

// The signal pins of the window's setup whose list holds the key of usage,
// port 1 first, in pin order. None for the two rows that are no keys.
std::vector<KeyPin> PinsGivingKey(const FormView& form, std::uint8_t usage);

// The key as the lists name it ("Space", "a A"), or "the key 0x48" for a
// usage that no key-table row has.
std::string KeyName(std::uint8_t usage);

// What a key the adapter reported says of the setup: the pins that give it
// with their signals under the port's type, then the key ("Joy2 pin 6
// (Button 1): Space"; two pins: "Joy1 pin 1 (Up), Joy2 pin 3 (Left): a A").
// A key no pin gives: "Space: no pin of this setup gives it", then ", " and
// hint when there is one.
std::string KeyLine(const FormView& form, std::uint8_t usage, std::string_view hint = {});

// The hint in the window: what it shows need not be what the adapter holds.
inline constexpr std::string_view kWindowSetupHint = "the window may not hold the adapter's setup (a Read shows it)";

// The keys held now, from the presses and releases the tester has taken.
class HeldKeys {
 public:
  void Take(const KeyEvent& key);
  void Clear() { held_.clear(); }
  const std::set<std::uint8_t>& held() const { return held_; }
  // The pins lit now: those whose key is held.
  std::vector<KeyPin> LitPins(const FormView& form) const;

 private:
  std::set<std::uint8_t> held_;
};

}  // namespace varnix
