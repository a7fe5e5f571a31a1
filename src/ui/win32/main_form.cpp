#include "ui/win32/main_form.h"

#include <commctrl.h>

#include <shellapi.h>

#include <algorithm>
#include <vector>

#include "config/key_table.h"
#include "platform/hex_form.h"

#include "config/port_settings.h"
#include "transfer/transactions.h"
#include "form/ending_words.h"
#include "form/example_setups.h"
#include "form/form_layout.h"
#include "form/gauge_progress.h"
#include "platform/program_location.h"
#include "ui/win32/completing_combo.h"
#include "ui/win32/control_ids.h"
#include "ui/win32/file_commands.h"
#include "ui/win32/focus_keeper.h"
#include "ui/win32/gauge.h"
#include "ui/win32/screen_scale.h"
#include "ui/win32/win32_text.h"

namespace varnix::win32 {


namespace {

// The window's border: single and fixed, system menu and minimize box only.
constexpr DWORD kFormStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
// Room for the opened drop-down of a list, below its 21-pixel field.
constexpr int kDropDownHeight = 200;

COLORREF ToColorRef(Rgb c) { return RGB(c.r, c.g, c.b); }

std::wstring WindowText(HWND hwnd) {
  const int n = GetWindowTextLengthW(hwnd);
  std::vector<wchar_t> buffer(static_cast<std::size_t>(n) + 1, L'\0');
  GetWindowTextW(hwnd, buffer.data(), n + 1);
  return std::wstring(buffer.data());
}

// Makes a closed list exactly height pixels high: the field's height follows
// the height of its item, which the list otherwise derives from the font.
void SetFieldHeight(HWND combo, int height) {
  // The field is the item height that was set plus the list's frame, which
  // differs between systems (and what CB_GETITEMHEIGHT reports need not be
  // what was set): set a known item height, measure the frame, set again.
  auto field_height = [combo] {
    RECT rect;
    GetWindowRect(combo, &rect);
    return static_cast<int>(rect.bottom - rect.top);
  };
  const LRESULT item = SendMessageW(combo, CB_GETITEMHEIGHT, static_cast<WPARAM>(-1), 0);
  if (item == CB_ERR || item <= 0) return;
  SendMessageW(combo, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), item);
  const int frame = field_height() - static_cast<int>(item);
  if (height - frame > 0) SendMessageW(combo, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), height - frame);
}

// The handlers that the layout binds to the controls' events and to the
// window's creation, by the names it gives them.
using Handler = void (MainWindow::*)(HWND);

Handler HandlerNamed(std::string_view name) {
  static constexpr struct {
    std::string_view name;
    Handler handler;
  } kHandlers[] = {
      {"ButtonReadClick", &MainWindow::ButtonReadClick},     {"ButtonWriteClick", &MainWindow::ButtonWriteClick},
      {"ButtonVerifyClick", &MainWindow::ButtonVerifyClick}, {"Joy1TypeChange", &MainWindow::Joy1TypeChange},
      {"Joy2TypeChange", &MainWindow::Joy2TypeChange},       {"FormCreate", &MainWindow::FormCreate},
  };
  for (const auto& h : kHandlers)
    if (!name.empty() && h.name == name) return h.handler;
  return nullptr;
}

// The transaction that a click handler runs; none for any other handler.
std::optional<TransferKind> TransactionOf(Handler handler) {
  if (handler == nullptr) return std::nullopt;
  if (handler == &MainWindow::ButtonReadClick) return TransferKind::Read;
  if (handler == &MainWindow::ButtonWriteClick) return TransferKind::Write;
  if (handler == &MainWindow::ButtonVerifyClick) return TransferKind::Verify;
  return std::nullopt;
}

}  // namespace

bool MainWindow::RegisterWindowClass(HINSTANCE instance, HICON icon, HICON small_icon) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = WindowProc;
  wc.hInstance = instance;
  wc.hIcon = icon;
  wc.hIconSm = small_icon;
  wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszClassName = kFormClassName;
  return RegisterClassExW(&wc) != 0;
}

MainWindow::MainWindow(HINSTANCE instance, HWND owner, EventPump& pump) : link_{keys_, pump, *this} {
  const FormLayout& layout = MainFormLayout();
  // The layout is in pixels at 96 dpi: the window is laid out at the scale of
  // the monitor it opens on, its place included, as the Qt window is.
  dpi_ = MonitorDpiAt(POINT{layout.left, layout.top});
  const RECT outer = OuterRect();
  BuildMenus();
  hwnd_ = CreateWindowExW(0, kFormClassName, Widen(layout.caption).c_str(), kFormStyle, Scaled(layout.left),
                          Scaled(layout.top), outer.right - outer.left, outer.bottom - outer.top, owner, menu_,
                          instance, this);
  if (!hwnd_) return;
  // It may have opened on a monitor of another scale than the one at its place.
  dpi_ = WindowDpi(hwnd_);
  font_ = MakeFont();
  SendMessageW(hwnd_, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
  // The class's icons, also as the window's own, for the title bar and task switcher.
  SendMessageW(hwnd_, WM_SETICON, ICON_BIG, GetClassLongPtrW(hwnd_, GCLP_HICON));
  SendMessageW(hwnd_, WM_SETICON, ICON_SMALL, GetClassLongPtrW(hwnd_, GCLP_HICONSM));
  CreateControls(instance);
  BindRoles();
  status_line_ = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX, 0, 0, 0, 0, hwnd_,
                                 reinterpret_cast<HMENU>(static_cast<INT_PTR>(kStatusLineId)), instance, nullptr);
  SendMessageW(status_line_, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
  // Behind the status line, across the client area's width: what scrolls
  // up under the status line is hidden there, and a click there reaches no
  // control scrolled out of sight.
  status_band_ = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE | SS_NOTIFY, 0, 0, 0, 0, hwnd_, nullptr,
                                 instance, nullptr);
  SetTabOrder();
  FitToScreen(POINT{Scaled(layout.left), Scaled(layout.top)});
  files_ = std::make_unique<FileCommands>(*this);
  RunCreateHandler();
  marked_brush_ = CreateSolidBrush(RGB(255, 210, 210));
  state_ = std::make_unique<WindowState>(ConfigurationOf(*this));
  history_ = std::make_unique<SetupHistory>(ConfigurationOf(*this));
  RefreshState();
}

MainWindow::~MainWindow() {
  if (hwnd_ && IsWindow(hwnd_)) DestroyWindow(hwnd_);
  if (font_) DeleteObject(font_);
  if (accelerators_) DestroyAcceleratorTable(accelerators_);
  if (marked_brush_) DeleteObject(marked_brush_);
}

