#include "ui/qt/main_window.h"

#include <xcb/xcb.h>

#include <algorithm>

#include <QAbstractNativeEventFilter>
#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QCursor>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QGuiApplication>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QUrl>
#include <QVBoxLayout>
#include <set>

#include "config/configuration_value.h"
#include "config/key_table.h"

#include "config/port_settings.h"
#include "transfer/transactions.h"
#include "form/ending_words.h"
#include "form/example_setups.h"
#include "form/form_layout.h"
#include "form/gauge_progress.h"
#include "ui/qt/accessible_names.h"
#include "ui/qt/setup_undo.h"
#include "ui/qt/window_tester.h"
#include "ui/qt/app_icon.h"
#include "ui/qt/completing_combo.h"
#include "ui/qt/configuration_actions.h"
#include "ui/qt/focus_keeper.h"
#include "ui/qt/gauge.h"
#include "ui/qt/log_memo.h"

namespace varnix::qt {

namespace {

QString Q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
std::string S(const QString& s) { return s.toStdString(); }

// Faces that stand in for the layout's face, nearest first: the first two
// share its proportions closely enough that every caption fits.
const char* const kFallbackFaces[] = {"Liberation Sans", "Arial", "Nimbus Sans", "Helvetica", "DejaVu Sans"};

// Only the title bar's close and minimize boxes and the system menu: the
// window has a fixed size and no maximize box.
constexpr Qt::WindowFlags kWindowFlags = Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                         Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                                         Qt::WindowCloseButtonHint;

// A new control of the layout's kind, with its caption and entries.
QWidget* NewControl(const varnix::ControlLayout& c, QWidget* parent) {
  using varnix::ControlKind;
  switch (c.kind) {
    case ControlKind::GroupBox: return new QGroupBox(Q(c.caption), parent);
    case ControlKind::Label: {
      auto* label = new QLabel(Q(c.caption), parent);
      label->setTextFormat(Qt::PlainText);
      return label;
    }
    case ControlKind::ComboBox: {
      auto* list = new CompletingCombo(parent);
      for (std::string_view item : c.items) list->addItem(Q(item));
      return list;
    }
    case ControlKind::Button: {
      auto* button = new QPushButton(Q(c.caption), parent);
      button->setAutoDefault(false);
      button->setDefault(false);
      return button;
    }
    case ControlKind::Gauge: return new Gauge(parent);
    case ControlKind::Memo: return new LogMemo(Q(c.caption), parent);
  }
  return new QWidget(parent);
}

// A gauge widget as the progress rule draws on it.
class GaugeWidgetDisplay : public varnix::GaugeDisplay {
 public:
  explicit GaugeWidgetDisplay(Gauge& gauge) : gauge_(gauge) {}
  void SetProgress(int percent) override { gauge_.SetProgress(percent); }
  void SetColour(varnix::Rgb c) override { gauge_.SetForeColor(QColor(c.r, c.g, c.b)); }
  void ShowEnding(const varnix::GaugeEndingText& e) override {
    gauge_.ShowEnding({Q(e.words), Q(e.log_line), e.failed});
  }
  void ClearEnding() override { gauge_.ClearEnding(); }

 private:
  Gauge& gauge_;
};

}  // namespace

// While a transaction runs, the link and the adapter press the lock keys
// dozens of times a second, and the X server sends every press and release
// to the focused window. None of them is the user's, and no control acts on
// a lock key, yet each one cost a pump about a tenth of a millisecond: Qt
// stamps the window's user time, repaints the focused list and syncs with the
// server. So while a handler runs, lock-key events are dropped before Qt
// handles them. Their key codes are learnt from the key events Qt has
// translated (the native scan code is the X key code), which keeps X's
// keyboard map out of the window; the first few get through.
class MainWindow::LinkKeyFilter : public QObject, public QAbstractNativeEventFilter {
 public:
  explicit LinkKeyFilter(const MainWindow& form) : form_(form) {
    QCoreApplication::instance()->installNativeEventFilter(this);
    QCoreApplication::instance()->installEventFilter(this);
  }
  ~LinkKeyFilter() override {
    if (QCoreApplication* app = QCoreApplication::instance()) app->removeNativeEventFilter(this);
  }
  LinkKeyFilter(const LinkKeyFilter&) = delete;
  LinkKeyFilter& operator=(const LinkKeyFilter&) = delete;

  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (!form_.handler_running() || lock_codes_.empty() || type != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    const int kind = event->response_type & 0x7f;
    if (kind != XCB_KEY_PRESS && kind != XCB_KEY_RELEASE) return false;
    return lock_codes_.count(static_cast<const xcb_key_press_event_t*>(message)->detail) != 0;
  }

  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease) return false;
    const auto* key = static_cast<const QKeyEvent*>(event);
    if (key->key() == Qt::Key_CapsLock || key->key() == Qt::Key_NumLock || key->key() == Qt::Key_ScrollLock) {
      const quint32 code = key->nativeScanCode();
      if (code > 0 && code < 256) lock_codes_.insert(static_cast<std::uint8_t>(code));
    }
    return false;
  }

 private:
  const MainWindow& form_;
  std::set<std::uint8_t> lock_codes_;
};

