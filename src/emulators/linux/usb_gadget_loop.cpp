#include "emulators/linux/usb_gadget_loop.h"

#include "emulators/linux/keyboard_loop.h"
#include "emulators/linux/uinput_loop.h"

namespace varnix {
namespace {

// The gadget is unplugged when someone unbinds it from its controller.
class GadgetAdapterKeyboard : public AdapterKeyboard {
 public:
  explicit GadgetAdapterKeyboard(UsbGadget& gadget) : gadget_(gadget) {}
  int fd() const override { return gadget_.fd(); }
  bool Tap(std::uint8_t usage, std::string& error) override { return gadget_.Tap(usage, error); }
  bool Report(std::uint8_t usage, std::uint8_t modifiers, std::string& error) override {
    return gadget_.Report(usage, error, modifiers);
  }
  Message Service(std::string& error) override {
    switch (gadget_.Service(error)) {
      case UsbGadget::Message::Leds: return Message::Leds;
      case UsbGadget::Message::Gone: return Message::Gone;
      case UsbGadget::Message::None: break;
    }
    return Message::None;
  }
  const LockState& leds() const override { return gadget_.leds(); }
  bool Plugged() const override { return gadget_.Bound(); }

 private:
  UsbGadget& gadget_;
};

}  // namespace

int RunUsbGadgetLoop(const EmulatorSetup& setup, UsbSpeed speed, std::string& error) {
  auto gadget = UsbGadget::Create({kUsbGadgetManufacturer, kUsbGadgetProduct, static_cast<std::uint16_t>(kUinputVendor),
                                   static_cast<std::uint16_t>(kUinputProduct), speed},
                                  error);
  if (!gadget) return 1;
  GadgetAdapterKeyboard adapter_keyboard(*gadget);
  const AdapterKeyboardWords words{
      "usb gadget " + gadget->path() + (speed == UsbSpeed::Full ? " (full speed)" : " (high speed)"),
      "the USB host took no key press", "the gadget was unbound",
      "the USB gadget was unbound from its controller (unplugged)"};
  return RunAdapterKeyboardLoop(adapter_keyboard, words, setup, error);  // the gadget goes as it returns
}

}  // namespace varnix
