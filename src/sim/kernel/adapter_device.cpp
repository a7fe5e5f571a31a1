/*
 * Ties the adapter state machine to one simulated device: LED changes and the clock go in, and the
 * lock toggles it decides on come back as key presses on that device.
 */
#include "sim/kernel/adapter_device.h"

#include <linux/input.h>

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

}  // namespace varnix