QFont WindowFont() {
  const varnix::FormLayout& layout = varnix::MainFormLayout();
  const QStringList families = QFontDatabase::families();
  QString face;
  if (families.contains(Q(layout.font_name), Qt::CaseInsensitive)) {
    face = Q(layout.font_name);
  } else {
    for (const char* f : kFallbackFaces) {
      if (families.contains(QLatin1String(f), Qt::CaseInsensitive)) {
        face = QLatin1String(f);
        break;
      }
    }
  }
  QFont font;
  if (!face.isEmpty()) font.setFamily(face);
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(layout.font_pixels);
  font.setWeight(QFont::Normal);
  font.setItalic(false);
  return font;
}

MainWindow::MainWindow(varnix::LockKeys& keys, varnix::EventPump* after_pump, QWidget* parent)
    : QWidget(parent, kWindowFlags), after_pump_(after_pump), link_{keys, *this, *this} {
  const varnix::FormLayout& layout = varnix::MainFormLayout();
  setObjectName(Q(layout.name));
  setWindowTitle(Q(layout.caption));
  setWindowIcon(AppIcon());
  setFont(WindowFont());
  move(layout.left, layout.top);

  // The layout's client area, with the menu bar above it and the status
  // line below: both add to the window, the client area keeps its size.
  client_ = new QWidget;
  client_->setObjectName("ClientArea");
  client_->setFixedSize(layout.client_width, layout.client_height);
  scroll_ = new QScrollArea(this);
  scroll_->setObjectName("ClientScroll");
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setBackgroundRole(QPalette::Window);
  scroll_->setFocusPolicy(Qt::NoFocus);  // the Tab key goes through its controls only
  scroll_->setWidget(client_);
  scroll_->setFixedSize(client_->size());
  menu_bar_ = new QMenuBar(this);
  menu_bar_->setObjectName("MenuBar");
  menu_bar_->setNativeMenuBar(false);
  status_line_ = new QLabel(this);
  status_line_->setObjectName("StatusLine");
  status_line_->setTextFormat(Qt::PlainText);
  status_line_->setWordWrap(true);
  status_line_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  status_line_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  status_line_->setContentsMargins(16, 2, 16, 2);
  status_line_->setFixedSize(layout.client_width, layout.status_height);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->setMenuBar(menu_bar_);
  column->addWidget(scroll_);
  column->addWidget(status_line_);
  column->setSizeConstraint(QLayout::SetFixedSize);

  BuildControls();
  NameControlsForScreenReaders([this](std::string_view name) { return Control(name); });
  BindHandlers();
  link_key_filter_ = std::make_unique<LinkKeyFilter>(*this);
  FormCreate(this);
  // Entry 1 of the pins that read it as a second "not used" stands for the
  // supply: it keeps its place but is not the user's to pick.
  for (varnix::Port port : varnix::kPorts)
    for (varnix::Pin pin : varnix::kListPins)
      if (varnix::IsHiddenSupplyEntry(varnix::PinList(port, pin), 1))
        if (auto* model = qobject_cast<QStandardItemModel*>(List(varnix::PinList(port, pin))->model()))
          if (QStandardItem* item = model->item(1)) item->setEnabled(false);
  configuration_actions_ = new ConfigurationActions(*this);
  state_ = std::make_unique<varnix::WindowState>(CurrentConfiguration());
  ask_close = [this] {
    QMessageBox box(QMessageBox::Warning, Q(varnix::MainFormLayout().caption),
                    QStringLiteral("The configuration has changed since it was last loaded, saved, read or written."),
                    QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, this);
    box.setInformativeText(QStringLiteral("Save it before closing?"));
    box.setDefaultButton(QMessageBox::Save);
    switch (box.exec()) {
      case QMessageBox::Save: return CloseAnswer::Save;
      case QMessageBox::Discard: return CloseAnswer::Discard;
      default: return CloseAnswer::Cancel;
    }
  };
  show_text = [this](const QString& title, const QString& text) { QMessageBox::about(this, title, text); };
  open_manual = [](const QString& url) { return QDesktopServices::openUrl(QUrl(url)); };
  undo_ = new SetupUndo(*this);
  tester_ = new WindowTester(*this, nullptr);
  tester_->show_line = [this](const QString& line) {
    // During a transaction the status line is the transaction's: a word of
    // the tester's (that it cannot start now) shows at once, until its ending.
    if (handler_running())
      status_line_->setText(line);
    else
      Tell(line.toStdString());
  };
  tester_->on_running = [this](bool running) { running ? undo_->Suspend() : undo_->Resume(); };
  example_folders_ = varnix::ExampleFolders(QCoreApplication::applicationDirPath().toStdString());
  BuildMenus();
  RefreshState();
}

