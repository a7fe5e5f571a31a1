#include "ui/win32/application.h"

#include <commctrl.h>

#include "ui/win32/control_ids.h"
#include "ui/win32/gauge.h"
#include "ui/win32/win32_text.h"

namespace varnix::win32 {

TApplication* Application = nullptr;

namespace {

constexpr UINT kActivateForm = WM_APP + 1;


}  // namespace

TApplication::TApplication(HINSTANCE instance) : instance_(instance) {}

HWND TApplication::FormHandle() const { return form_ ? form_->Handle() : nullptr; }

TApplication::~TApplication() {
  form_.reset();
  if (handle_ && IsWindow(handle_)) DestroyWindow(handle_);
}

void TApplication::Initialize() {
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&controls);
  icon_ = static_cast<HICON>(LoadImageW(instance_, L"MAINICON", IMAGE_ICON, GetSystemMetrics(SM_CXICON),
                                        GetSystemMetrics(SM_CYICON), LR_DEFAULTCOLOR));
  small_icon_ = static_cast<HICON>(LoadImageW(instance_, L"MAINICON", IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                              GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));
  RegisterGaugeClass(instance_);
  MainWindow::RegisterWindowClass(instance_, icon_, small_icon_);

  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = WindowProc;
  wc.hInstance = instance_;
  wc.hIcon = icon_;
  wc.hIconSm = small_icon_;
  wc.lpszClassName = kApplicationClassName;
  RegisterClassExW(&wc);
  // Of no size, so that only its task bar button shows.
  handle_ = CreateWindowExW(0, kApplicationClassName, L"",
                            WS_POPUP | WS_CAPTION | WS_CLIPSIBLINGS | WS_SYSMENU | WS_MINIMIZEBOX,
                            GetSystemMetrics(SM_CXSCREEN) / 2, GetSystemMetrics(SM_CYSCREEN) / 2, 0, 0, nullptr,
                            nullptr, instance_, nullptr);
}

void TApplication::SetTitle(std::string_view title) {
  if (handle_) SetWindowTextW(handle_, Widen(title).c_str());
}

void TApplication::CreateForm() {
  form_ = std::make_unique<MainWindow>(instance_, handle_, pump_);
  pump_.SetDialogWindow(form_->Handle());
  pump_.SetAccelerators(form_->Handle(), form_->Accelerators());
}

int TApplication::Run() {
  HWND form = FormHandle();
  if (!form) return 1;
  if (handle_) ShowWindow(handle_, SW_SHOWNOACTIVATE);
  ShowWindow(form, SW_SHOWNORMAL);
  UpdateWindow(form);
  SetForegroundWindow(form);

  MSG msg;
  BOOL got;
  while ((got = GetMessageW(&msg, nullptr, 0, 0)) != 0) {
    if (got == -1) return 1;
    form = FormHandle();
    const bool shortcut = form && IsWindow(form) && (msg.hwnd == form || IsChild(form, msg.hwnd)) &&
                          TranslateAcceleratorW(form, form_->Accelerators(), &msg);
    if (!shortcut && !(form && IsWindow(form) && IsDialogMessageW(form, &msg))) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    // A quit that a transaction's pump met while the message was handled.
    pump_.RepostQuit();
    // The keyboard focus moved (the Tab key, a mnemonic, a click): where the
    // window scrolls, what has it shows.
    if (HWND focus = GetFocus(); focus != focus_ && form_ && IsWindow(form)) {
      focus_ = focus;
      form_->KeepInView(focus);
    }
  }
  return static_cast<int>(msg.wParam);
}

LRESULT CALLBACK TApplication::WindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_CLOSE:
      // Closing the program from its task bar button closes the main window.
      if (HWND form = (Application != nullptr ? Application->FormHandle() : nullptr)) PostMessageW(form, WM_CLOSE, 0, 0);
      return 0;
    case WM_ACTIVATE:
      // Restored from the task bar: hand the focus to the main window.
      if (LOWORD(wparam) != WA_INACTIVE && !IsIconic(hwnd)) PostMessageW(hwnd, kActivateForm, 0, 0);
      break;
    case kActivateForm:
      if (HWND form = (Application != nullptr ? Application->FormHandle() : nullptr); form && IsWindowVisible(form)) SetActiveWindow(form);
      return 0;
    default:
      break;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

}  // namespace varnix::win32
