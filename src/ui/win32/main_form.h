// The main window on Win32: MainWindow, built from the shared layout table, with
// the menu bar of the form model's menu table above its client area and the
// status line below the layout's part of it. It keeps the controls it acts
// on by their role (the transaction buttons and gauges, the log, the lists
// and signal labels by port and pin) and has the event handlers that the
// layout binds as members. It implements the core's FormView over its controls, so the
// profiles and the transactions run on it unchanged; the transactions talk to
// the lock keys through the Win32 backend and pump through the application.
#pragma once

#include <windows.h>

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "config/configuration_value.h"
#include "config/form_view.h"
#include "form/close_hold.h"
#include "form/ending_words.h"
#include "form/form_layout.h"
#include "form/gauge_progress.h"
#include "form/key_tester.h"
#include "form/setup_history.h"
#include "form/window_menu.h"
#include "form/window_state.h"
#include "link/led_link.h"
#include "link/win32/win32_key_source.h"
#include "link/win32/win32_lock_keys.h"
#include "transfer/transfer_result.h"
#include "ui/win32/gauge.h"

namespace varnix::win32 {

class FileCommands;

class MainWindow : public FormView, private TransactionButtons {
 public:
  // Creates the window (hidden) and all its controls from the layout, owned
  // by owner, then runs FormCreate.
  MainWindow(HINSTANCE instance, HWND owner, EventPump& pump);
  ~MainWindow() override;
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  HWND Handle() const { return hwnd_; }
  // A transaction runs (inside one of the click handlers).
  bool InTransaction() const { return close_hold_.running(); }
  // The menu table's shortcuts, for the loops that dispatch the window's
  // messages.
  HACCEL Accelerators() const { return accelerators_; }

  // What a menu item does.
  void RunCommand(WindowCommand command);
  // Scrolls the client area, where it scrolls, so that the control (one of
  // the window's, or inside one) shows whole: the one with the keyboard focus.
  void KeepInView(HWND control);
  // The window's state beside its lists.
  const WindowState& state() const { return *state_; }
  // Told by the file commands: a file loaded or saved.
  // example: the file is an example setup, kept as no open file.
  void NoteLoaded(const std::string& path, bool example = false);
  void NoteSaved(const std::string& path);
  // A sentence for the status line.
  void Tell(const std::string& text);
  // Loads a file given at start.
  void OpenAtStart(const std::string& path);
  // Registers the window class; once per program.
  static bool RegisterWindowClass(HINSTANCE instance, HICON icon, HICON small_icon);


  // Event handlers; each ignores its sender.
  void ButtonReadClick(HWND sender);
  void ButtonWriteClick(HWND sender);
  void Joy1TypeChange(HWND sender);
  void Joy2TypeChange(HWND sender);
  void FormCreate(HWND sender);
  void ButtonVerifyClick(HWND sender);

  // FormView: each list and label by what it is.
  void AddItem(ListId list, std::string_view text) override;
  std::string ItemText(ListId list, int index) const override;
  void SetItemText(ListId list, int index, std::string_view text) override;
  int ItemCount(ListId list) const override;
  int ItemIndex(ListId list) const override;
  void SetItemIndex(ListId list, int index) override;
  void SetEnabled(ListId list, bool enabled) override;
  bool IsEnabled(ListId list) const override;
  void SetCaption(SignalLabel label, std::string_view text) override;
  std::string Caption(SignalLabel label) const override;
  void AppendLine(std::string_view line) override;

