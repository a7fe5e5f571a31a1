#include "form/key_tester.h"

#include <algorithm>

#include "config/key_table.h"
#include "config/port_settings.h"
#include "platform/hex_form.h"

namespace varnix {
namespace {

// The row of a usage, if a key-table row has it.
int RowOfUsage(std::uint8_t usage) {
  const int row = KeyIndexOfUsage(usage);
  return keyconvtab[row].usage == usage ? row : -1;
}

}  // namespace

std::vector<KeyPin> PinsGivingKey(const FormView& form, std::uint8_t usage) {
  std::vector<KeyPin> pins;
  const int row = RowOfUsage(usage);
  if (row < 2) return pins;  // "not used" and the supply are no keys
  for (Port port : kPorts)
    for (Pin pin : kCodePins)
      if (form.ItemIndex(PinList(port, pin)) == row) pins.push_back({port, pin});
  return pins;
}

std::string KeyName(std::uint8_t usage) {
  const int row = RowOfUsage(usage);
  return row >= 0 ? std::string(keyconvtab[row].name) : "the key 0x" + HexForm(usage);
}

std::string KeyLine(const FormView& form, std::uint8_t usage, std::string_view hint) {
  const std::vector<KeyPin> pins = PinsGivingKey(form, usage);
  if (pins.empty()) {
    std::string line = KeyName(usage) + ": no pin of this setup gives it";
    if (!hint.empty()) line += ", " + std::string(hint);
    return line;
  }
  std::string line;
  for (const KeyPin& p : pins) {
    if (!line.empty()) line += ", ";
    line += "Joy" + std::to_string(p.port) + " pin " + std::to_string(p.pin) + " (" +
            form.Caption(SignalLabel{p.port, p.pin}) + ")";
  }
  return line + ": " + KeyName(usage);
}

void HeldKeys::Take(const KeyEvent& key) {
  if (key.pressed)
    held_.insert(key.usage);
  else
    held_.erase(key.usage);
}

std::vector<KeyPin> HeldKeys::LitPins(const FormView& form) const {
  std::vector<KeyPin> lit;
  for (std::uint8_t usage : held_)
    for (const KeyPin& p : PinsGivingKey(form, usage)) lit.push_back(p);
  std::sort(lit.begin(), lit.end(), [](const KeyPin& a, const KeyPin& b) {
    return a.port != b.port ? a.port < b.port : a.pin < b.pin;
  });
  return lit;
}

}  // namespace varnix
