#include "ui/qt/setup_undo.h"

#include <QAction>
#include <QTimer>

#include "config/configuration_value.h"
#include "ui/qt/main_window.h"

namespace varnix::qt {

SetupUndo::SetupUndo(MainWindow& window)
    : QObject(&window), window_(window), history_(varnix::ConfigurationOf(window)) {
  undo_ = new QAction(tr("&Undo"), &window);
  undo_->setObjectName("UndoAction");
  undo_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Z));
  redo_ = new QAction(tr("&Redo"), &window);
  redo_->setObjectName("RedoAction");
  redo_->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z));
  for (QAction* a : {undo_, redo_}) {
    a->setShortcutContext(Qt::WindowShortcut);
    window.addAction(a);
  }
  connect(undo_, &QAction::triggered, this, &SetupUndo::Undo);
  connect(redo_, &QAction::triggered, this, &SetupUndo::Redo);
  Update();
}

void SetupUndo::Changed() {
  if (restoring_ || pending_) return;
  pending_ = true;
  QTimer::singleShot(0, this, [this] {
    TakePending();
    Update();
  });
}

void SetupUndo::Suspend() {
  TakePending();  // what came before is a step of its own; what comes during is none
  history_.Suspend();
  Update();
}

void SetupUndo::Resume() {
  history_.Resume(varnix::ConfigurationOf(window_));
  Update();
}

void SetupUndo::Undo() {
  TakePending();
  Put(history_.Undo());
}

void SetupUndo::Redo() {
  TakePending();
  Put(history_.Redo());
}

void SetupUndo::TakePending() {
  if (!pending_) return;
  pending_ = false;
  history_.Changed(varnix::ConfigurationOf(window_));
}

void SetupUndo::Put(const std::optional<varnix::Configuration>& setup) {
  if (!setup) return;
  restoring_ = true;
  varnix::RestoreSetup(window_, *setup);
  restoring_ = false;
  Update();
}

void SetupUndo::Update() {
  undo_->setEnabled(history_.CanUndo());
  redo_->setEnabled(history_.CanRedo());
}

}  // namespace varnix::qt
