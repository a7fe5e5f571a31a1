#include "sim/kernel/adapter_device.h"

#include <linux/input.h>

#include "link/evdev/hid_key_codes.h"
#include "sim/pin_keys.h"

namespace varnix {

SimAdapterDevice::SimAdapterDevice(AdapterConfig config) : adapter_(config, *this) {}

int SimAdapterDevice::Plug(SimulatedInput& input, const SimDeviceModel& model) {
  input_ = &input;
  device_ = input.AddDevice(model, this);
  // Gives the adapter its baseline: with no earlier state, a Scroll Lock that is already on is not
  // taken for a strobe.
  adapter_.Observe(model.leds, input.NowMs());
  return device_;
}

void SimAdapterDevice::OnLeds(SimulatedInput&, const LockState& leds, std::uint32_t now) {
  adapter_.Observe(leds, now);
}

void SimAdapterDevice::OnTime(SimulatedInput&, std::uint32_t now) { adapter_.Poll(now); }

void SimAdapterDevice::Toggle(Lock lock) {
  const std::uint16_t code = lock == Lock::Num ? KEY_NUMLOCK : lock == Lock::Caps ? KEY_CAPSLOCK : KEY_SCROLLLOCK;
  input_->PressKey(device_, code);
}

namespace {

std::optional<std::uint16_t> CodeOfPin(const Image& image, Port port, Pin pin) {
  const std::optional<std::uint8_t> usage = UsageOfPin(image, port, pin);
  return usage ? KeyCodeOfUsage(*usage) : std::nullopt;
}

}  // namespace

bool SimAdapterDevice::HoldPin(Port port, Pin pin) {
  const std::optional<std::uint16_t> code = CodeOfPin(adapter_.image(), port, pin);
  if (code) input_->HoldKey(device_, *code);
  return code.has_value();
}

bool SimAdapterDevice::ReleasePin(Port port, Pin pin) {
  const std::optional<std::uint16_t> code = CodeOfPin(adapter_.image(), port, pin);
  if (code) input_->ReleaseKey(device_, *code);
  return code.has_value();
}

}  // namespace varnix
