#include "form/ending_words.h"

#include "config/key_table.h"
#include "config/port_settings.h"
#include "platform/hex_form.h"
#include "config/image_layout.h"

namespace varnix {

namespace {

#ifdef _WIN32
constexpr const char* kNoAdapterAdvice =
    "Plug the adapter in, or start varnix-emulator.exe to try without one.";
#else
constexpr const char* kNoAdapterAdvice =
    "Plug the adapter in (on Linux, run \"sudo varnixcfg --setup\" once to reach it), or start varnix-emulator "
    "to try without one.";
#endif

// The pins whose entry 1 reads "not used" like entry 0 but stands for code 1.
bool SupplyEntryHidden(int pin) { return pin >= 1 && pin <= 6 && pin != 5; }

}  // namespace

bool IsHiddenSupplyEntry(ListId list, int entry) { return entry == 1 && SupplyEntryHidden(list.pin()); }

std::string_view KindName(TransferKind kind) {
  switch (kind) {
    case TransferKind::Read: return "Read";
    case TransferKind::Write: return "Write";
    case TransferKind::Verify: return "Verify";
  }
  return "";
}

std::string EndingWords(const TransferResult& result) {
  switch (result.ending) {
    case TransferEnding::Done: return "done";
    case TransferEnding::NotConnected: return "not connected";
    case TransferEnding::NotResponding: return "not responding";
    case TransferEnding::Differs:
      // The place is optional, so it is tested before it is dereferenced.
      return result.difference ? "differs at " + PlaceName(result.difference->place) : "differs";
    case TransferEnding::Incomplete:
      return result.without_choice ? "refused: " + PlaceName(*result.without_choice) + " has no choice"
                                   : "refused: a list has no choice";
    case TransferEnding::Busy: return "another transfer is running";
    case TransferEnding::Disturbed: return "disturbed";
    case TransferEnding::Stopped: return "stopped";
    case TransferEnding::SelectionLost: return "incomplete: a list lost its choice";
    case TransferEnding::DisplayLost: return "display lost";
    case TransferEnding::DeviceLost: return "device lost";
    case TransferEnding::DeviceError: return "device error";
  }
  // Reached only by a value that no case names; without a default, compilers can warn about an
  // ending left out.
  return "failed";
}

std::string NextStep(TransferKind kind, const TransferResult& result) {
  switch (result.ending) {
    case TransferEnding::Done:
    case TransferEnding::Stopped: return "";
    case TransferEnding::NotConnected: return kNoAdapterAdvice;
    case TransferEnding::NotResponding:
      return "The adapter stopped answering: check that it is plugged in, then try again.";
    case TransferEnding::Differs: return "";  // each front end says what its own Write and Read are
    case TransferEnding::Incomplete: return "Choose an entry in its list, then Write again.";
    case TransferEnding::SelectionLost: return "Choose an entry in every list, then Write again.";
    case TransferEnding::Busy: return "Try again when the other transfer is done.";
    case TransferEnding::Disturbed:
      return "Don't touch Num Lock, Caps Lock or Scroll Lock while a transfer runs, then " +
             std::string(KindName(kind)) + " again.";
    case TransferEnding::DisplayLost: return "The connection to the display is gone: start varnixcfg again.";
    case TransferEnding::DeviceLost: return "Plug the adapter in again, then try again.";
    case TransferEnding::DeviceError: return "Unplug the adapter and plug it in again, then try again.";
  }
  return "";
}

std::string QuotedEntry(const FormView& form, ListId list, int entry) {
  if (entry < 0 || entry >= form.ItemCount(list)) return "no choice";
  std::string text = form.ItemText(list, entry);
  if (entry > 0 && entry < kKeyCount && text == form.ItemText(list, 0) && form.ItemCount(list) == kKeyCount)
    text = KeyName(entry);
  return "\"" + text + "\"";
}

std::string DifferenceText(const FormView& form, const Difference& d, std::string_view ours) {
  const std::string joy = "Joy" + std::to_string(d.place.port);
  const std::string our_side = std::string(ours);
  if (!d.place.pin) {
    const ListId type_list = TypeList(d.place.port), pin5 = PinList(d.place.port, 5);
    const int type = TypeIndexOf(d.adapter_byte);
    const std::string adapter_type =
        type < kTypeCount ? QuotedEntry(form, type_list, type) : "type " + std::to_string(type);
    return joy + " type differs: the adapter has " + adapter_type + " with pin 5 " +
           QuotedEntry(form, pin5, Pin5ChoiceOf(d.adapter_byte)) + ", " + our_side + " " +
           QuotedEntry(form, type_list, d.expected_entry) + " with pin 5 " + QuotedEntry(form, pin5, d.expected_pin5);
  }
  const ListId list = PinList(d.place.port, *d.place.pin);
  // A code that no key carries is shown as the code alone.
  const int adapter_key = KeyIndexOfUsage(d.adapter_byte);
  const bool known = KeyUsage(adapter_key) == d.adapter_byte;
  const std::string adapter = known ? QuotedEntry(form, list, adapter_key) + " (0x" + HexForm(d.adapter_byte) + ")"
                                    : "the unknown code 0x" + HexForm(d.adapter_byte);
  const bool chosen = d.expected_entry >= 0 && d.expected_entry < kKeyCount;
  const std::string mine = chosen ? QuotedEntry(form, list, d.expected_entry) + " (0x" +
                                        HexForm(KeyUsage(d.expected_entry)) + ")"
                                  : "no choice";
  return joy + " pin " + std::to_string(*d.place.pin) + " differs: the adapter has " + adapter + ", " + our_side +
         " " + mine;
}

std::vector<std::string> SupplyCodeNotes(const FormView& form) {
  std::vector<std::string> notes;
  for (Port port : kPorts)
    for (Pin pin : kListPins)
      if (SupplyEntryHidden(pin) && form.ItemIndex(PinList(port, pin)) == 1)
        notes.push_back("Joy" + std::to_string(int(port)) + " pin " + std::to_string(int(pin)) +
                        " holds code 1, the supply (the second \"not used\"): the pin is wired to power, not to a "
                        "key. Choose \"not used\" or a key for it unless the joystick needs power there.");
  return notes;
}

std::string StatusLine(TransferKind kind, const TransferResult& result, const FormView& form) {
  std::string text = std::string(KindName(kind)) + ": ";
  switch (result.ending) {
    case TransferEnding::Done:
      text += kind == TransferKind::Read ? "done: the window shows the adapter's configuration."
                                         : "done: the adapter holds the window's configuration.";
      break;
    case TransferEnding::Differs:
      text += (result.difference ? DifferenceText(form, *result.difference, "the window") : EndingWords(result)) +
              ". Write to give the adapter the window's configuration, or Read to take the adapter's.";
      break;
    case TransferEnding::DisplayLost:
    case TransferEnding::DeviceLost:
    case TransferEnding::DeviceError:
      text += EndingWords(result) + (result.failure && !result.failure->what.empty() ? " (" + result.failure->what + ")" : "") + ".";
      break;
    default:
      text += EndingWords(result) + ".";
      break;
  }
  const std::string next = NextStep(kind, result);
  if (!next.empty()) text += " " + next;
  if (kind == TransferKind::Read && result.ok())
    for (const std::string& note : SupplyCodeNotes(form)) text += " " + note;
  return text;
}

}  // namespace varnix
