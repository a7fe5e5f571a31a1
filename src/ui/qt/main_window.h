// The one window of the program (its object name is the layout's "Form1").
//
// Around the layout's client area ("ClientArea", the layout's size, in a
// scroll area that scrolls only on a screen too small for it) it has
// the menu bar above (built from the form model's menu table) and the status
// line below ("StatusLine"): what the last ending means and what to do next.
// The title, the marked list, stale gauges and the close prompt come from
// the form model's WindowState.
//
// The window builds itself from the layout table (form/form_layout.h): every
// control with the layout's name as its objectName() (so that tests can
// findChild<QWidget*>("CB19")), at its place, with its caption, its handler
// bound to its event as the table names it. It implements
// the core's window interface over its widgets, and it is the link's event
// pump: Pump() is one pass over the pending events, followed by after_pump's
// Pump() when one was given (tests pass a SimulatedKeyboard).
//
// A handler that runs a transaction pumps events while it waits, so a close
// request can arrive in the middle of it; the window then stays open and
// valid until the handler returns, and closes at that moment
// (form/close_hold.h). The transaction's gauge and the buttons follow
// form/gauge_progress.h.
#pragma once

#include <QWidget>
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/form_view.h"
#include "form/close_hold.h"
#include "form/ending_words.h"
#include "form/gauge_progress.h"
#include "form/window_menu.h"
#include "form/window_state.h"
#include "link/key_source.h"
#include "link/led_link.h"
#include "ui/qt/gauge.h"

class QAction;
class QScrollArea;
class QLabel;
class QMenu;
class QMenuBar;
class QPushButton;

