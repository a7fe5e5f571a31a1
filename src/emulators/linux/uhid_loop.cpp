#include "emulators/linux/uhid_loop.h"

#include "emulators/linux/keyboard_loop.h"
#include "emulators/linux/uhid_keyboard.h"
#include "emulators/linux/uinput_loop.h"

namespace varnix {
namespace {

// A uhid device is never unplugged while the loop holds it.
class UhidAdapterKeyboard : public AdapterKeyboard {
 public:
  explicit UhidAdapterKeyboard(UhidKeyboard& keyboard) : keyboard_(keyboard) {}
  int fd() const override { return keyboard_.fd(); }
  bool Tap(std::uint8_t usage, std::string& error) override { return keyboard_.Tap(usage, error); }
  bool Report(std::uint8_t usage, std::uint8_t modifiers, std::string& error) override {
    return keyboard_.Report(usage, error, modifiers);
  }
  Message Service(std::string& error) override {
    switch (keyboard_.Service(error)) {
      case UhidKeyboard::Message::Leds: return Message::Leds;
      case UhidKeyboard::Message::Gone: return Message::Gone;
      case UhidKeyboard::Message::None:
      case UhidKeyboard::Message::Other: break;
    }
    return Message::None;
  }
  const LockState& leds() const override { return keyboard_.leds(); }

 private:
  UhidKeyboard& keyboard_;
};

}  // namespace

int RunUhidLoop(const EmulatorSetup& setup, std::string& error) {
  auto keyboard = UhidKeyboard::Create({kUhidName, static_cast<std::uint16_t>(kUinputVendor),
                                        static_cast<std::uint16_t>(kUinputProduct)},
                                       error);
  if (!keyboard) return 1;
  UhidAdapterKeyboard adapter_keyboard(*keyboard);
  return RunAdapterKeyboardLoop(adapter_keyboard, {"uhid", "the HID device refused a key press", "", ""}, setup, error);
}

}  // namespace varnix
