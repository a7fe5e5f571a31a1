// Placeholder until the state machine lands: an adapter that never answers.
#include "adapter/emulated_adapter.h"

namespace varnix {

struct EmulatedAdapter::Impl {};

EmulatedAdapter::EmulatedAdapter(AdapterConfig config, AdapterKeys& keys)
    : config_(config), keys_(keys), image_(config.image) {}
void EmulatedAdapter::Observe(LockState, std::uint32_t) {}
void EmulatedAdapter::Poll(std::uint32_t) {}
// With no deadline to offer, RunEmulatorLoop falls back to its longest wait.
std::optional<std::uint32_t> EmulatedAdapter::NextDeadline() const { return std::nullopt; }

SimAdapterPeer::SimAdapterPeer(AdapterConfig config) : adapter_(config, *this) {}
// The keyboard is known only from the first pump on; until then Toggle drops the press, because
// keyboard_ is still null.
void SimAdapterPeer::OnPump(SimulatedKeyboard& keyboard) { keyboard_ = &keyboard; }
void SimAdapterPeer::Toggle(std::uint8_t vk) {
  if (keyboard_) keyboard_->PeerToggle(vk);
}

}  // namespace varnix
