#include "ui/win32/gauge.h"

#include <commctrl.h>

#include <algorithm>
#include <cwchar>
#include <optional>

#include "ui/win32/control_ids.h"

namespace varnix::win32 {
namespace {

// A failed ending's frame inside the border, red where the fill is red, so
// that a failure shows red also where nothing is filled.
constexpr COLORREF kFailureFrame = RGB(255, 0, 0);
constexpr int kFailureFrameWidth = 2;
// Room kept free of text at each end of the field.
constexpr int kTextMargin = 4;

struct Gauge {
  int progress = 0;
  COLORREF fore = RGB(0, 0, 128);  // navy
  HFONT font = nullptr;
  std::optional<GaugeEnding> ending;
  HWND tooltip = nullptr;
};

Gauge* GaugeOf(HWND hwnd) { return reinterpret_cast<Gauge*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA)); }

// The same for a window handed in from outside: only a window of the
// gauge's class carries a Gauge.
Gauge* CheckedGaugeOf(HWND hwnd) {
  wchar_t name[32] = {};
  if (!hwnd || !GetClassNameW(hwnd, name, 32) || std::wcscmp(name, kGaugeClassName) != 0) return nullptr;
  return GaugeOf(hwnd);
}

// What the bar says: the percentage, and the ending's words once it has ended.
std::wstring StateText(const Gauge& gauge) {
  std::wstring text = std::to_wstring(gauge.progress) + L"%";
  if (gauge.ending && !gauge.ending->words.empty()) text += L" \u2013 " + gauge.ending->words;
  return text;
}

// The window text is the state, for a screen reader; setting it through the
// default procedure also tells one that the name changed.
void UpdateText(HWND hwnd, const Gauge& gauge) {
  const std::wstring text = StateText(gauge);
  DefWindowProcW(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

TTTOOLINFOW ToolOf(HWND hwnd) {
  TTTOOLINFOW tool{};
  tool.cbSize = sizeof tool;
  tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
  tool.hwnd = GetParent(hwnd);
  tool.uId = reinterpret_cast<UINT_PTR>(hwnd);
  return tool;
}

void CreateTooltip(HWND hwnd, Gauge& gauge) {
  gauge.tooltip = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP,
                                  CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, hwnd, nullptr,
                                  reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(hwnd, GWLP_HINSTANCE)), nullptr);
  if (!gauge.tooltip) return;
  TTTOOLINFOW tool = ToolOf(hwnd);
  wchar_t none[] = L"";
  tool.lpszText = none;  // an empty tip never shows
  SendMessageW(gauge.tooltip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
}

void SetTooltip(HWND hwnd, const Gauge& gauge, const std::wstring& text) {
  if (!gauge.tooltip) return;
  TTTOOLINFOW tool = ToolOf(hwnd);
  std::wstring copy = text;
  tool.lpszText = copy.data();
  SendMessageW(gauge.tooltip, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&tool));
}

void Paint(HWND hwnd, const Gauge& gauge, HDC target) {
  RECT client;
  GetClientRect(hwnd, &client);
  const int width = client.right, height = client.bottom;
  // Drawn off screen first, so that a gauge updated for every byte never flickers.
  HDC dc = CreateCompatibleDC(target);
  HBITMAP bitmap = CreateCompatibleBitmap(target, std::max(width, 1), std::max(height, 1));
  HGDIOBJ old_bitmap = SelectObject(dc, bitmap);

  // The border, the field and the text over it in the system's colours, so
  // that a dark or high-contrast scheme keeps the gauge readable; the fill
  // keeps the transaction's colour.
  FrameRect(dc, &client, GetSysColorBrush(COLOR_WINDOWTEXT));
  RECT inner{1, 1, width - 1, height - 1};
  RECT done = inner;
  done.right = inner.left + (inner.right - inner.left) * gauge.progress / 100;
  RECT rest = inner;
  rest.left = done.right;
  FillRect(dc, &rest, GetSysColorBrush(COLOR_WINDOW));
  HBRUSH fore = CreateSolidBrush(gauge.fore);
  FillRect(dc, &done, fore);
  DeleteObject(fore);
  if (gauge.ending && gauge.ending->failed) {
    HBRUSH red = CreateSolidBrush(kFailureFrame);
    RECT frame = inner;
    for (int i = 0; i < kFailureFrameWidth; ++i) {
      FrameRect(dc, &frame, red);
      InflateRect(&frame, -1, -1);
    }
    DeleteObject(red);
  }

  // The text in the field's own text colour over the field and in white
  // over the bar, as the Qt gauge draws it: white is the one colour that
  // reads on every fill (navy, green and red). Words too long for the bar
  // end in an ellipsis; the window text keeps them whole.
  const std::wstring text = StateText(gauge);
  HGDIOBJ old_font = gauge.font ? SelectObject(dc, gauge.font) : nullptr;
  SetBkMode(dc, TRANSPARENT);
  const UINT format = DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS;
  RECT text_box = inner;
  InflateRect(&text_box, -(kFailureFrameWidth + kTextMargin), 0);
  for (int part = 0; part < 2; ++part) {
    const RECT& clip = part == 0 ? rest : done;
    if (clip.right <= clip.left) continue;
    SaveDC(dc);
    IntersectClipRect(dc, clip.left, clip.top, clip.right, clip.bottom);
    SetTextColor(dc, part == 0 ? GetSysColor(COLOR_WINDOWTEXT) : RGB(255, 255, 255));
    RECT box = text_box;
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &box, format);
    RestoreDC(dc, -1);
  }
  if (old_font) SelectObject(dc, old_font);

  BitBlt(target, 0, 0, width, height, dc, 0, 0, SRCCOPY);
  SelectObject(dc, old_bitmap);
  DeleteObject(bitmap);
  DeleteDC(dc);
}

