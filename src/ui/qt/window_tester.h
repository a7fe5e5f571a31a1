// Adapter > Test joystick in the Qt window: while it is on, each key the
// adapter reports lights the pins of the window's setup that give it (the
// pin's list and its signal caption, on both ports at once, as long as the
// key is held), and a line names it ("Joy2 pin 6 (Button 1): Space"). It
// only listens: no transaction can start while it runs (the buttons are
// off) and it cannot start during one. Esc or the same item ends it. While
// it runs the window takes no key but Esc, so that a joystick heard on an
// ungrabbed keyboard cannot type into the lists.
#pragma once

#include <QObject>
#include <QPalette>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "form/key_tester.h"
#include "link/key_source.h"

class QAction;
class QShortcut;
class QTimer;
class QWidget;

namespace varnix::qt {
class MainWindow;

class WindowTester : public QObject {
  Q_OBJECT

 public:
  // open_keys: the keys of the backend the window uses; null with why when
  // it has none.
  using Opener = std::function<std::unique_ptr<varnix::KeySource>(std::string& why_not)>;
  WindowTester(MainWindow& window, Opener open_keys);
  ~WindowTester() override;

  void SetOpener(Opener open_keys) { open_keys_ = std::move(open_keys); }

  // The menu item (checkable; Ctrl+T).
  QAction* action() const { return action_; }
  bool running() const { return source_ != nullptr; }

  // Says a line: the key heard, or why the tester cannot run. Set by the
  // window (its status line); tests replace it.
  std::function<void(const QString&)> show_line;
  // Told when the tester starts and ends (the window's undo waits meanwhile).
  std::function<void(bool running)> on_running;

  void Start();
  void Stop();
  // Takes what the keys have brought (the timer calls it).
  void Poll();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Light();
  void Say(const QString& text);

  MainWindow& window_;
  Opener open_keys_;
  std::unique_ptr<varnix::KeySource> source_;
  varnix::HeldKeys held_;
  QAction* action_;
  QShortcut* escape_;
  QTimer* timer_;
  // The lit widgets with the palettes they had.
  std::map<QWidget*, QPalette> lit_;
};

}  // namespace varnix::qt