MainWindow::~MainWindow() = default;

void MainWindow::BuildControls() {
  for (const varnix::ControlLayout& c : varnix::MainFormLayout().controls) {
    QWidget* parent = c.parent.empty() ? client_ : Control(c.parent);
    QWidget* w = NewControl(c, parent == nullptr ? client_ : parent);
    w->setObjectName(Q(c.name));
    if (c.width > 0 && c.height > 0) {
      w->setGeometry(c.left, c.top, c.width, c.height);
    } else {
      w->move(c.left, c.top);
      w->adjustSize();
    }
    if (!c.visible) w->setVisible(false);
    w->setEnabled(c.enabled);
    controls_.emplace(std::string(c.name), w);
    if (c.kind == varnix::ControlKind::Memo) log_ = qobject_cast<LogMemo*>(w);
  }

  // The Tab key's order; disabled and hidden controls are passed over by Qt.
  const std::vector<std::string_view> tabs = varnix::TabSequence();
  for (size_t i = 1; i < tabs.size(); ++i) setTabOrder(Control(tabs[i - 1]), Control(tabs[i]));

  const auto& transactions = varnix::kTransactionControls;
  read_button_ = Named<QPushButton>(transactions[0].button);
  write_button_ = Named<QPushButton>(transactions[1].button);
  verify_button_ = Named<QPushButton>(transactions[2].button);
  for (std::size_t k = 0; k < gauges_.size(); ++k) gauges_[k] = Named<Gauge>(transactions[k].gauge);
  for (varnix::Port port : varnix::kPorts) {
    lists_[port - 1][0] = Named<CompletingCombo>(varnix::TypeListName(port));
    for (varnix::Pin pin : varnix::kListPins) {
      lists_[port - 1][pin] = Named<CompletingCombo>(varnix::PinListName(port, pin));
      signal_labels_[port - 1][pin] = Named<QLabel>(varnix::SignalLabelName(port, pin));
    }
  }
}

// The layout's event bindings: each control's event to the handler its row
// names (a button's click, a type list's change).
void MainWindow::BindHandlers() {
  using Handler = void (MainWindow::*)(QObject*);
  static const std::map<std::string_view, Handler> kHandlers = {
      {"ButtonReadClick", &MainWindow::ButtonReadClick},     {"ButtonWriteClick", &MainWindow::ButtonWriteClick},
      {"ButtonVerifyClick", &MainWindow::ButtonVerifyClick}, {"Joy1TypeChange", &MainWindow::Joy1TypeChange},
      {"Joy2TypeChange", &MainWindow::Joy2TypeChange},
  };
  for (const varnix::ControlLayout& c : varnix::MainFormLayout().controls) {
    if (c.handler.empty()) continue;
    const auto bound = kHandlers.find(c.handler);
    Q_ASSERT(bound != kHandlers.end());
    if (bound == kHandlers.end()) continue;  // a row naming no handler of this window binds nothing
    const Handler handler = bound->second;
    QWidget* control = Control(c.name);
    if (auto* button = qobject_cast<QPushButton*>(control))
      connect(button, &QPushButton::clicked, this, [this, handler, button] { (this->*handler)(button); });
    else if (auto* list = qobject_cast<CompletingCombo*>(control))
      connect(list, &CompletingCombo::changed, this, [this, handler, list] { (this->*handler)(list); });
  }
  // The title, the gauges' words and the marked list follow every change.
  for (CompletingCombo* list : findChildren<CompletingCombo*>()) {
    connect(list, &QComboBox::currentIndexChanged, this, [this] { RefreshState(); });
    connect(list, &QComboBox::editTextChanged, this, [this] { RefreshState(); });
  }
}