void Redraw(HWND hwnd) {
  InvalidateRect(hwnd, nullptr, FALSE);
  UpdateWindow(hwnd);  // at once, not at the next pump
}

LRESULT CALLBACK GaugeProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  Gauge* gauge = GaugeOf(hwnd);
  switch (message) {
    case WM_NCCREATE:
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(new Gauge));
      break;
    case WM_CREATE:
      if (gauge) {
        CreateTooltip(hwnd, *gauge);
        UpdateText(hwnd, *gauge);
      }
      break;
    case WM_DESTROY:
      if (gauge && gauge->tooltip) DestroyWindow(gauge->tooltip);
      if (gauge) gauge->tooltip = nullptr;
      break;
    case WM_NCDESTROY:
      delete gauge;
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
      break;
    case WM_SETFONT:
      if (gauge) gauge->font = reinterpret_cast<HFONT>(wparam);
      if (LOWORD(lparam)) Redraw(hwnd);
      return 0;
    case WM_GETFONT:
      return gauge ? reinterpret_cast<LRESULT>(gauge->font) : 0;
    case WM_ERASEBKGND:
      return 1;  // the paint covers every pixel
    case WM_SYSCOLORCHANGE:  // handed on by the window: the scheme changed
      InvalidateRect(hwnd, nullptr, FALSE);
      return 0;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      if (gauge) Paint(hwnd, *gauge, dc);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_PRINTCLIENT:  // a picture of the gauge, as PrintWindow asks for it
      if (gauge) Paint(hwnd, *gauge, reinterpret_cast<HDC>(wparam));
      return 0;
    case WM_SETTEXT:
      return TRUE;  // the text is the gauge's state, set by the gauge alone
    case kGaugeSetProgress:
      if (gauge) {
        gauge->progress = std::clamp(static_cast<int>(wparam), 0, 100);
        UpdateText(hwnd, *gauge);
        Redraw(hwnd);
      }
      return 0;
    case kGaugeGetProgress:
      return gauge ? gauge->progress : 0;
    case kGaugeSetColor:
      if (gauge) {
        gauge->fore = static_cast<COLORREF>(wparam) & 0xFFFFFF;
        Redraw(hwnd);
      }
      return 0;
    case kGaugeGetColor:
      return gauge ? static_cast<LRESULT>(gauge->fore) : 0;
    default:
      break;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

}  // namespace

void ShowGaugeEnding(HWND hwnd, const GaugeEnding& ending) {
  Gauge* gauge = CheckedGaugeOf(hwnd);
  if (!gauge) return;
  gauge->ending = ending;
  SetTooltip(hwnd, *gauge, ending.log_line);
  UpdateText(hwnd, *gauge);
  Redraw(hwnd);
}

void ClearGaugeEnding(HWND hwnd) {
  Gauge* gauge = CheckedGaugeOf(hwnd);
  if (!gauge || !gauge->ending) return;
  gauge->ending.reset();
  SetTooltip(hwnd, *gauge, L"");
  UpdateText(hwnd, *gauge);
  Redraw(hwnd);
}

std::wstring GaugeTooltipText(HWND hwnd) {
  Gauge* gauge = CheckedGaugeOf(hwnd);
  if (!gauge || !gauge->tooltip) return L"";
  TTTOOLINFOW tool = ToolOf(hwnd);
  wchar_t text[512] = {};
  tool.lpszText = text;
  SendMessageW(gauge->tooltip, TTM_GETTEXTW, 512, reinterpret_cast<LPARAM>(&tool));
  return text;
}

bool RegisterGaugeClass(HINSTANCE instance) {
  // The tooltip's class.
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_BAR_CLASSES};
  InitCommonControlsEx(&controls);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = GaugeProc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  wc.lpszClassName = kGaugeClassName;
  return RegisterClassExW(&wc) != 0;
}

}  // namespace varnix::win32