 private:
  // Every control of the layout, in the layout's order (found from outside
  // by its child-window id, control_ids.h).
  std::vector<HWND> controls_;
  // The controls by role.
  HWND read_button_ = nullptr;
  HWND write_button_ = nullptr;
  HWND verify_button_ = nullptr;
  std::array<HWND, 3> gauges_{};  // by TransferKind
  HWND log_ = nullptr;            // the hidden transfer log
  // The lists and signal labels by port (0, 1) and pin (0: the type list).
  HWND lists_[2][10] = {};
  HWND signal_labels_[2][10] = {};

  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT OnMessage(UINT message, WPARAM wparam, LPARAM lparam);
  // Runs the handler that the layout binds to the control's event, if any.
  void RunHandler(HWND control);
  void RunCreateHandler();
  // Every control of the layout, and the ones with a role bound to it.
  void CreateControls(HINSTANCE instance);
  void BindRoles();
  // The layout's 96-dpi pixels at the window's scale.
  int Scaled(int length) const;
  RECT OuterRect() const;
  // The status line's part of the client area's height, at the window's scale.
  int StatusHeight() const;
  // Sizes and places the window on the work area of the monitor at place
  // (its top-left corner, where it would be), the scroll bars shown where
  // the client area cannot be the layout's whole at its scale.
  void FitToScreen(POINT place);
  int ScrollBarWidth(bool vertical) const;
  void SetScrollRanges();
  // The layout's part of the client area scrolled to (x, y), in pixels.
  void ScrollTo(int x, int y);
  void Scroll(int bar, int request);
  // Where a control lies in the client area, scrolled as it is.
  POINT PlaceOf(const ControlLayout& c) const;
  HFONT MakeFont() const;
  // Puts a control where the layout has it, at the window's scale.
  void PlaceControl(const ControlLayout& c, HWND w);
  void ApplyDpi(UINT dpi, const RECT& suggested);
  void SetTabOrder();
  void SizeLabel(HWND label);
  // The control of the layout of that name, or nullptr.
  HWND Find(std::string_view name) const;
  HWND List(ListId list) const;
  HWND Label(SignalLabel label) const;
  // TransactionButtons: the Read, Write and Verify buttons on or off.
  void SetButtonsEnabled(bool enabled) override;

  void BuildMenus();
  // Runs one transaction inside a click handler; a close asked for meanwhile
  // takes effect when it has ended.
  void RunTransaction(TransferKind kind);
  HWND GaugeOf(TransferKind kind) const;
  // Title, status line, stale gauges and the marked list, anew from the
  // state and the lists.
  void RefreshState();
  // A list's field shows its entry's own text; every list's.
  void ShowEntryText(HWND list);
  void ShowEntryTexts();
  // The user picked the second "not used" of pins 1 to 4 and 6, which stands
  // for the supply and is not the user's to pick: the arrow keys pass over
  // it, a pick from the drop-down takes the first "not used".
  void PassOverSupplyEntry(HWND list);
  // The lists' entries, drawn by the window.
  int ListRowHeight() const;
  bool IsSupplyEntryOf(HWND list, int entry) const;
  void DrawListEntry(const DRAWITEMSTRUCT& item);
  void PlaceStatusLine();
  void ShowDocumentation();
  // The part of the client area that shows the layout (the rest is the
  // status line's), and how far the layout is scrolled in it.
  SIZE view_{};
  POINT scroll_{};
  HWND status_band_ = nullptr;

  HWND hwnd_ = nullptr;
  HMENU menu_ = nullptr;
  HACCEL accelerators_ = nullptr;
  HWND status_line_ = nullptr;
  HWND marked_ = nullptr;
  HBRUSH marked_brush_ = nullptr;
  std::unique_ptr<WindowState> state_;
  std::array<std::optional<GaugeEnding>, 3> endings_;
  bool refreshing_ = false;
  std::map<HWND, int> last_index_;  // each list's selection as last seen
  HFONT font_ = nullptr;
  UINT dpi_ = 96;
  Win32LockKeys keys_;
  Link link_;
  // A transaction runs inside a click handler, pumping the window's events;
  // a close asked for meanwhile is held until it has returned.
  CloseHold close_hold_;
  // Loading and saving configuration files: shortcuts, context menu, drops.
  std::unique_ptr<FileCommands> files_;

  // Edit > Undo and Redo: every change of the lists a step, a transaction one.
  std::unique_ptr<SetupHistory> history_;
  bool restoring_ = false;
  void UndoOrRedo(bool undo);
  // File > Examples: the example setups' files, by their place in the submenu.
  std::vector<std::string> example_paths_;
  // Adapter > Test joystick: the session's keys while it runs, the pins of
  // the held ones lit (their signal captions and fields).
  std::unique_ptr<Win32KeySource> tester_;
  HeldKeys held_;
  std::set<HWND> lit_;
  void StartTester();
  void StopTester();
  void PollTester();
  void LightHeldPins();
 public:
  bool Testing() const { return tester_ != nullptr; }
};

}  // namespace varnix::win32