void MainWindow::BuildMenus() {
  for (const varnix::Menu& menu : varnix::WindowMenus()) {
    QMenu* m = menu_bar_->addMenu(Q(menu.caption));
    for (const varnix::MenuItem& item : menu.items) {
      if (item.separator_before) m->addSeparator();
      const varnix::WindowCommand command = item.command;
      QAction* action = nullptr;
      if (command == varnix::WindowCommand::Examples) {
        // The example setups by their titles, looked up each time it opens.
        examples_menu_ = m->addMenu(Q(item.caption));
        examples_menu_->setObjectName("ExamplesMenu");
        connect(examples_menu_, &QMenu::aboutToShow, this, &MainWindow::FillExamples);
        action = examples_menu_->menuAction();
      } else {
        // Undo, Redo and the tester keep their own actions, with their state.
        action = command == varnix::WindowCommand::Undo           ? undo_->undo_action()
                 : command == varnix::WindowCommand::Redo         ? undo_->redo_action()
                 : command == varnix::WindowCommand::TestJoystick ? tester_->action()
                                                                   : nullptr;
        if (action != nullptr) {
          action->setText(Q(item.caption));
          m->addAction(action);
        } else {
          action = m->addAction(Q(item.caption));
          connect(action, &QAction::triggered, this, [this, command] { RunCommand(command); });
        }
        if (!item.shortcut.empty()) action->setShortcut(QKeySequence(Q(item.shortcut), QKeySequence::PortableText));
        action->setShortcutContext(Qt::WindowShortcut);
      }
      menu_actions_[command] = action;
    }
    // Nothing that changes or moves the configuration while a transaction
    // runs; Undo and Redo as far as there is something to undo or redo.
    connect(m, &QMenu::aboutToShow, this, [this, m, &menu] {
      for (const varnix::MenuItem& item : menu.items)
        if (QAction* a = MenuAction(item.command)) a->setEnabled(item.during_transfer || !handler_running());
      undo_->Refresh();
      (void)m;
    });
  }
}

QAction* MainWindow::MenuAction(varnix::WindowCommand command) const {
  auto it = menu_actions_.find(command);
  return it == menu_actions_.end() ? nullptr : it->second;
}

void MainWindow::RunCommand(varnix::WindowCommand command) {
  using varnix::WindowCommand;
  const varnix::MenuItem* item = varnix::FindMenuItem(command);
  if (handler_running() && (item == nullptr || !item->during_transfer)) return;
  switch (command) {
    case WindowCommand::Open: configuration_actions_->Open(); break;
    case WindowCommand::Save: configuration_actions_->Save(); break;
    case WindowCommand::SaveAs: configuration_actions_->SaveAs(); break;
    case WindowCommand::Quit: close(); break;
    case WindowCommand::Read: ButtonReadClick(read_button_); break;
    case WindowCommand::Write: ButtonWriteClick(write_button_); break;
    case WindowCommand::Verify: ButtonVerifyClick(verify_button_); break;
    case WindowCommand::Documentation: ShowDocumentation(); break;
    case WindowCommand::KeyNames: {
      QString text;
      for (int k = 0; k < varnix::kKeyCount; ++k)
        text += QString::number(k) + "  " + Q(varnix::KeyName(k)) + "  0x" +
                QString::number(varnix::KeyUsage(k), 16).rightJustified(2, '0').toUpper() + "\n";
      show_text(QStringLiteral("Key names"), text.trimmed());
      break;
    }
    case WindowCommand::About:
      show_text(QStringLiteral("About varnixcfg"), Q(varnix::AboutText()));
      break;
    case WindowCommand::Undo: undo_->Undo(); break;
    case WindowCommand::Redo: undo_->Redo(); break;
    case WindowCommand::Examples: examples_menu_->popup(QCursor::pos()); break;
    case WindowCommand::TestJoystick: tester_->running() ? tester_->Stop() : tester_->Start(); break;
  }
}

