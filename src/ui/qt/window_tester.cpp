#include "ui/qt/window_tester.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QShortcut>
#include <QTimer>
#include <QWidget>

#include "form/configuration_load_save.h"
#include "form/form_layout.h"
#include "ui/qt/main_window.h"

namespace varnix::qt {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// How often the keys are looked at: a press shows within a frame or two.
constexpr int kPollMs = 15;

}  // namespace

WindowTester::WindowTester(MainWindow& window, Opener open_keys)
    : QObject(&window), window_(window), open_keys_(std::move(open_keys)) {
  action_ = new QAction(tr("&Test joystick"), &window);
  action_->setObjectName("TestJoystickAction");
  action_->setCheckable(true);
  action_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_T));
  action_->setShortcutContext(Qt::WindowShortcut);
  window.addAction(action_);
  connect(action_, &QAction::triggered, this, [this] { running() ? Stop() : Start(); });
  escape_ = new QShortcut(QKeySequence(Qt::Key_Escape), &window);
  escape_->setEnabled(false);
  connect(escape_, &QShortcut::activated, this, &WindowTester::Stop);
  timer_ = new QTimer(this);
  timer_->setInterval(kPollMs);
  connect(timer_, &QTimer::timeout, this, &WindowTester::Poll);
}

WindowTester::~WindowTester() {
  if (running()) {
    qApp->removeEventFilter(this);
    source_->Stop();
  }
}

void WindowTester::Say(const QString& text) {
  if (show_line) show_line(text);
}

void WindowTester::Start() {
  if (running()) return;
  action_->setChecked(false);
  if (window_.handler_running()) {
    Say(Q(std::string(varnix::kNotDuringTransfer)));
    return;
  }
  std::string why_not;
  std::unique_ptr<varnix::KeySource> source = open_keys_ ? open_keys_(why_not) : nullptr;
  if (source == nullptr) {
    Say(Q(why_not.empty() ? "The joystick tester cannot hear the adapter here." : why_not));
    return;
  }
  if (!source->Start()) {
    const std::optional<varnix::KeysFailure> failure = source->Failure();
    Say(tr("The joystick tester cannot hear the adapter: %1").arg(Q(failure ? failure->what : "")));
    return;
  }
  source_ = std::move(source);
  held_.Clear();
  action_->setChecked(true);
  for (const varnix::TransactionControls& t : varnix::kTransactionControls)
    if (QWidget* b = window_.Control(t.button)) b->setEnabled(false);
  escape_->setEnabled(true);
  qApp->installEventFilter(this);
  if (on_running) on_running(true);
  Say(tr("Testing the joystick: press its directions and buttons. Esc ends."));
  timer_->start();
}

void WindowTester::Stop() {
  if (!running()) return;
  timer_->stop();
  source_->Stop();
  source_.reset();
  held_.Clear();
  Light();
  qApp->removeEventFilter(this);
  escape_->setEnabled(false);
  action_->setChecked(false);
  for (const varnix::TransactionControls& t : varnix::kTransactionControls)
    if (QWidget* b = window_.Control(t.button)) b->setEnabled(true);
  if (on_running) on_running(false);
  Say(QString());
}

void WindowTester::Poll() {
  if (!running()) return;
  while (const std::optional<varnix::KeyEvent> key = source_->NextKey(0)) {
    held_.Take(*key);
    if (!key->pressed) continue;
    std::string line = varnix::KeyLine(window_, key->usage, varnix::kWindowSetupHint);
    if (!key->device.empty()) line += "  [" + key->device + "]";
    Say(Q(line));
  }
  Light();
  if (const std::optional<varnix::KeysFailure> failure = source_->Failure()) {
    const QString why = Q(failure->what);
    Stop();
    Say(tr("The joystick tester stopped: %1").arg(why));
  }
}

void WindowTester::Light() {
  std::map<QWidget*, bool> wanted;
  for (const varnix::KeyPin& p : held_.LitPins(window_)) {
    wanted[window_.Control(varnix::ControlName(varnix::PinList(p.port, p.pin)))] = true;
    wanted[window_.Control(varnix::SignalLabelName(p.port, p.pin))] = true;
  }
  for (auto it = lit_.begin(); it != lit_.end();) {
    if (wanted.count(it->first) == 0) {
      it->first->setPalette(it->second);
      it->first->setProperty("lit", false);
      it = lit_.erase(it);
    } else {
      ++it;
    }
  }
  for (const auto& [widget, on] : wanted) {
    if (widget == nullptr || lit_.count(widget) != 0) continue;
    lit_[widget] = widget->palette();
    QPalette p = widget->palette();
    const QColor light = p.color(QPalette::Highlight);
    p.setColor(QPalette::Base, light);
    p.setColor(QPalette::Button, light);
    p.setColor(QPalette::Text, p.color(QPalette::HighlightedText));
    p.setColor(QPalette::ButtonText, p.color(QPalette::HighlightedText));
    p.setColor(QPalette::WindowText, light);
    widget->setPalette(p);
    widget->setProperty("lit", true);
  }
}

bool WindowTester::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (type != QEvent::KeyPress && type != QEvent::KeyRelease && type != QEvent::ShortcutOverride)
    return QObject::eventFilter(watched, event);
  auto* widget = qobject_cast<QWidget*>(watched);
  if (widget == nullptr || (widget != &window_ && !window_.isAncestorOf(widget)))
    return QObject::eventFilter(watched, event);
  // No list claims a key (so Esc and the tester's item reach their
  // shortcuts), and no key types into a list.
  return true;
}

}  // namespace varnix::qt
