#include "form/setup_history.h"

#include "config/port_settings.h"

namespace varnix {

SetupHistory::SetupHistory(const Configuration& start, std::size_t limit)
    : current_(start), limit_(limit == 0 ? 1 : limit) {}

void SetupHistory::Changed(const Configuration& now) {
  if (suspended_ || now == current_) return;
  undo_.push_back(current_);
  if (undo_.size() > limit_) undo_.pop_front();
  redo_.clear();
  current_ = now;
}

void SetupHistory::Suspend() { suspended_ = true; }

void SetupHistory::Resume(const Configuration& now) {
  suspended_ = false;
  Changed(now);
}

std::optional<Configuration> SetupHistory::Undo() { return Step(undo_, redo_); }

std::optional<Configuration> SetupHistory::Redo() { return Step(redo_, undo_); }

std::optional<Configuration> SetupHistory::Step(std::deque<Configuration>& from, std::deque<Configuration>& to) {
  if (suspended_ || from.empty()) return std::nullopt;
  to.push_back(current_);
  current_ = from.back();
  from.pop_back();
  return current_;
}

void RestoreSetup(FormView& form, const Configuration& config) {
  for (Port port : kPorts) {
    const PortConfiguration& p = config.Port(port);
    form.SetItemIndex(TypeList(port), p.type);
    if (p.type != kNoChoice) ApplyProfile(form, port);
    for (Pin pin : kListPins) form.SetItemIndex(PinList(port, pin), p.Pin(pin));
  }
}

}  // namespace varnix
