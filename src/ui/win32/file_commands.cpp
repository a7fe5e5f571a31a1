#include "ui/win32/file_commands.h"

#include <commdlg.h>
#include <shellapi.h>

#include <atomic>
#include <thread>
#include <vector>

#include "config/configuration_value.h"
#include "form/configuration_load_save.h"
#include "form/form_layout.h"
#include "ui/win32/main_form.h"
#include "ui/win32/win32_text.h"

namespace varnix::win32 {
namespace {

// Room for a long path (\\?\ and 32767 characters).
constexpr DWORD kPathRoom = 32768;
constexpr std::string_view kOneFileAtATime = "Drop one configuration file at a time.";

std::wstring Caption() { return Widen(MainFormLayout().caption); }

// "Open configuration..." as a dialog's title: without the dots.
std::wstring DialogTitle(std::string_view item) {
  std::wstring title = Widen(item);
  while (!title.empty() && title.back() == L'.') title.pop_back();
  return title;
}

// The dialogs' filter: the configuration files, and every file.
std::wstring Filter() {
  const std::wstring pattern = L"*." + Widen(kConfigurationFileExtension);
  std::wstring filter = Widen(kConfigurationFileKind) + L" (" + pattern + L")";
  filter += L'\0' + pattern + L'\0' + L"All files (*.*)" + L'\0' + L"*.*" + L'\0';
  return filter;  // the list ends with an empty string: the string's own terminator
}

// Asks the user for a file to open or to save to with the system's dialog;
// empty when cancelled, error set when the dialog itself failed.
std::wstring AskPath(HWND owner, bool save, std::string& error) {
  std::vector<wchar_t> path(kPathRoom, L'\0');
  const std::wstring filter = Filter(), extension = Widen(kConfigurationFileExtension);
  const std::wstring title = DialogTitle(save ? kSaveConfigurationItem : kOpenConfigurationItem);
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = owner;
  ofn.lpstrFilter = filter.c_str();
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = path.data();
  ofn.nMaxFile = kPathRoom;
  ofn.lpstrTitle = title.c_str();
  ofn.lpstrDefExt = extension.c_str();
  // The program's current folder stays where it was.
  ofn.Flags = OFN_EXPLORER | OFN_ENABLESIZING | OFN_NOCHANGEDIR | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY |
              (save ? OFN_OVERWRITEPROMPT : OFN_FILEMUSTEXIST);
  const BOOL chosen = save ? GetSaveFileNameW(&ofn) : GetOpenFileNameW(&ofn);
  if (chosen) return path.data();
  if (const DWORD code = CommDlgExtendedError(); code != 0)
    error = "The file dialog failed (error " + std::to_string(code) + ").";
  return {};
}

// A message box that does not hold up the transfer running on this thread:
// on a thread of its own, owned by no window. One at a time.
void TellAside(std::string_view text) {
  static std::atomic<bool> showing{false};
  if (showing.exchange(true)) return;
  std::thread([message = Widen(text)] {
    MessageBoxW(nullptr, message.c_str(), Caption().c_str(), MB_OK | MB_ICONINFORMATION);
    showing = false;
  }).detach();
}

// A file's name as a drop carries it.
std::wstring DroppedPath(HDROP drop, UINT index) {
  const UINT length = DragQueryFileW(drop, index, nullptr, 0);
  std::vector<wchar_t> path(static_cast<std::size_t>(length) + 1, L'\0');
  DragQueryFileW(drop, index, path.data(), length + 1);
  return path.data();
}

}  // namespace

FileCommands::FileCommands(MainWindow& form) : form_(form) { DragAcceptFiles(form_.Handle(), TRUE); }

FileCommands::~FileCommands() = default;

bool FileCommands::OnMessage(UINT message, WPARAM wparam, LPARAM lparam, LRESULT& result) {
  result = 0;
  switch (message) {
    case WM_COMMAND:
      if (lparam != 0) return false;  // a control's notification
      switch (LOWORD(wparam)) {
        case kOpenConfigurationCommand:
          Open();
          return true;
        case kSaveConfigurationCommand:
          SaveAs();
          return true;
        default:
          return false;
      }
    case WM_CONTEXTMENU:
      ShowMenu(lparam);
      return true;
    case WM_DROPFILES:
      Drop(reinterpret_cast<HDROP>(wparam));
      return true;
    default:
      return false;
  }
}

bool FileCommands::Idle() {
  // A dialog or message box of the window's is open (it disables the window
  // meanwhile): what reaches the window through its loop is not a second
  // one inside it.
  if (!IsWindowEnabled(form_.Handle())) return false;
  if (!form_.InTransaction()) return true;
  TellAside(kNotDuringTransfer);
  return false;
}

void FileCommands::Tell(UINT icon, const std::string& text) const {
  MessageBoxW(form_.Handle(), Widen(text).c_str(), Caption().c_str(), MB_OK | icon);
}

void FileCommands::Open() {
  if (!Idle()) return;
  std::string error;
  const std::wstring path = AskPath(form_.Handle(), false, error);
  // The window may have been closed while the dialog was open.
  if (!form_.Handle()) return;
  if (!error.empty()) {
    Tell(MB_ICONERROR, error);
  } else if (!path.empty()) {
    Load(Narrow(path));
  }
}

bool FileCommands::Save() {
  if (!Idle()) return false;
  const std::string& open = form_.state().file();
  return open.empty() ? SaveAs() : SaveTo(open);
}

bool FileCommands::SaveAs() {
  if (!Idle()) return false;
  std::string error;
  const std::wstring path = AskPath(form_.Handle(), true, error);
  if (form_.Handle() && !error.empty()) Tell(MB_ICONERROR, error);
  return form_.Handle() && error.empty() && !path.empty() && SaveTo(Narrow(path));
}

bool FileCommands::SaveTo(const std::string& path) {
  const std::string missing = ConfigurationOf(form_).FirstWithoutChoice();
  if (!missing.empty()) {
    const std::wstring text = Widen(missing + " has no choice: a Write refuses this configuration, and so does the "
                                              "command line when given the file. Save it anyway?");
    if (MessageBoxW(form_.Handle(), text.c_str(), Caption().c_str(), MB_OKCANCEL | MB_ICONWARNING | MB_DEFBUTTON2) !=
        IDOK)
      return false;
  }
  std::string error;
  if (!SaveConfigurationFile(path, form_, error)) {
    if (form_.Handle()) Tell(MB_ICONERROR, error);
    return false;
  }
  form_.NoteSaved(path);
  return true;
}

void FileCommands::Load(const std::string& path, bool example) {
  const LoadOutcome loaded = LoadConfigurationFile(path, form_);
  if (loaded.ok) form_.NoteLoaded(path, example);
  if (!loaded.ok) {
    Tell(MB_ICONWARNING, loaded.error);
  } else if (!loaded.notes.empty()) {
    std::string text;
    for (const std::string& note : loaded.notes) text += (text.empty() ? "" : "\n") + note;
    Tell(MB_ICONINFORMATION, text);
  }
}

void FileCommands::Drop(HDROP drop) {
  const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
  const std::wstring path = count == 1 ? DroppedPath(drop, 0) : std::wstring();
  // The system keeps the drop's memory until it is given back.
  DragFinish(drop);
  if (!Idle()) return;
  if (count != 1) {
    Tell(MB_ICONWARNING, std::string(kOneFileAtATime));
    return;
  }
  Load(Narrow(path));
}

void FileCommands::ShowMenu(LPARAM where) {
  if (!Idle()) return;
  HWND form = form_.Handle();
  POINT at{static_cast<short>(LOWORD(where)), static_cast<short>(HIWORD(where))};
  if (where == -1) {
    // From the keyboard (Shift+F10, the menu key): at the control that has
    // the focus, or the window's corner.
    RECT r{};
    HWND focus = GetFocus();
    if (focus && (focus == form || IsChild(form, focus))) {
      GetWindowRect(focus, &r);
    } else {
      GetClientRect(form, &r);
      MapWindowPoints(form, HWND_DESKTOP, reinterpret_cast<POINT*>(&r), 2);
    }
    at = POINT{r.left, r.bottom};
  }
  HMENU menu = CreatePopupMenu();
  if (!menu) return;
  const std::wstring open = Widen(kOpenConfigurationItem) + L"\tCtrl+O";
  const std::wstring save = Widen(kSaveConfigurationItem) + L"\tCtrl+Shift+S";
  AppendMenuW(menu, MF_STRING, kOpenConfigurationCommand, open.c_str());
  AppendMenuW(menu, MF_STRING, kSaveConfigurationCommand, save.c_str());
  const int chosen = static_cast<int>(
      TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_NONOTIFY, at.x, at.y, 0, form, nullptr));
  DestroyMenu(menu);
  if (chosen == kOpenConfigurationCommand) Open();
  if (chosen == kSaveConfigurationCommand) SaveAs();
}

}  // namespace varnix::win32
