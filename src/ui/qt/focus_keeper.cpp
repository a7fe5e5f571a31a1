#include "ui/qt/focus_keeper.h"

#include <QAbstractButton>

namespace varnix::qt {

FocusKeeper::FocusKeeper(QWidget& window) : window_(window) {
  QWidget* focus = window_.focusWidget();
  if (qobject_cast<QAbstractButton*>(focus) == nullptr || focus->window() != &window_) return;
  had_focus_ = focus;
  window_.setFocus(Qt::OtherFocusReason);
}

FocusKeeper::~FocusKeeper() {
  // Null if nothing was parked, or if the button was destroyed meanwhile.
  if (had_focus_.isNull()) return;
  // Still parked: the user has not chosen another control meanwhile.
  const QWidget* now = window_.focusWidget();
  if (now != nullptr && now != &window_) return;
  if (had_focus_->isEnabled() && had_focus_->isVisible()) had_focus_->setFocus(Qt::OtherFocusReason);
}

}  // namespace varnix::qt
