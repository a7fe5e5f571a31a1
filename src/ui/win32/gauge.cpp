#include "ui/win32/gauge.h"

#include <algorithm>
#include <cwchar>

#include "ui/win32/control_ids.h"

namespace varnix::win32 {
namespace {

struct Gauge {
  int progress = 0;
  COLORREF fore = RGB(0, 0, 128);  // navy
  HFONT font = nullptr;
};

Gauge* GaugeOf(HWND hwnd) { return reinterpret_cast<Gauge*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA)); }

void Paint(HWND hwnd, const Gauge& gauge, HDC target) {
  RECT client;
  GetClientRect(hwnd, &client);
  const int width = client.right, height = client.bottom;
  // Drawn off screen first, so that a gauge updated for every byte never flickers.
  HDC dc = CreateCompatibleDC(target);
  HBITMAP bitmap = CreateCompatibleBitmap(target, std::max(width, 1), std::max(height, 1));
  HGDIOBJ old_bitmap = SelectObject(dc, bitmap);

  HBRUSH frame = CreateSolidBrush(RGB(0, 0, 0));
  FrameRect(dc, &client, frame);
  DeleteObject(frame);
  RECT inner{1, 1, width - 1, height - 1};
  RECT done = inner;
  done.right = inner.left + (inner.right - inner.left) * gauge.progress / 100;
  RECT rest = inner;
  rest.left = done.right;
  HBRUSH white = CreateSolidBrush(RGB(255, 255, 255));
  FillRect(dc, &rest, white);
  DeleteObject(white);
  HBRUSH fore = CreateSolidBrush(gauge.fore);
  FillRect(dc, &done, fore);
  DeleteObject(fore);

  // The percentage in black over the white field and in white over the bar,
  // as the Qt gauge draws it: black reads best on white, and white is the
  // one colour that reads on every fill (navy, green and red).
  wchar_t text[8];
  std::swprintf(text, 8, L"%d%%", gauge.progress);
  HGDIOBJ old_font = gauge.font ? SelectObject(dc, gauge.font) : nullptr;
  SetBkMode(dc, TRANSPARENT);
  const UINT format = DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX;
  for (int part = 0; part < 2; ++part) {
    const RECT& clip = part == 0 ? rest : done;
    if (clip.right <= clip.left) continue;
    SaveDC(dc);
    IntersectClipRect(dc, clip.left, clip.top, clip.right, clip.bottom);
    SetTextColor(dc, part == 0 ? RGB(0, 0, 0) : RGB(255, 255, 255));
    RECT box = inner;
    DrawTextW(dc, text, -1, &box, format);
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
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      if (gauge) Paint(hwnd, *gauge, dc);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case kGaugeSetProgress:
      if (gauge) {
        gauge->progress = std::clamp(static_cast<int>(wparam), 0, 100);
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

bool RegisterGaugeClass(HINSTANCE instance) {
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
