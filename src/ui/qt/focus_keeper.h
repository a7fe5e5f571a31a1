// Keeps the keyboard focus where it was across a transaction. A transaction
// disables the three buttons, and a button that loses its enabled state
// while it has the focus hands it on to the next control in the Tab order:
// the focus would end in a list, its text selected, where the next key the
// user presses replaces it. So while the transaction runs, a focus on a
// button is parked on the window itself (which no key acts on), and given
// back when the transaction has ended, unless the user has put it elsewhere
// meanwhile.
#pragma once

#include <QPointer>
#include <QWidget>

namespace varnix::qt {

class FocusKeeper {
 public:
  explicit FocusKeeper(QWidget& window);
  ~FocusKeeper();
  FocusKeeper(const FocusKeeper&) = delete;
  FocusKeeper& operator=(const FocusKeeper&) = delete;

 private:
  QWidget& window_;
  QPointer<QWidget> had_focus_;  // the button, while the focus is parked
};

}  // namespace varnix::qt
