#include "transfer/framing.h"

namespace varnix {

void LockStep(Link& link, std::initializer_list<std::pair<Lock, bool>> locks) {
  const LockState state = link.PumpAndRead();
  // Every lock of the step is judged from this one read.
  for (const auto& [lock, wanted] : locks) SetLock(link, state, lock, wanted);
  link.pump.Pump();
}

void ReleaseLocks(Link& link) {
  // Whatever hand-shake was in progress is over.
  link.pair_placed = -1;
  link.strobe_cleared = false;
  LockStep(link, {{Lock::Num, false}, {Lock::Caps, false}, {Lock::Scroll, false}});
}

void WakeDevice(Link& link, TransferProgress& progress) {
  // A wait cut short (a stop, the keys failed, a lock touched by someone
  // else) ends the sequence where it stood: the gauge does not run on past
  // what happened.
  auto cut_short = [&link] { return Interrupted(link); };
  ReleaseLocks(link);
  PumpDelay(link, kWakeSettleMs);
  if (cut_short()) return;
  progress.Advanced(5);
  LockStep(link, {{Lock::Caps, true}});
  PumpDelay(link, kWakeSettleMs);
  if (cut_short()) return;
  progress.Advanced(10);
  LockStep(link, {{Lock::Num, true}});
  PumpDelay(link, kWakeSettleMs);
  if (cut_short()) return;
  progress.Advanced(15);
  LockStep(link, {{Lock::Scroll, true}});
  PumpDelay(link, kWakeStrobeMs);
}

}  // namespace varnix
