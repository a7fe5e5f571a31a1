// Undo and redo of the window's setup, apart from any toolkit: the Qt and
// Win32 windows keep one each, tell it of every change the user made, and
// put back what Undo and Redo give. A step is one change of the whole
// setup: a list's choice, a type with the profile it ran, a loaded file or
// example, and a Read, which is one step however many lists it set, so
// that Undo gives back the setup the user had before it. While a
// transaction or the joystick tester runs the history is suspended: what
// the lists go through meanwhile is no step, Undo and Redo are unavailable,
// and the whole change from its start to its end becomes one step when it
// ends.
#pragma once

#include <cstddef>
#include <deque>
#include <optional>

#include "config/configuration_value.h"
#include "config/form_view.h"

namespace varnix {

class SetupHistory {
 public:
  // start: the setup the window starts with. At most limit steps are kept;
  // the oldest go first.
  explicit SetupHistory(const Configuration& start, std::size_t limit = 500);

  // The setup is now now, after one change of the user's. A "change" that
  // leaves the setup as it was is no step; a new step drops what Redo had.
  // Ignored while suspended.
  void Changed(const Configuration& now);

  // A transaction or the tester starts, and ends with the setup now.
  void Suspend();
  void Resume(const Configuration& now);
  bool suspended() const { return suspended_; }

  bool CanUndo() const { return !suspended_ && !undo_.empty(); }
  bool CanRedo() const { return !suspended_ && !redo_.empty(); }
  // The setup to put back in the window, one step back or forward; nothing
  // when there is no such step or the history is suspended.
  std::optional<Configuration> Undo();
  std::optional<Configuration> Redo();

  // The setup as the history last knew it.
  const Configuration& current() const { return current_; }

 private:
  // One step back (from undo_ to redo_) or forward.
  std::optional<Configuration> Step(std::deque<Configuration>& from, std::deque<Configuration>& to);

  Configuration current_;
  std::deque<Configuration> undo_;  // oldest first
  std::deque<Configuration> redo_;  // the next Redo last
  std::size_t limit_;
  bool suspended_ = false;
};

// Puts config back into the window exactly as it was taken from it: per port
// the type, its profile (captions, locked pins), then every pin's choice as
// it stood, even one that a new application of the profile would change (a
// supply row that a Read brought onto a button pin). A type without a
// choice runs no profile.
void RestoreSetup(FormView& form, const Configuration& config);

}  // namespace varnix