void MainWindow::BuildMenus() {
  // The menu bar and its shortcuts, from the form model's table.
  menu_ = CreateMenu();
  std::vector<ACCEL> keys;
  for (const Menu& menu : WindowMenus()) {
    HMENU popup = CreatePopupMenu();
    for (const MenuItem& item : menu.items) {
      if (item.separator_before) AppendMenuW(popup, MF_SEPARATOR, 0, nullptr);
      const int id = kFirstMenuCommandId + static_cast<int>(item.command);
      std::wstring text = Widen(item.caption);
      if (!item.shortcut.empty()) text += L"\t" + Widen(item.shortcut);
      if (item.command == WindowCommand::Examples) {
        // The example setups installed beside the program, by their titles.
        HMENU examples = CreatePopupMenu();
        const std::string folder = FirstExampleFolder(ExampleFolders(ProgramFolder()));
        for (const ExampleSetup& e : folder.empty() ? std::vector<ExampleSetup>{} : ListExampleSetups(folder)) {
          if (example_paths_.size() >= static_cast<std::size_t>(kMaxExamples)) break;
          AppendMenuW(examples, MF_STRING, static_cast<UINT_PTR>(kFirstExampleCommandId + example_paths_.size()),
                      Widen(e.title).c_str());
          example_paths_.push_back(e.path);
        }
        if (example_paths_.empty()) AppendMenuW(examples, MF_STRING | MF_GRAYED, 0, L"(no example setups found)");
        AppendMenuW(popup, MF_POPUP, reinterpret_cast<UINT_PTR>(examples), text.c_str());
        continue;
      }
      AppendMenuW(popup, MF_STRING, static_cast<UINT_PTR>(id), text.c_str());
      if (const std::optional<ShortcutKeys> k = ParseShortcut(item.shortcut)) {
        ACCEL a{};
        a.fVirt = static_cast<BYTE>(FVIRTKEY | (k->ctrl ? FCONTROL : 0) | (k->shift ? FSHIFT : 0) | (k->alt ? FALT : 0));
        a.key = static_cast<WORD>(k->function_key > 0 ? VK_F1 + k->function_key - 1 : k->letter);
        a.cmd = static_cast<WORD>(id);
        keys.push_back(a);
      }
    }
    AppendMenuW(menu_, MF_POPUP, reinterpret_cast<UINT_PTR>(popup), Widen(menu.caption).c_str());
  }
  accelerators_ = CreateAcceleratorTableW(keys.data(), static_cast<int>(keys.size()));
}

void MainWindow::PlaceStatusLine() {
  // At the foot of the client area, whatever of the layout's part shows and
  // wherever it is scrolled to.
  const FormLayout& layout = MainFormLayout();
  RECT client{};
  GetClientRect(hwnd_, &client);
  const int page = client.bottom - StatusHeight();
  SetWindowPos(status_band_, nullptr, 0, page, client.right, StatusHeight(), SWP_NOZORDER | SWP_NOACTIVATE);
  SetWindowPos(status_line_, nullptr, Scaled(16), page + Scaled(layout.client_height + 2) - Scaled(layout.client_height),
               client.right - Scaled(32), Scaled(layout.status_height - 4), SWP_NOZORDER | SWP_NOACTIVATE);
}

int MainWindow::Scaled(int length) const { return ScaleToDpi(length, dpi_); }

int MainWindow::StatusHeight() const {
  const FormLayout& layout = MainFormLayout();
  return Scaled(layout.client_height + layout.status_height) - Scaled(layout.client_height);
}

RECT MainWindow::OuterRect() const {
  const FormLayout& layout = MainFormLayout();
  RECT outer{0, 0, Scaled(layout.client_width), Scaled(layout.client_height)};
  AdjustWindowRectForDpi(outer, kFormStyle, 0, dpi_);
  return outer;
}

void MainWindow::FitToScreen(POINT place) {
  // The whole window on the work area of the monitor of its place, moved
  // from there just as far as it must; where the layout's part of the client
  // area cannot show whole, it scrolls, the menu bar and the status line
  // staying in view.
  const FormLayout& layout = MainFormLayout();
  const int full_w = Scaled(layout.client_width), layout_h = Scaled(layout.client_height);
  const int full_h = layout_h + StatusHeight();
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  if (!GetMonitorInfoW(MonitorFromPoint(place, MONITOR_DEFAULTTONEAREST), &monitor)) return;
  const RECT room = monitor.rcWork;
  // The frame that the system draws, menu bar included, measured without
  // the scroll bars: it need not be the frame it computes for a scale (wine
  // draws its title bar at 96 dpi).
  ShowScrollBar(hwnd_, SB_BOTH, FALSE);
  RECT client{}, outer{};
  GetClientRect(hwnd_, &client);
  GetWindowRect(hwnd_, &outer);
  const int frame_w = (outer.right - outer.left) - client.right;
  const int frame_h = (outer.bottom - outer.top) - client.bottom;
  const int v_bar = ScrollBarWidth(true), h_bar = ScrollBarWidth(false);
  const int room_w = room.right - room.left - frame_w, room_h = room.bottom - room.top - frame_h;
  bool vertical = full_h > room_h;
  const bool horizontal = full_w + (vertical ? v_bar : 0) > room_w;
  if (horizontal) vertical = full_h + h_bar > room_h;
  // Never smaller than a little of the layout, however small the screen.
  const int shown_w = std::max(std::min(full_w, room_w - (vertical ? v_bar : 0)), Scaled(100));
  const int shown_h = std::max(std::min(full_h, room_h - (horizontal ? h_bar : 0)), StatusHeight() + Scaled(50));
  view_ = SIZE{shown_w, shown_h - StatusHeight()};
  SetScrollRanges();
  ShowScrollBar(hwnd_, SB_VERT, vertical);
  ShowScrollBar(hwnd_, SB_HORZ, horizontal);
  const int width = shown_w + frame_w + (vertical ? v_bar : 0);
  int height = shown_h + frame_h + (horizontal ? h_bar : 0);
  auto clamped = [](LONG at, LONG low, LONG high, int length) {
    return static_cast<int>(std::clamp(at, low, std::max(low, high - length)));
  };
  SetWindowPos(hwnd_, nullptr, clamped(place.x, room.left, room.right, width),
               clamped(place.y, room.top, room.bottom, height), width, height, SWP_NOZORDER | SWP_NOACTIVATE);
  // A menu bar that took another height at this width: the client area
  // keeps the height it was given.
  GetClientRect(hwnd_, &client);
  if (client.bottom != shown_h) {
    height += shown_h - static_cast<int>(client.bottom);
    SetWindowPos(hwnd_, nullptr, clamped(place.x, room.left, room.right, width),
                 clamped(place.y, room.top, room.bottom, height), width, height, SWP_NOZORDER | SWP_NOACTIVATE);
  }
  ScrollTo(scroll_.x, scroll_.y);
  PlaceStatusLine();
}