void MainWindow::SetKeySourceOpener(std::function<std::unique_ptr<varnix::KeySource>(std::string& why_not)> open_keys) {
  tester_->SetOpener(std::move(open_keys));
}

void MainWindow::SetExampleFolders(std::vector<std::string> folders) { example_folders_ = std::move(folders); }

void MainWindow::FillExamples() {
  examples_menu_->clear();
  const std::string folder = varnix::FirstExampleFolder(example_folders_);
  const std::vector<varnix::ExampleSetup> examples =
      folder.empty() ? std::vector<varnix::ExampleSetup>{} : varnix::ListExampleSetups(folder);
  if (examples.empty()) {
    examples_menu_->addAction(QStringLiteral("(no example setups found)"))->setEnabled(false);
    return;
  }
  for (const varnix::ExampleSetup& e : examples) {
    QAction* a = examples_menu_->addAction(Q(e.title));
    a->setEnabled(!handler_running());
    const QString path = Q(e.path);
    connect(a, &QAction::triggered, this, [this, path] {
      if (!handler_running()) configuration_actions_->OpenFile(path, true);
    });
  }
}

void MainWindow::ShowDocumentation() {
  const QString dir = QCoreApplication::applicationDirPath();
  for (const std::string& place : varnix::ManualPlaces(dir.toStdString())) {
    const QFileInfo file(QString::fromStdString(place));
    if (file.exists()) {
      open_manual(QUrl::fromLocalFile(file.canonicalFilePath()).toString());
      return;
    }
  }
  open_manual(Q(varnix::kOnlineManual));
}

// ---- Handlers ----

void MainWindow::FormCreate(QObject*) { varnix::BuildPinLists(*this); }

void MainWindow::Joy1TypeChange(QObject*) { varnix::ApplyProfile(*this, 1); }

void MainWindow::Joy2TypeChange(QObject*) { varnix::ApplyProfile(*this, 2); }

void MainWindow::SetButtonsEnabled(bool enabled) {
  for (QPushButton* b : {read_button_, write_button_, verify_button_}) b->setEnabled(enabled);
}

void MainWindow::ButtonReadClick(QObject*) { RunTransaction(varnix::TransferKind::Read); }

void MainWindow::ButtonWriteClick(QObject*) { RunTransaction(varnix::TransferKind::Write); }

void MainWindow::ButtonVerifyClick(QObject*) { RunTransaction(varnix::TransferKind::Verify); }

Gauge* MainWindow::GaugeOf(varnix::TransferKind kind) const { return gauges_[static_cast<std::size_t>(kind)]; }

void MainWindow::RunTransaction(varnix::TransferKind kind) {
  if (handler_running()) return;  // the buttons are off; a menu or shortcut is no second transaction
  if (tester_->running()) {
    Tell(std::string(varnix::KindName(kind)) + ": the joystick test is running; Esc ends it.");
    return;
  }
  if (!unavailable_.empty()) {
    Tell(std::string(varnix::KindName(kind)) + ": " + unavailable_);
    return;
  }
  std::optional<varnix::TransferResult> result;
  // The whole transaction, a Read's every list, is one step of the undo.
  undo_->Suspend();
  RunHandler([this, kind, &result] {
    GaugeWidgetDisplay gauge(*GaugeOf(kind));
    varnix::GaugeProgress progress(gauge, *this);
    switch (kind) {
      case varnix::TransferKind::Read: result = varnix::ReadTransaction(*this, link_, progress); break;
      case varnix::TransferKind::Write: result = varnix::WriteTransaction(*this, link_, progress); break;
      case varnix::TransferKind::Verify: result = varnix::VerifyTransaction(*this, link_, progress); break;
    }
    endings_[static_cast<std::size_t>(kind)] = GaugeOf(kind)->ending();
    state_->Ended(kind, *result, CurrentConfiguration(), *this);
    // Lists the program set show their entries' own texts.
    for (CompletingCombo* list : findChildren<CompletingCombo*>())
      if (!list->hasFocus()) list->ShowEntryText();
  });
  undo_->Resume();
  RefreshState();
  if (result && result->ending == varnix::TransferEnding::Incomplete && marked_ != nullptr && isVisible())
    marked_->setFocus(Qt::OtherFocusReason);
}

