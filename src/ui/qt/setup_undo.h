// Edit > Undo (Ctrl+Z) and Redo (Ctrl+Shift+Z) in the Qt window, over the
// form model's SetupHistory: the window tells it of every change of its
// lists (a list's choice, a type with its profile, a loaded file or
// example) and of every transaction or test, which suspends it; Undo and
// Redo put a whole setup back. A list's own text editing keeps its own
// undo while the field has the keyboard: the line edit takes Ctrl+Z first.
#pragma once

#include <QObject>

#include "form/setup_history.h"

class QAction;

namespace varnix::qt {
class MainWindow;

class SetupUndo : public QObject {
  Q_OBJECT

 public:
  explicit SetupUndo(MainWindow& window);

  QAction* undo_action() const { return undo_; }
  QAction* redo_action() const { return redo_; }

  // The window's lists may have changed: a step when they did, taken once
  // the event that changed them is handled, so that a type and the profile
  // it ran are one step. Changes that Undo and Redo themselves make are none.
  void Changed();
  // The actions' states as the history has them (after a menu enabled them).
  void Refresh() { Update(); }
  // A transaction or the tester runs: Undo and Redo wait until it ends.
  void Suspend();
  void Resume();

  void Undo();
  void Redo();

 private:
  void Put(const std::optional<varnix::Configuration>& setup);
  void TakePending();
  void Update();

  MainWindow& window_;
  varnix::SetupHistory history_;
  QAction* undo_;
  QAction* redo_;
  bool restoring_ = false;
  bool pending_ = false;  // a change is to be taken when the event loop comes back
};

}  // namespace varnix::qt