int MainWindow::ScrollBarWidth(bool vertical) const {
  using Fn = int(WINAPI*)(int, UINT);
  static const auto for_dpi = reinterpret_cast<Fn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetSystemMetricsForDpi")));
  const int metric = vertical ? SM_CXVSCROLL : SM_CYHSCROLL;
  return for_dpi ? for_dpi(metric, dpi_) : GetSystemMetrics(metric);
}

void MainWindow::SetScrollRanges() {
  // A bar whose page holds its whole range hides itself.
  const FormLayout& layout = MainFormLayout();
  SCROLLINFO info{};
  info.cbSize = sizeof info;
  info.fMask = SIF_RANGE | SIF_PAGE;
  info.nMax = Scaled(layout.client_width) - 1;
  info.nPage = static_cast<UINT>(view_.cx);
  SetScrollInfo(hwnd_, SB_HORZ, &info, FALSE);
  info.nMax = Scaled(layout.client_height) - 1;
  info.nPage = static_cast<UINT>(view_.cy);
  SetScrollInfo(hwnd_, SB_VERT, &info, FALSE);
}

void MainWindow::ScrollTo(int x, int y) {
  const FormLayout& layout = MainFormLayout();
  x = std::clamp(x, 0, std::max(0, Scaled(layout.client_width) - static_cast<int>(view_.cx)));
  y = std::clamp(y, 0, std::max(0, Scaled(layout.client_height) - static_cast<int>(view_.cy)));
  SCROLLINFO info{};
  info.cbSize = sizeof info;
  info.fMask = SIF_POS;
  info.nPos = x;
  SetScrollInfo(hwnd_, SB_HORZ, &info, TRUE);
  info.nPos = y;
  SetScrollInfo(hwnd_, SB_VERT, &info, TRUE);
  if (x == scroll_.x && y == scroll_.y) return;
  scroll_ = POINT{x, y};
  for (std::size_t i = 0; i < controls_.size(); ++i) {
    if (!controls_[i]) continue;
    const POINT at = PlaceOf(layout.controls[i]);
    SetWindowPos(controls_[i], nullptr, at.x, at.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  RedrawWindow(hwnd_, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
}

void MainWindow::Scroll(int bar, int request) {
  // A line is a list's row, a page what shows.
  SCROLLINFO info{};
  info.cbSize = sizeof info;
  info.fMask = SIF_ALL;
  GetScrollInfo(hwnd_, bar, &info);
  const int line = Scaled(24), page = static_cast<int>(info.nPage);
  int at = info.nPos;
  switch (request) {
    case SB_LINEUP: at -= line; break;
    case SB_LINEDOWN: at += line; break;
    case SB_PAGEUP: at -= page; break;
    case SB_PAGEDOWN: at += page; break;
    case SB_TOP: at = 0; break;
    case SB_BOTTOM: at = info.nMax; break;
    case SB_THUMBTRACK:
    case SB_THUMBPOSITION: at = info.nTrackPos; break;
    default: return;
  }
  if (bar == SB_VERT)
    ScrollTo(scroll_.x, at);
  else
    ScrollTo(at, scroll_.y);
}

void MainWindow::KeepInView(HWND control) {
  // The control that took the keyboard focus, scrolled wholly into view.
  if (!control || !IsChild(hwnd_, control)) return;
  while (GetParent(control) != hwnd_) control = GetParent(control);
  if (control == status_line_ || control == status_band_) return;
  RECT r{};
  GetWindowRect(control, &r);
  MapWindowPoints(nullptr, hwnd_, reinterpret_cast<POINT*>(&r), 2);
  // A list's window reaches down over its drop-down: its field is what shows.
  COMBOBOXINFO combo{};
  combo.cbSize = sizeof combo;
  if (GetComboBoxInfo(control, &combo)) r.bottom = r.top + combo.rcItem.bottom + combo.rcItem.top;
  auto shift = [](LONG low, LONG high, LONG view) {
    LONG by = high > view ? high - view : 0;
    if (low - by < 0) by = low;
    return static_cast<int>(by);
  };
  const int x = scroll_.x + shift(r.left, r.right, view_.cx), y = scroll_.y + shift(r.top, r.bottom, view_.cy);
  ScrollTo(x, y);
}

HFONT MainWindow::MakeFont() const {
  const FormLayout& layout = MainFormLayout();
  return CreateFontW(-Scaled(layout.font_pixels), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                     OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE,
                     Widen(layout.font_name).c_str());
}

POINT MainWindow::PlaceOf(const ControlLayout& c) const {
  int x = c.left, y = c.top;
  if (!c.parent.empty()) {
    // Every control is a child of the window itself, placed over its group
    // box: that keeps the Tab key and the notifications on one level.
    if (const ControlLayout* group = FindControl(c.parent)) {
      x += group->left;
      y += group->top;
    }
  }
  return POINT{Scaled(x) - scroll_.x, Scaled(y) - scroll_.y};
}

void MainWindow::PlaceControl(const ControlLayout& c, HWND w) {
  // A list's window reaches down over its opened drop-down.
  const int height = Scaled(c.height) + (c.kind == ControlKind::ComboBox ? Scaled(kDropDownHeight) : 0);
  const POINT at = PlaceOf(c);
  SetWindowPos(w, nullptr, at.x, at.y, Scaled(c.width), height, SWP_NOZORDER | SWP_NOACTIVATE);
  if (c.kind == ControlKind::Label) SizeLabel(w);
  if (c.kind == ControlKind::ComboBox) SetFieldHeight(w, Scaled(c.height));
}

void MainWindow::ApplyDpi(UINT dpi, const RECT& suggested) {
  // Moved to a monitor of another scale: the font and every control anew.
  dpi_ = dpi;
  HFONT old_font = font_;
  font_ = MakeFont();
  SendMessageW(hwnd_, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
  for (std::size_t i = 0; i < controls_.size(); ++i) {
    const ControlLayout& c = MainFormLayout().controls[i];
    HWND w = controls_[i];
    if (!w) continue;
    SendMessageW(w, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
    if (c.kind == ControlKind::ComboBox) SendMessageW(w, CB_SETITEMHEIGHT, 0, ListRowHeight());
    PlaceControl(c, w);
  }
  if (status_line_) SendMessageW(status_line_, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
  if (old_font) DeleteObject(old_font);
  SetWindowPos(hwnd_, nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
               suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
  FitToScreen(POINT{suggested.left, suggested.top});
  InvalidateRect(hwnd_, nullptr, TRUE);
}

void MainWindow::CreateControls(HINSTANCE instance) {
  for (const ControlLayout& c : MainFormLayout().controls) {
    DWORD style = WS_CHILD | WS_CLIPSIBLINGS | (c.visible ? WS_VISIBLE : 0) | (c.enabled ? 0 : WS_DISABLED);
    const wchar_t* window_class = L"STATIC";
    switch (c.kind) {
      case ControlKind::GroupBox:
        window_class = L"BUTTON";
        style |= BS_GROUPBOX;
        break;
      case ControlKind::Label:
        style |= SS_LEFT | SS_NOPREFIX;
        break;
      case ControlKind::ComboBox:
        window_class = L"COMBOBOX";
        // Its entries drawn by the window, with their texts kept by the
        // list: the supply's "not used" of a signal pin is drawn greyed.
        style |= CBS_DROPDOWN | CBS_AUTOHSCROLL | CBS_OWNERDRAWFIXED | CBS_HASSTRINGS | WS_VSCROLL | WS_TABSTOP;
        break;
      case ControlKind::Button:
        window_class = L"BUTTON";
        style |= BS_PUSHBUTTON | WS_TABSTOP;
        break;
      case ControlKind::Gauge:
        window_class = kGaugeClassName;
        break;
      case ControlKind::Memo:
        window_class = L"EDIT";
        style |= ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN | WS_VSCROLL | WS_TABSTOP;
        break;
    }
    HWND w = CreateWindowExW(c.kind == ControlKind::Memo ? WS_EX_CLIENTEDGE : 0, window_class,
                             Widen(c.caption).c_str(), style, 0, 0, 0, 0, hwnd_,
                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(ControlId(c.name))), instance, nullptr);
    controls_.push_back(w);
    if (!w) continue;
    SendMessageW(w, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
    PlaceControl(c, w);
    switch (c.kind) {
      case ControlKind::ComboBox:
        for (std::string_view item : c.items) SendMessageW(w, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Widen(item).c_str()));
        MakeCompleting(w, [this, w] {
          RunHandler(w);
          RefreshState();
        });
        break;
      case ControlKind::Memo:
        SendMessageW(w, EM_SETLIMITTEXT, 0, 0);  // the log has no limit of its own
        break;
      default:
        break;
    }
  }
}

void MainWindow::BindRoles() {
  const std::vector<ControlLayout>& layout = MainFormLayout().controls;
  // The transaction buttons are the controls bound to the click handlers;
  // each transaction's gauge is the one on its button's row.
  HWND* const buttons[] = {&read_button_, &write_button_, &verify_button_};
  for (std::size_t b = 0; b < layout.size(); ++b) {
    const std::optional<TransferKind> kind = TransactionOf(HandlerNamed(layout[b].handler));
    if (!kind) continue;
    *buttons[static_cast<std::size_t>(*kind)] = controls_[b];
    for (std::size_t g = 0; g < layout.size(); ++g)
      if (layout[g].kind == ControlKind::Gauge && layout[g].parent == layout[b].parent &&
          layout[g].top == layout[b].top)
        gauges_[static_cast<std::size_t>(*kind)] = controls_[g];
  }
  for (std::size_t i = 0; i < layout.size(); ++i)
    if (layout[i].kind == ControlKind::Memo) log_ = controls_[i];
  for (Port port : kPorts) {
    lists_[port - 1][0] = Find(TypeListName(port));
    for (Pin pin : kListPins) {
      lists_[port - 1][pin] = Find(PinListName(port, pin));
      signal_labels_[port - 1][pin] = Find(SignalLabelName(port, pin));
    }
  }
}

void MainWindow::SetTabOrder() {
  // The Tab key follows the window order of the children, and a screen
  // reader reads them in that order, naming a list by the label just before
  // it: put them in the layout's reading order, whose focusable controls are
  // in the tab sequence, each list after its labels and each gauge after its
  // button. The group boxes, which take no focus, go behind everything so
  // that they never paint over the controls they frame.
  HWND previous = HWND_TOP;
  for (std::string_view name : ReadingOrder()) {
    const ControlLayout* c = FindControl(name);
    HWND w = Find(name);
    if (!w || !c || c->kind == ControlKind::GroupBox) continue;
    SetWindowPos(w, previous, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    previous = w;
  }
  for (const ControlLayout& c : MainFormLayout().controls)
    if (c.kind == ControlKind::GroupBox)
      if (HWND w = Find(c.name)) SetWindowPos(w, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  // The status line over everything that scrolls, its band just beneath it.
  SetWindowPos(status_band_, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  SetWindowPos(status_line_, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

void MainWindow::SizeLabel(HWND label) {
  // A label is as large as its text.
  const std::wstring text = WindowText(label);
  HDC dc = GetDC(label);
  HGDIOBJ old = SelectObject(dc, font_);
  SIZE size{0, 0};
  GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
  TEXTMETRICW metrics{};
  GetTextMetricsW(dc, &metrics);
  SelectObject(dc, old);
  ReleaseDC(label, dc);
  SetWindowPos(label, nullptr, 0, 0, size.cx, metrics.tmHeight, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

HWND MainWindow::Find(std::string_view name) const {
  const int index = ControlId(name) - kFirstControlId;
  return index >= 0 && index < static_cast<int>(controls_.size()) ? controls_[static_cast<std::size_t>(index)]
                                                                  : nullptr;
}

// ---- Event handlers ----

void MainWindow::RunCreateHandler() {
  if (const Handler handler = HandlerNamed(MainFormLayout().create_handler)) (this->*handler)(hwnd_);
}

void MainWindow::FormCreate(HWND) { BuildPinLists(*this); }
void MainWindow::Joy1TypeChange(HWND) { ApplyProfile(*this, 1); }
void MainWindow::Joy2TypeChange(HWND) { ApplyProfile(*this, 2); }
void MainWindow::ButtonReadClick(HWND) { RunTransaction(TransferKind::Read); }
void MainWindow::ButtonWriteClick(HWND) { RunTransaction(TransferKind::Write); }
void MainWindow::ButtonVerifyClick(HWND) { RunTransaction(TransferKind::Verify); }

namespace {

// A transaction's gauge as the progress rule drives it. It keeps the ending
// it showed, which the window tells anew once the configuration has changed.
class WindowGauge : public GaugeDisplay {
 public:
  explicit WindowGauge(HWND gauge) : gauge_(gauge) {}
  void SetProgress(int percent) override {
    if (gauge_) SendMessageW(gauge_, kGaugeSetProgress, static_cast<WPARAM>(percent), 0);
  }
  void SetColour(Rgb colour) override {
    if (gauge_) SendMessageW(gauge_, kGaugeSetColor, ToColorRef(colour), 0);
  }
  void ShowEnding(const GaugeEndingText& ending) override {
    ending_ = GaugeEnding{Widen(ending.words), Widen(ending.log_line), ending.failed};
    if (gauge_) ShowGaugeEnding(gauge_, *ending_);
  }
  void ClearEnding() override {
    if (gauge_) ClearGaugeEnding(gauge_);
  }
  const std::optional<GaugeEnding>& ending() const { return ending_; }

 private:
  HWND gauge_;
  std::optional<GaugeEnding> ending_;
};

}  // namespace

HWND MainWindow::GaugeOf(TransferKind kind) const { return gauges_[static_cast<std::size_t>(kind)]; }

void MainWindow::SetButtonsEnabled(bool enabled) {
  for (HWND b : {read_button_, write_button_, verify_button_})
    if (b) EnableWindow(b, enabled ? TRUE : FALSE);
}

void MainWindow::RunTransaction(TransferKind kind) {
  // The buttons are disabled while a transaction runs; a click that reaches
  // a handler some other way (a message sent to the window, a menu's
  // shortcut) is not a second transaction inside the first.
  if (InTransaction()) return;
  if (Testing()) {
    Tell(std::string(KindName(kind)) + ": the joystick test is running; Ctrl+T or Esc ends it.");
    return;
  }
  // The whole transaction, a Read's every list, is one step of the undo.
  history_->Changed(ConfigurationOf(*this));
  history_->Suspend();
  std::optional<TransferResult> result;
  const bool close = close_hold_.Run([&] {
    FocusKeeper keep_focus(hwnd_);
    WindowGauge gauge(GaugeOf(kind));
    GaugeProgress progress(gauge, *this);
    switch (kind) {
      case TransferKind::Read: result = ReadTransaction(*this, link_, progress); break;
      case TransferKind::Write: result = WriteTransaction(*this, link_, progress); break;
      case TransferKind::Verify: result = VerifyTransaction(*this, link_, progress); break;
    }
    endings_[static_cast<std::size_t>(kind)] = gauge.ending();
  });
  history_->Resume(ConfigurationOf(*this));
  if (close && hwnd_) {
    DestroyWindow(hwnd_);
    return;
  }
  if (!hwnd_) return;
  state_->Ended(kind, *result, ConfigurationOf(*this), *this);
  ShowEntryTexts();
  RefreshState();
  if (result->ending == TransferEnding::Incomplete && marked_) SetFocus(marked_);
}

void MainWindow::RunCommand(WindowCommand command) {
  const MenuItem* item = FindMenuItem(command);
  if (InTransaction() && (item == nullptr || !item->during_transfer)) return;
  switch (command) {
    case WindowCommand::Open: files_->Open(); break;
    case WindowCommand::Save: files_->Save(); break;
    case WindowCommand::SaveAs: files_->SaveAs(); break;
    case WindowCommand::Quit: PostMessageW(hwnd_, WM_CLOSE, 0, 0); break;
    case WindowCommand::Read: ButtonReadClick(read_button_); break;
    case WindowCommand::Write: ButtonWriteClick(write_button_); break;
    case WindowCommand::Verify: ButtonVerifyClick(verify_button_); break;
    case WindowCommand::Documentation: ShowDocumentation(); break;
    case WindowCommand::KeyNames: {
      std::string text;
      for (int k = 0; k < kKeyCount; ++k)
        text += std::string(KeyName(k)) + " 0x" + HexForm(KeyUsage(k)) + (k % 4 == 3 ? "\n" : "    ");
      MessageBoxW(hwnd_, Widen(text).c_str(), L"Key names", MB_OK | MB_ICONINFORMATION);
      break;
    }
    case WindowCommand::About:
      MessageBoxW(hwnd_, Widen(AboutText()).c_str(), L"About varnixcfg", MB_OK | MB_ICONINFORMATION);
      break;
    case WindowCommand::Undo: UndoOrRedo(true); break;
    case WindowCommand::Redo: UndoOrRedo(false); break;
    case WindowCommand::Examples: break;  // a submenu: its items load the examples
    case WindowCommand::TestJoystick: Testing() ? StopTester() : StartTester(); break;
  }
}

void MainWindow::UndoOrRedo(bool undo) {
  if (Testing()) return;
  const std::optional<Configuration> setup = undo ? history_->Undo() : history_->Redo();
  if (!setup) return;
  restoring_ = true;
  RestoreSetup(*this, *setup);
  restoring_ = false;
  ShowEntryTexts();
  RefreshState();
}

void MainWindow::StartTester() {
  if (InTransaction() || Testing()) return;
  auto source = std::make_unique<Win32KeySource>();
  if (!source->Start()) {
    Tell("The joystick tester cannot hear the adapter: " + source->Failure().value_or(KeysFailure{}).what);
    return;
  }
  tester_ = std::move(source);
  held_.Clear();
  history_->Suspend();
  SetButtonsEnabled(false);
  CheckMenuItem(menu_, kFirstMenuCommandId + static_cast<int>(WindowCommand::TestJoystick), MF_BYCOMMAND | MF_CHECKED);
  SetTimer(hwnd_, kTesterTimerId, 15, nullptr);
  Tell("Testing the joystick: press its directions and buttons. Esc ends.");
}

void MainWindow::StopTester() {
  if (!Testing()) return;
  KillTimer(hwnd_, kTesterTimerId);
  tester_->Stop();
  tester_.reset();
  held_.Clear();
  LightHeldPins();
  SetButtonsEnabled(true);
  CheckMenuItem(menu_, kFirstMenuCommandId + static_cast<int>(WindowCommand::TestJoystick), MF_BYCOMMAND | MF_UNCHECKED);
  history_->Resume(ConfigurationOf(*this));
  Tell("");
}

void MainWindow::PollTester() {
  if (!Testing()) return;
  // Esc ends it, from wherever the window's keyboard focus is.
  if (GetForegroundWindow() == hwnd_ && (GetAsyncKeyState(VK_ESCAPE) & 0x8000) != 0) {
    StopTester();
    return;
  }
  std::string line;
  while (const std::optional<KeyEvent> key = tester_->NextKey(0)) {
    held_.Take(*key);
    if (key->pressed) line = KeyLine(*this, key->usage, kWindowSetupHint);
  }
  LightHeldPins();
  if (!line.empty()) Tell(line);
}

void MainWindow::LightHeldPins() {
  std::set<HWND> lit;
  for (const KeyPin& p : held_.LitPins(*this)) {
    lit.insert(List(PinList(p.port, p.pin)));
    lit.insert(Label(SignalLabel{p.port, p.pin}));
  }
  if (lit == lit_) return;
  std::set<HWND> changed;
  for (HWND w : lit_) changed.insert(w);
  for (HWND w : lit) changed.insert(w);
  lit_ = std::move(lit);
  for (HWND w : changed) InvalidateRect(w, nullptr, TRUE);
}

void MainWindow::ShowDocumentation() {
  std::vector<wchar_t> exe(32768, L'\0');
  GetModuleFileNameW(nullptr, exe.data(), static_cast<DWORD>(exe.size()));
  std::wstring dir(exe.data());
  dir = dir.substr(0, dir.find_last_of(L"\\/"));
  std::wstring what = Widen(kOnlineManual);
  for (const std::string& place : ManualPlaces(Narrow(dir))) {
    std::wstring path = Widen(place);
    std::replace(path.begin(), path.end(), L'/', L'\\');  // in Windows' own form, as the user reads it
    if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) {
      what = path;
      break;
    }
  }
  // Opened by what the system has for it; where nothing opens it, the
  // status line says where the manual is rather than nothing happening.
  SHELLEXECUTEINFOW open{};
  open.cbSize = sizeof open;
  open.fMask = SEE_MASK_FLAG_NO_UI;
  open.hwnd = hwnd_;
  open.lpVerb = L"open";
  open.lpFile = what.c_str();
  open.nShow = SW_SHOWNORMAL;
  if (ShellExecuteExW(&open)) return;
  if (what == Widen(kOnlineManual))
    Tell("Documentation: no web browser opened " + std::string(kOnlineManual) + "; read it there.");
  else
    Tell("Documentation: nothing on this system opens " + Narrow(what) + "; it is plain text, read it with any "
         "text editor, or at " + std::string(kOnlineManual) + ".");
}

void MainWindow::NoteLoaded(const std::string& path, bool example) {
  if (example)
    state_->LoadedExample(path, ConfigurationOf(*this));
  else
    state_->Loaded(path, ConfigurationOf(*this));
  ShowEntryTexts();
  for (const std::string& note : SupplyCodeNotes(*this)) state_->Tell(state_->Status(ConfigurationOf(*this)) + " " + note);
  RefreshState();
}

void MainWindow::NoteSaved(const std::string& path) {
  state_->Saved(path, ConfigurationOf(*this));
  RefreshState();
}

void MainWindow::Tell(const std::string& text) {
  state_->Tell(text);
  RefreshState();
}

void MainWindow::OpenAtStart(const std::string& path) { files_->Load(path); }

void MainWindow::ShowEntryText(HWND list) {
  if (!list) return;
  const LRESULT index = SendMessageW(list, CB_GETCURSEL, 0, 0);
  if (index == CB_ERR) return;
  const LRESULT n = SendMessageW(list, CB_GETLBTEXTLEN, static_cast<WPARAM>(index), 0);
  if (n == CB_ERR) return;
  std::vector<wchar_t> entry(static_cast<std::size_t>(n) + 1, L'\0');
  SendMessageW(list, CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(entry.data()));
  if (WindowText(list) != entry.data()) SetWindowTextW(list, entry.data());
}

void MainWindow::ShowEntryTexts() {
  for (const auto& port : lists_)
    for (HWND list : port) ShowEntryText(list);
}

int MainWindow::ListRowHeight() const {
  HDC dc = GetDC(hwnd_);
  HGDIOBJ old = SelectObject(dc, font_);
  TEXTMETRICW metrics{};
  GetTextMetricsW(dc, &metrics);
  SelectObject(dc, old);
  ReleaseDC(hwnd_, dc);
  return std::max(static_cast<int>(metrics.tmHeight), 1);
}

bool MainWindow::IsSupplyEntryOf(HWND list, int entry) const {
  for (Port port : kPorts)
    for (Pin pin : kListPins)
      if (List(PinList(port, pin)) == list) return IsHiddenSupplyEntry(PinList(port, pin), entry);
  return false;
}

void MainWindow::DrawListEntry(const DRAWITEMSTRUCT& item) {
  // As an ordinary list draws its entries, but for the supply's "not used"
  // of pins 1 to 4 and 6: in the grey of what cannot be chosen, and never
  // highlighted as the entry the pointer would pick.
  const int entry = static_cast<int>(item.itemID);
  const bool greyed = entry >= 0 && IsSupplyEntryOf(item.hwndItem, entry);
  const bool selected = (item.itemState & ODS_SELECTED) != 0 && !greyed;
  FillRect(item.hDC, &item.rcItem, GetSysColorBrush(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW));
  if (entry >= 0) {
    const LRESULT n = SendMessageW(item.hwndItem, CB_GETLBTEXTLEN, static_cast<WPARAM>(entry), 0);
    if (n != CB_ERR) {
      std::vector<wchar_t> text(static_cast<std::size_t>(n) + 1, L'\0');
      SendMessageW(item.hwndItem, CB_GETLBTEXT, static_cast<WPARAM>(entry), reinterpret_cast<LPARAM>(text.data()));
      HGDIOBJ old = SelectObject(item.hDC, font_);
      SetBkMode(item.hDC, TRANSPARENT);
      SetTextColor(item.hDC, GetSysColor(greyed ? COLOR_GRAYTEXT : selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
      RECT box = item.rcItem;
      box.left += Scaled(2);
      DrawTextW(item.hDC, text.data(), static_cast<int>(n), &box, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
      SelectObject(item.hDC, old);
    }
  }
  if ((item.itemState & ODS_FOCUS) != 0 && !greyed) DrawFocusRect(item.hDC, &item.rcItem);
}

void MainWindow::PassOverSupplyEntry(HWND list) {
  for (Port port : kPorts)
    for (Pin pin : kListPins) {
      if (List(PinList(port, pin)) != list) continue;
      const int index = static_cast<int>(SendMessageW(list, CB_GETCURSEL, 0, 0));
      if (IsHiddenSupplyEntry(PinList(port, pin), index)) {
        // Down from the first entry goes on to the third; up, or a pick
        // from the opened list, comes to the first.
        const bool dropped = SendMessageW(list, CB_GETDROPPEDSTATE, 0, 0) != FALSE;
        const auto last = last_index_.find(list);
        const int to = !dropped && last != last_index_.end() && last->second == 0 ? 2 : 0;
        SendMessageW(list, CB_SETCURSEL, static_cast<WPARAM>(to), 0);
      }
      last_index_[list] = static_cast<int>(SendMessageW(list, CB_GETCURSEL, 0, 0));
      return;
    }
}

void MainWindow::RefreshState() {
  if (!state_ || InTransaction() || refreshing_ || !hwnd_) return;
  refreshing_ = true;
  const Configuration now = ConfigurationOf(*this);
  if (history_ && !restoring_) history_->Changed(now);
  if (history_) {
    EnableMenuItem(menu_, kFirstMenuCommandId + static_cast<int>(WindowCommand::Undo),
                   MF_BYCOMMAND | (history_->CanUndo() ? MF_ENABLED : MF_GRAYED));
    EnableMenuItem(menu_, kFirstMenuCommandId + static_cast<int>(WindowCommand::Redo),
                   MF_BYCOMMAND | (history_->CanRedo() ? MF_ENABLED : MF_GRAYED));
  }
  const std::wstring title = Widen(state_->Title(now, MainFormLayout().caption));
  if (WindowText(hwnd_) != title) SetWindowTextW(hwnd_, title.c_str());
  const std::wstring status = Widen(state_->Status(now));
  if (WindowText(status_line_) != status) SetWindowTextW(status_line_, status.c_str());
  for (TransferKind kind : {TransferKind::Read, TransferKind::Write, TransferKind::Verify}) {
    const std::optional<GaugeEnding>& ending = endings_[static_cast<std::size_t>(kind)];
    if (!ending) continue;
    if (state_->GaugeStale(kind, now)) {
      // Colour and percentage stay; the words, which no longer hold, go.
      ShowGaugeEnding(GaugeOf(kind), {L"", L"The configuration changed since this " + Widen(KindName(kind)) +
                                               L" ended.\n" + ending->log_line,
                                      ending->failed});
    } else {
      ShowGaugeEnding(GaugeOf(kind), *ending);
    }
  }
  for (const auto& port : lists_)
    for (HWND l : port)
      if (l) last_index_[l] = static_cast<int>(SendMessageW(l, CB_GETCURSEL, 0, 0));
  const std::optional<ListId> marked = state_->MarkedList(now);
  HWND list = marked ? List(*marked) : nullptr;
  if (list != marked_) {
    HWND before = marked_;
    marked_ = list;
    if (before) InvalidateRect(before, nullptr, TRUE);
    if (marked_) InvalidateRect(marked_, nullptr, TRUE);
  }
  refreshing_ = false;
}

void MainWindow::RunHandler(HWND control) {
  // The handler that the layout binds to the control's event.
  if (control == nullptr) return;
  const auto at = std::find(controls_.begin(), controls_.end(), control);
  if (at == controls_.end()) return;
  const ControlLayout& c = MainFormLayout().controls[static_cast<std::size_t>(at - controls_.begin())];
  if (const Handler handler = HandlerNamed(c.handler)) (this->*handler)(control);
}

LRESULT CALLBACK MainWindow::WindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* form = reinterpret_cast<MainWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!form) return DefWindowProcW(hwnd, message, wparam, lparam);
  if (message == WM_NCCREATE) form->hwnd_ = hwnd;
  return form->OnMessage(message, wparam, lparam);
}

LRESULT MainWindow::OnMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  if (LRESULT result = 0; files_ && files_->OnMessage(message, wparam, lparam, result)) return result;
  switch (message) {
    case WM_COMMAND: {
      HWND from = reinterpret_cast<HWND>(lparam);
      const UINT code = HIWORD(wparam);
      if (!from) {
        // The menu bar and its shortcuts; IDOK, IDCANCEL of the dialog keys
        // do nothing: the window has no default button.
        const int id = LOWORD(wparam);
        if (id >= kFirstMenuCommandId && id <= kFirstMenuCommandId + static_cast<int>(WindowCommand::TestJoystick))
          RunCommand(static_cast<WindowCommand>(id - kFirstMenuCommandId));
        const std::size_t example = static_cast<std::size_t>(id - kFirstExampleCommandId);
        if (id >= kFirstExampleCommandId && example < example_paths_.size() && !InTransaction())
          files_->Load(example_paths_[example], true);
        return 0;
      }
      if (code == CBN_SELCHANGE) PassOverSupplyEntry(from);
      if (code == BN_CLICKED || code == CBN_SELCHANGE) RunHandler(from);  // a click; the user picked an entry
      if (code == CBN_DROPDOWN) KeepFieldOnDropDown(from);
      if (code == CBN_KILLFOCUS) ShowEntryText(from);  // typing has ended
      if (code == CBN_SELCHANGE || code == CBN_EDITCHANGE || code == CBN_KILLFOCUS) RefreshState();
      return 0;
    }
    case WM_TIMER:
      if (wparam == kTesterTimerId) PollTester();
      return 0;
    case WM_VSCROLL:
    case WM_HSCROLL:
      if (lparam == 0) Scroll(message == WM_VSCROLL ? SB_VERT : SB_HORZ, LOWORD(wparam));
      return 0;
    case WM_MOUSEWHEEL:
      if (view_.cy < Scaled(MainFormLayout().client_height)) {
        const int notches = GET_WHEEL_DELTA_WPARAM(wparam) / WHEEL_DELTA;
        ScrollTo(scroll_.x, scroll_.y - notches * 3 * Scaled(24));
        return 0;
      }
      break;
    case WM_CTLCOLORSTATIC:
      // A pin the tester lights: its signal caption in the highlight colour.
      if (lit_.count(reinterpret_cast<HWND>(lparam)) != 0) {
        SetTextColor(reinterpret_cast<HDC>(wparam), GetSysColor(COLOR_HIGHLIGHT));
        SetBkMode(reinterpret_cast<HDC>(wparam), TRANSPARENT);
        return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
      }
      break;
    case WM_CTLCOLOREDIT: {
      HWND field = reinterpret_cast<HWND>(lparam);
      if (lit_.count(field) != 0 || lit_.count(GetParent(field)) != 0) {
        // A pin the tester lights: its field in the highlight colours.
        SetTextColor(reinterpret_cast<HDC>(wparam), GetSysColor(COLOR_HIGHLIGHTTEXT));
        SetBkColor(reinterpret_cast<HDC>(wparam), GetSysColor(COLOR_HIGHLIGHT));
        return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_HIGHLIGHT));
      }
      // The list that a refused Write marked: its field in light red.
      HWND edit = reinterpret_cast<HWND>(lparam);
      if (marked_ && (edit == marked_ || GetParent(edit) == marked_)) {
        SetBkColor(reinterpret_cast<HDC>(wparam), RGB(255, 210, 210));
        return reinterpret_cast<LRESULT>(marked_brush_);
      }
      break;
    }
    case WM_SYSCOMMAND:
      if ((wparam & 0xFFF0) == SC_MINIMIZE) {
        // The application window carries the task bar button: minimizing it
        // takes this window along, and restoring it brings it back.
        if (HWND owner = GetWindow(hwnd_, GW_OWNER)) {
          ShowWindow(owner, SW_MINIMIZE);
          return 0;
        }
      }
      break;
    case WM_CLOSE:
      // Closing during a transaction waits for it to reach its ending.
      if (close_hold_.Hold()) return 0;
      if (state_ && state_->Unkept(ConfigurationOf(*this))) {
        const int answer = MessageBoxW(hwnd_,
                                       L"The configuration has changed since it was last loaded, saved, read or "
                                       L"written.\n\nSave it before closing?",
                                       Widen(MainFormLayout().caption).c_str(), MB_YESNOCANCEL | MB_ICONWARNING);
        if (answer == IDCANCEL || (answer == IDYES && !files_->Save())) return 0;
      }
      DestroyWindow(hwnd_);
      return 0;
    case WM_MEASUREITEM: {
      auto* item = reinterpret_cast<MEASUREITEMSTRUCT*>(lparam);
      if (item->CtlType != ODT_COMBOBOX) break;
      // A list's row as high as its font's line, as an ordinary list has it;
      // the field's height is set apart (SetFieldHeight).
      item->itemHeight = static_cast<UINT>(ListRowHeight());
      return TRUE;
    }
    case WM_DRAWITEM: {
      const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lparam);
      if (item->CtlType != ODT_COMBOBOX) break;
      DrawListEntry(*item);
      return TRUE;
    }
    case WM_SYSCOLORCHANGE:
      // Only top-level windows hear of a new colour scheme: the gauges draw
      // from it too.
      for (HWND gauge : gauges_)
        if (gauge) SendMessageW(gauge, WM_SYSCOLORCHANGE, wparam, lparam);
      break;
    case WM_DPICHANGED:
      ApplyDpi(HIWORD(wparam), *reinterpret_cast<const RECT*>(lparam));
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    case WM_NCDESTROY: {
      HWND hwnd = hwnd_;
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
      hwnd_ = nullptr;
      return DefWindowProcW(hwnd, message, wparam, lparam);
    }
    default:
      break;
  }
  return DefWindowProcW(hwnd_, message, wparam, lparam);
}

// ---- FormView ----

namespace {

std::string ListText(HWND w, int index) {
  if (!w) return {};
  const LRESULT n = SendMessageW(w, CB_GETLBTEXTLEN, static_cast<WPARAM>(index), 0);
  if (n == CB_ERR || index < 0) return {};
  std::vector<wchar_t> buffer(static_cast<std::size_t>(n) + 1, L'\0');
  SendMessageW(w, CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(buffer.data()));
  return Narrow(buffer.data());
}

int ListCount(HWND w) {
  if (!w) return 0;
  const LRESULT n = SendMessageW(w, CB_GETCOUNT, 0, 0);
  return n == CB_ERR ? 0 : static_cast<int>(n);
}

int ListIndex(HWND w) {
  if (!w) return -1;
  const LRESULT i = SendMessageW(w, CB_GETCURSEL, 0, 0);
  return i == CB_ERR ? -1 : static_cast<int>(i);
}

}  // namespace

HWND MainWindow::List(ListId list) const {
  const int port = list.port(), pin = list.pin();
  return port >= 1 && port <= 2 && pin >= 0 && pin <= 9 ? lists_[port - 1][pin] : nullptr;
}

HWND MainWindow::Label(SignalLabel label) const {
  const int port = label.port, pin = label.pin;
  return port >= 1 && port <= 2 && pin >= 1 && pin <= 9 ? signal_labels_[port - 1][pin] : nullptr;
}

void MainWindow::AddItem(ListId list, std::string_view text) {
  if (HWND w = List(list)) SendMessageW(w, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Widen(text).c_str()));
}

std::string MainWindow::ItemText(ListId list, int index) const { return ListText(List(list), index); }

void MainWindow::SetItemText(ListId list, int index, std::string_view text) {
  HWND w = List(list);
  if (!w || index < 0 || index >= ListCount(w)) return;
  const int selected = ListIndex(w);
  SendMessageW(w, CB_DELETESTRING, static_cast<WPARAM>(index), 0);
  SendMessageW(w, CB_INSERTSTRING, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(Widen(text).c_str()));
  if (selected == index) SendMessageW(w, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
}

int MainWindow::ItemCount(ListId list) const { return ListCount(List(list)); }

int MainWindow::ItemIndex(ListId list) const { return ListIndex(List(list)); }

void MainWindow::SetItemIndex(ListId list, int index) {
  HWND w = List(list);
  if (!w || index == ListIndex(w)) return;  // the entry already selected: nothing changes
  if (index < 0 || index >= ListCount(w)) index = -1;
  SendMessageW(w, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
}

void MainWindow::SetEnabled(ListId list, bool enabled) {
  if (HWND w = List(list)) EnableWindow(w, enabled ? TRUE : FALSE);
}

bool MainWindow::IsEnabled(ListId list) const {
  HWND w = List(list);
  return w && IsWindowEnabled(w);
}

void MainWindow::SetCaption(SignalLabel label, std::string_view text) {
  HWND w = Label(label);
  if (!w) return;
  SetWindowTextW(w, Widen(text).c_str());
  SizeLabel(w);
}

std::string MainWindow::Caption(SignalLabel label) const {
  HWND w = Label(label);
  return w ? Narrow(WindowText(w)) : std::string();
}

void MainWindow::AppendLine(std::string_view line) {
  if (!log_) return;
  const int end = GetWindowTextLengthW(log_);
  SendMessageW(log_, EM_SETSEL, static_cast<WPARAM>(end), end);
  const std::wstring text = L"\r\n" + Widen(line);
  SendMessageW(log_, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str()));
}

}  // namespace varnix::win32