void MainWindow::RunHandler(const std::function<void()>& body) {
  const bool close_now = close_hold_.Run([&] {
    FocusKeeper keep_focus(*this);
    body();
  });
  if (close_now) close();
}

void MainWindow::closeEvent(QCloseEvent* event) {
  if (close_hold_.Hold()) {
    // The transaction in progress must reach one of its endings first, and
    // its widgets must stay valid until then.
    event->ignore();
    return;
  }
  if (state_ && state_->Unkept(CurrentConfiguration()) && !close_without_asking_) {
    switch (ask_close()) {
      case CloseAnswer::Save:
        if (!configuration_actions_->Save()) {
          event->ignore();
          return;
        }
        break;
      case CloseAnswer::Discard: break;
      case CloseAnswer::Cancel: event->ignore(); return;
    }
  }
  QWidget::closeEvent(event);
}

void MainWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  FitToScreen();
}

void MainWindow::FitToScreen() {
  const varnix::FormLayout& layout = varnix::MainFormLayout();
  QScreen* on = QGuiApplication::screenAt(QPoint(layout.left, layout.top));
  if (on == nullptr) on = screen();
  if (on == nullptr) return;
  const QRect room = on->availableGeometry();
  // The frame the window system adds, once it is known.
  const QSize frame = frameGeometry().size() - geometry().size();
  const int menu = menu_bar_->sizeHint().height();
  const QSize client(layout.client_width, layout.client_height);
  const int high = std::min(client.height(), room.height() - frame.height() - menu - layout.status_height);
  // Scrolling up and down, the scroll bar takes room beside the client area
  // rather than from it, where the screen has that room.
  const int bar = high < client.height() ? scroll_->verticalScrollBar()->sizeHint().width() : 0;
  const int wide = std::min(client.width() + bar, room.width() - frame.width());
  const QSize shown(std::max(wide, 100), std::max(high, 100));
  if (scroll_->size() != shown) {
    scroll_->setFixedSize(shown);
    status_line_->setFixedWidth(shown.width());
  }
  // Where the layout puts it, moved just as far as needed to lie on the screen.
  const QSize outer = frameGeometry().size().expandedTo(QSize(shown.width(), menu + shown.height()) + frame);
  const int x = std::clamp(layout.left, room.left(), std::max(room.left(), room.right() + 1 - outer.width()));
  const int y = std::clamp(layout.top, room.top(), std::max(room.top(), room.bottom() + 1 - outer.height()));
  if (frameGeometry().topLeft() != QPoint(x, y)) move(x, y);
}

varnix::Configuration MainWindow::CurrentConfiguration() const { return varnix::ConfigurationOf(*this); }

void MainWindow::NoteLoaded(const std::string& path, bool example) {
  if (example)
    state_->LoadedExample(path, CurrentConfiguration());
  else
    state_->Loaded(path, CurrentConfiguration());
  for (CompletingCombo* list : findChildren<CompletingCombo*>()) list->ShowEntryText();
  // What a loaded file means on a signal pin that holds the supply.
  for (const std::string& note : varnix::SupplyCodeNotes(*this)) state_->Tell(state_->Status(CurrentConfiguration()) + " " + note);
  RefreshState();
}

void MainWindow::NoteSaved(const std::string& path) {
  state_->Saved(path, CurrentConfiguration());
  RefreshState();
}

void MainWindow::Tell(const std::string& text) {
  state_->Tell(text);
  RefreshState();
}

void MainWindow::SetUnavailable(const std::string& advice) {
  unavailable_ = advice;
  Tell(advice);
}

void MainWindow::Mark(CompletingCombo* list) {
  if (list == marked_) return;
  if (marked_ != nullptr) marked_->setPalette(QPalette());
  marked_ = list;
  if (marked_ != nullptr) {
    // A light red field, and a red frame where the style draws one.
    QPalette marked = marked_->palette();
    marked.setColor(QPalette::Base, QColor(255, 210, 210));
    marked.setColor(QPalette::Button, QColor(255, 0, 0));
    marked_->setPalette(marked);
  }
  if (marked_ != nullptr) marked_->setProperty("marked", true);
}

