// The emulated adapter as a simulated input device: it sees the LEDs that the
// host writes to the device and answers with the device's own lock-key
// presses, on the simulated kernel's virtual clock.
#pragma once

#include <optional>

#include "config/port_and_pin.h"
#include "sim/emulated_adapter.h"
#include "sim/kernel/simulated_input.h"

namespace varnix {

class SimAdapterDevice : public SimInputPeer, public AdapterKeys {
 public:
  explicit SimAdapterDevice(AdapterConfig config = {});
  // Adds the adapter's device node to input; returns its device number.
  int Plug(SimulatedInput& input, const SimDeviceModel& model = {});
  EmulatedAdapter& adapter() { return adapter_; }
  int device() const { return device_; }

  void OnLeds(SimulatedInput& input, const LockState& leds, std::uint32_t now) override;
  void OnTime(SimulatedInput& input, std::uint32_t now) override;
  std::optional<std::uint32_t> NextDeadline() const override { return adapter_.NextDeadline(); }
  void Toggle(Lock lock) override;
  // The joystick: holds or lets go of the key that pin gives in the stored
  // image, as the adapter reports it. False when the pin gives no key.
  bool HoldPin(Port port, Pin pin);
  bool ReleasePin(Port port, Pin pin);

 private:
  EmulatedAdapter adapter_;
  SimulatedInput* input_ = nullptr;
  int device_ = -1;
};

}  // namespace varnix
