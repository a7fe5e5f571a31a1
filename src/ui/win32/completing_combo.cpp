#include "ui/win32/completing_combo.h"

#include <vector>

namespace varnix::win32 {
namespace {

// The field's window property that holds its Completion.
constexpr const wchar_t* kProperty = L"VarnixCompletion";

struct Completion {
  HWND combo;
  std::function<void()> on_change;
  WNDPROC field_proc;  // the edit control's own procedure
};

std::wstring TextOf(HWND hwnd) {
  const int n = GetWindowTextLengthW(hwnd);
  std::vector<wchar_t> buffer(static_cast<std::size_t>(n) + 1, L'\0');
  GetWindowTextW(hwnd, buffer.data(), n + 1);
  return std::wstring(buffer.data());
}

std::wstring EntryText(HWND combo, int index) {
  const LRESULT n = SendMessageW(combo, CB_GETLBTEXTLEN, static_cast<WPARAM>(index), 0);
  if (n == CB_ERR) return {};
  std::vector<wchar_t> buffer(static_cast<std::size_t>(n) + 1, L'\0');
  SendMessageW(combo, CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(buffer.data()));
  return std::wstring(buffer.data());
}

// Applies the rule to what the user has typed and raises the change event.
void Complete(Completion& c, HWND edit, const std::wstring& typed) {
  const int match = FirstEntryWithPrefix(c.combo, typed);
  const DWORD typed_length = static_cast<DWORD>(typed.size());
  if (match >= 0) {
    // Selecting the entry shows its text; the untyped rest stays selected.
    SendMessageW(c.combo, CB_SETCURSEL, static_cast<WPARAM>(match), 0);
    SendMessageW(edit, EM_SETSEL, typed_length, -1);
  } else {
    SendMessageW(c.combo, CB_SETCURSEL, static_cast<WPARAM>(-1), 0);
    SetWindowTextW(edit, typed.c_str());
    SendMessageW(edit, EM_SETSEL, typed_length, typed_length);
  }
  if (c.on_change) c.on_change();
}

LRESULT CALLBACK FieldProc(HWND edit, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* completion = static_cast<Completion*>(GetPropW(edit, kProperty));
  if (!completion) return DefWindowProcW(edit, message, wparam, lparam);
  Completion& c = *completion;
  auto CallField = [&c](HWND hwnd, UINT m, WPARAM w, LPARAM l) {
    return CallWindowProcW(c.field_proc, hwnd, m, w, l);
  };
  switch (message) {
    case WM_NCDESTROY: {
      const WNDPROC field_proc = c.field_proc;
      SetWindowLongPtrW(edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(field_proc));
      RemovePropW(edit, kProperty);
      delete &c;
      return CallWindowProcW(field_proc, edit, message, wparam, lparam);
    }
    case WM_CHAR: {
      const wchar_t ch = static_cast<wchar_t>(wparam);
      if (ch >= 0x20 || ch == L'\b') {
        const std::wstring text = TextOf(edit);
        DWORD start = 0, end = 0;
        SendMessageW(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
        start = std::min<DWORD>(start, static_cast<DWORD>(text.size()));
        // What is typed so far is the text before the caret (or before the
        // selection, which is the completion or text the key replaces).
        std::wstring typed = text.substr(0, start);
        if (ch != L'\b') {
          typed += ch;
        } else if (!typed.empty()) {
          typed.pop_back();
        }
        Complete(c, edit, typed);
        return 0;
      }
      break;  // control characters (paste, cut, undo ...): the edit acts, then the rule
    }
    case WM_KEYDOWN:
      // Only Delete edits; the arrow keys move the list's selection, which
      // the list reports itself.
      if (wparam != VK_DELETE) return CallField(edit, message, wparam, lparam);
      break;
    case WM_PASTE:
    case WM_CUT:
    case WM_CLEAR:
    case WM_UNDO:
    case EM_UNDO:
      break;
    default:
      return CallField(edit, message, wparam, lparam);
  }
  // An edit of the field's own (Delete, paste, cut, undo): apply the rule to
  // its result, as if that text had been typed.
  const std::wstring before = TextOf(edit);
  const LRESULT result = CallField(edit, message, wparam, lparam);
  const std::wstring after = TextOf(edit);
  if (after != before) Complete(c, edit, after);
  return result;
}

}  // namespace

int FirstEntryWithPrefix(HWND combo, const std::wstring& typed) {
  const LRESULT count = SendMessageW(combo, CB_GETCOUNT, 0, 0);
  for (int i = 0; i < count; ++i) {
    const std::wstring entry = EntryText(combo, i);
    if (entry.size() < typed.size()) continue;
    if (typed.empty() ||
        CompareStringOrdinal(entry.data(), static_cast<int>(typed.size()), typed.data(),
                             static_cast<int>(typed.size()), TRUE) == CSTR_EQUAL)
      return i;
  }
  return -1;
}

void MakeCompleting(HWND combo, std::function<void()> on_change) {
  COMBOBOXINFO info{};
  info.cbSize = sizeof info;
  if (!GetComboBoxInfo(combo, &info) || !info.hwndItem) return;
  auto* c = new Completion{combo, std::move(on_change), nullptr};
  if (!SetPropW(info.hwndItem, kProperty, c)) {
    delete c;
    return;
  }
  c->field_proc = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(info.hwndItem, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(FieldProc)));
}

}  // namespace varnix::win32