void MainWindow::RefreshState() {
  if (!state_ || handler_running()) return;
  if (undo_ != nullptr) undo_->Changed();
  const varnix::Configuration now = CurrentConfiguration();
  setWindowTitle(Q(state_->Title(now, varnix::MainFormLayout().caption)));
  status_line_->setText(Q(state_->Status(now)));
  status_line_->setToolTip(status_line_->text());
  for (varnix::TransferKind kind : {varnix::TransferKind::Read, varnix::TransferKind::Write, varnix::TransferKind::Verify}) {
    const std::optional<GaugeEnding>& ending = endings_[static_cast<std::size_t>(kind)];
    if (!ending) continue;
    if (state_->GaugeStale(kind, now)) {
      // Colour and percentage stay; the words, which no longer hold, go.
      GaugeOf(kind)->ShowEnding({QString(), QStringLiteral("The configuration changed since this ") +
                                                Q(varnix::KindName(kind)) + QStringLiteral(" ended.\n") +
                                                ending->log_line,
                                 ending->failed});
    } else {
      GaugeOf(kind)->ShowEnding(*ending);
    }
  }
  const std::optional<varnix::ListId> marked = state_->MarkedList(now);
  if (marked) {
    Mark(List(*marked));
  } else if (marked_ != nullptr) {
    marked_->setProperty("marked", false);
    Mark(nullptr);
  }
}

void MainWindow::Pump() {
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  if (after_pump_ != nullptr) after_pump_->Pump();
}

// ---- The window interface ----

QWidget* MainWindow::Control(std::string_view name) const {
  auto it = controls_.find(name);
  return it == controls_.end() ? nullptr : it->second;
}

CompletingCombo* MainWindow::List(varnix::ListId list) const {
  const int port = list.port(), pin = list.pin();
  return port >= 1 && port <= 2 && pin >= 0 && pin <= 9 ? lists_[port - 1][pin] : nullptr;
}

QLabel* MainWindow::Label(varnix::SignalLabel label) const {
  const int port = label.port, pin = label.pin;
  return port >= 1 && port <= 2 && pin >= 1 && pin <= 9 ? signal_labels_[port - 1][pin] : nullptr;
}

void MainWindow::AddItem(varnix::ListId list, std::string_view text) {
  if (CompletingCombo* l = List(list)) l->addItem(Q(text));
}

std::string MainWindow::ItemText(varnix::ListId list, int index) const {
  const CompletingCombo* l = List(list);
  if (l == nullptr || index < 0 || index >= l->count()) return "";
  return S(l->itemText(index));
}

void MainWindow::SetItemText(varnix::ListId list, int index, std::string_view text) {
  CompletingCombo* l = List(list);
  if (l == nullptr || index < 0 || index >= l->count()) return;
  l->setItemText(index, Q(text));
}

int MainWindow::ItemCount(varnix::ListId list) const {
  const CompletingCombo* l = List(list);
  return l == nullptr ? 0 : l->count();
}

int MainWindow::ItemIndex(varnix::ListId list) const {
  const CompletingCombo* l = List(list);
  return l == nullptr ? -1 : l->currentIndex();
}

void MainWindow::SetItemIndex(varnix::ListId list, int index) {
  if (CompletingCombo* l = List(list)) l->SelectFromCode(index);
}

void MainWindow::SetEnabled(varnix::ListId list, bool enabled) {
  if (CompletingCombo* l = List(list)) l->setEnabled(enabled);
}

bool MainWindow::IsEnabled(varnix::ListId list) const {
  const CompletingCombo* l = List(list);
  return l != nullptr && l->isEnabled();
}

void MainWindow::SetCaption(varnix::SignalLabel label, std::string_view text) {
  if (QLabel* l = Label(label)) {
    l->setText(Q(text));
    l->adjustSize();  // labels size themselves to their text
  }
}

std::string MainWindow::Caption(varnix::SignalLabel label) const {
  const QLabel* l = Label(label);
  return l == nullptr ? "" : S(l->text());
}

void MainWindow::AppendLine(std::string_view line) { log_->AppendLine(line); }

}  // namespace varnix::qt