namespace varnix::qt {
class CompletingCombo;
class ConfigurationActions;
class SetupUndo;
class WindowTester;
class LogMemo;

class MainWindow : public QWidget,
                   public varnix::FormView,
                   public varnix::EventPump,
                   private varnix::TransactionButtons {
  Q_OBJECT

 public:
  explicit MainWindow(varnix::LockKeys& keys, varnix::EventPump* after_pump = nullptr, QWidget* parent = nullptr);
  ~MainWindow() override;
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // The event handlers, in declared order. The sender is not looked at.
  void ButtonReadClick(QObject* Sender);
  void ButtonWriteClick(QObject* Sender);
  void Joy1TypeChange(QObject* Sender);
  void Joy2TypeChange(QObject* Sender);
  void FormCreate(QObject* Sender);
  void ButtonVerifyClick(QObject* Sender);

  // The link over the lock keys, with this window as its pump and its log.
  varnix::Link& link() { return link_; }

  // Runs body as a handler that may pump: a close request that arrives
  // meanwhile is held back and carried out when body returns. The three
  // click handlers run their transactions through it.
  void RunHandler(const std::function<void()>& body);
  bool handler_running() const { return close_hold_.running(); }

  // Loading and saving configuration files (the File menu, the context
  // menu, a dropped file).
  ConfigurationActions& configuration_actions() { return *configuration_actions_; }

  // The menu bar's item for a command, and what it does.
  QAction* MenuAction(varnix::WindowCommand command) const;
  void RunCommand(varnix::WindowCommand command);

  // The window's state beside its lists; the configuration the lists hold.
  const varnix::WindowState& state() const { return *state_; }
  varnix::Configuration CurrentConfiguration() const;
  // Told by the file commands: a file loaded or saved, a sentence for the
  // status line.
  // example: the file is an example setup, kept as no open file.
  void NoteLoaded(const std::string& path, bool example = false);
  void NoteSaved(const std::string& path);
  void Tell(const std::string& text);
  // Title, status line, stale gauges and the marked list drawn anew from
  // the state and the lists. Runs after every change of a list.
  void RefreshState();
  QLabel* StatusLine() const { return status_line_; }
  QWidget* ClientArea() const { return client_; }

  // Closes without asking about a changed configuration: the program was
  // told to stop (a signal), with nobody to answer.
  void CloseWithoutAsking() {
    close_without_asking_ = true;
    close();
  }

  // No lock keys could be had at start: the window works with files and
  // lists, and the three transactions say why instead of running.
  void SetUnavailable(const std::string& advice);

  // What closing a changed window asks: Save, Discard or Cancel. Tests
  // replace it.
  enum class CloseAnswer { Save, Discard, Cancel };
  std::function<CloseAnswer()> ask_close;
  // Shows a text of the Help menu (title, text). Tests replace it.
  std::function<void(const QString& title, const QString& text)> show_text;
  // Opens the manual (a local file or the project's pages). Tests replace it.
  std::function<bool(const QString& url)> open_manual;

  // Edit > Undo and Redo; Adapter > Test joystick, over the keys that
  // SetKeySourceOpener gives (none: the tester says it cannot hear the
  // adapter); File > Examples, from the folder given (default: the
  // installed examples beside the program).
  SetupUndo& undo() const { return *undo_; }
  WindowTester& tester() const { return *tester_; }
  void SetKeySourceOpener(std::function<std::unique_ptr<varnix::KeySource>(std::string& why_not)> open_keys);
  void SetExampleFolders(std::vector<std::string> folders);


  // The control of the layout's name ("CB19", "GaugeRead"), or nullptr: the
  // window is built by these names, and tests and screen readers find its
  // controls by them. The window's own code holds those it works on by role.
  QWidget* Control(std::string_view name) const;

  // varnix::EventPump
  void Pump() override;

  // varnix::FormView: each list and label by what it is.
  void AddItem(varnix::ListId list, std::string_view text) override;
  std::string ItemText(varnix::ListId list, int index) const override;
  void SetItemText(varnix::ListId list, int index, std::string_view text) override;
  int ItemCount(varnix::ListId list) const override;
  int ItemIndex(varnix::ListId list) const override;
  void SetItemIndex(varnix::ListId list, int index) override;
  void SetEnabled(varnix::ListId list, bool enabled) override;
  bool IsEnabled(varnix::ListId list) const override;
  void SetCaption(varnix::SignalLabel label, std::string_view text) override;
  std::string Caption(varnix::SignalLabel label) const override;

  void AppendLine(std::string_view line) override;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  // The controls the window's own code works on, by role; every control
  // carries the layout's name as its object name, found by Control().
  QPushButton* read_button_ = nullptr;
  QPushButton* write_button_ = nullptr;
  QPushButton* verify_button_ = nullptr;
  std::array<Gauge*, 3> gauges_{};  // by TransferKind: Read, Write, Verify
  // The lists and signal labels by port (0, 1) and pin (0: the type list;
  // 8, ground, has neither).
  CompletingCombo* lists_[2][10] = {};
  QLabel* signal_labels_[2][10] = {};
  LogMemo* log_ = nullptr;  // the hidden transfer log

  QWidget* client_ = nullptr;
  QScrollArea* scroll_ = nullptr;  // holds the client area: it scrolls where the screen is too small
  QMenuBar* menu_bar_ = nullptr;
  QLabel* status_line_ = nullptr;
  std::map<varnix::WindowCommand, QAction*> menu_actions_;
  std::unique_ptr<varnix::WindowState> state_;
  // Each gauge's ending as it was shown, to show again once the lists are
  // back where it left them.
  std::array<std::optional<GaugeEnding>, 3> endings_;
  std::string unavailable_;
  CompletingCombo* marked_ = nullptr;
  bool close_without_asking_ = false;

  class LinkKeyFilter;  // keeps the link's lock-key events from the controls

  // varnix::TransactionButtons: the three buttons, off while a transaction runs.
  void SetButtonsEnabled(bool enabled) override;

  void BuildControls();
  // The control of the layout's name, as the kind of widget it is.
  template <class Widget>
  Widget* Named(std::string_view name) const {
    auto* widget = qobject_cast<Widget*>(Control(name));
    Q_ASSERT(widget != nullptr);
    return widget;
  }
  void BuildMenus();
  void BindHandlers();
  void RunTransaction(varnix::TransferKind kind);
  Gauge* GaugeOf(varnix::TransferKind kind) const;
  void Mark(CompletingCombo* list);
  // The whole window on the screen of its place: moved where it would not
  // fit there, its client area scrolling where it cannot fit at all.
  void FitToScreen();
  void ShowDocumentation();
  CompletingCombo* List(varnix::ListId list) const;
  QLabel* Label(varnix::SignalLabel label) const;

  std::map<std::string, QWidget*, std::less<>> controls_;  // every control by its name
  varnix::EventPump* after_pump_;
  varnix::Link link_;
  varnix::CloseHold close_hold_;
  std::unique_ptr<LinkKeyFilter> link_key_filter_;
  ConfigurationActions* configuration_actions_;  // a child of the window
  SetupUndo* undo_ = nullptr;                    // a child of the window
  WindowTester* tester_ = nullptr;               // a child of the window
  QMenu* examples_menu_ = nullptr;
  std::vector<std::string> example_folders_;
  void FillExamples();
};


// The window's font: the layout's face at its pixel size where it exists,
// else the nearest sans-serif at the same pixel size.
QFont WindowFont();

}  // namespace varnix::qt
