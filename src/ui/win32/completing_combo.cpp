#include "ui/win32/completing_combo.h"

#include <string>
#include <vector>

#include "form/completion_model.h"

namespace varnix::win32 {
namespace {

// The field's window property that holds its Completion.
constexpr const wchar_t* kProperty = L"VarnixCompletion";
// Posted to the field once the drop-down has opened: puts back the field as
// it stood before.
constexpr UINT kRestoreField = WM_APP + 0x40;

// wchar_t is UTF-16 on Windows, as the model's texts are.
std::u16string U16(const std::wstring& s) { return std::u16string(s.begin(), s.end()); }
std::wstring Wide(const std::u16string& s) { return std::wstring(s.begin(), s.end()); }

std::wstring TextOf(HWND hwnd) {
  const int n = GetWindowTextLengthW(hwnd);
  std::vector<wchar_t> buffer(static_cast<std::size_t>(n) + 1, L'\0');
  GetWindowTextW(hwnd, buffer.data(), n + 1);
  return std::wstring(buffer.data());
}

// The list's entries, read from the list itself.
class ComboEntries : public CompletionEntries {
 public:
  explicit ComboEntries(HWND combo) : combo_(combo) {}
  int EntryCount() const override {
    const LRESULT n = SendMessageW(combo_, CB_GETCOUNT, 0, 0);
    return n == CB_ERR ? 0 : static_cast<int>(n);
  }
  std::u16string EntryText(int index) const override {
    const LRESULT n = SendMessageW(combo_, CB_GETLBTEXTLEN, static_cast<WPARAM>(index), 0);
    if (n == CB_ERR) return {};
    std::vector<wchar_t> buffer(static_cast<std::size_t>(n) + 1, L'\0');
    SendMessageW(combo_, CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(buffer.data()));
    return U16(buffer.data());
  }

 private:
  HWND combo_;
};

struct Completion {
  HWND combo;
  HWND list;  // the drop-down's list box
  std::function<void()> on_change;
  WNDPROC field_proc;  // the edit control's own procedure
  CompletionField before_drop_down{};
};

CompletionField FieldOf(const Completion& c, HWND edit) {
  CompletionField f;
  f.text = U16(TextOf(edit));
  DWORD start = 0, end = 0;
  SendMessageW(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
  f.highlight_start = static_cast<int>(start);
  f.highlight_length = static_cast<int>(end) - static_cast<int>(start);
  const LRESULT selected = SendMessageW(c.combo, CB_GETCURSEL, 0, 0);
  f.selected = selected == CB_ERR ? -1 : static_cast<int>(selected);
  return f;
}

// Puts the model's field into the list. The text goes first: the list
// answers a change of its field by dropping its selection. The selection then
// goes to the list box alone, since CB_SETCURSEL would write the entry's
// text, in its letters, over the field.
void Show(const Completion& c, HWND edit, const CompletionField& f) {
  const std::wstring text = Wide(f.text);
  if (TextOf(edit) != text) SetWindowTextW(edit, text.c_str());
  SendMessageW(c.list, LB_SETCURSEL, static_cast<WPARAM>(f.selected), 0);
  SendMessageW(edit, EM_SETSEL, static_cast<WPARAM>(f.highlight_start),
               static_cast<LPARAM>(f.highlight_start + f.highlight_length));  // the caret at its end
}

// Shows the result of an edit and raises the change event when it changed anything.
void Apply(Completion& c, HWND edit, const CompletionField& before, const CompletionField& after) {
  Show(c, edit, after);
  if (after.text != before.text || after.selected != before.selected) {
    if (c.on_change) c.on_change();
  }
}

LRESULT CALLBACK FieldProc(HWND edit, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* completion = static_cast<Completion*>(GetPropW(edit, kProperty));
  if (!completion) return DefWindowProcW(edit, message, wparam, lparam);
  Completion& c = *completion;
  auto CallField = [&c](HWND hwnd, UINT m, WPARAM w, LPARAM l) {
    return CallWindowProcW(c.field_proc, hwnd, m, w, l);
  };
  const ComboEntries entries(c.combo);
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
      if (ch == L'\b') {
        const CompletionField before = FieldOf(c, edit);
        Apply(c, edit, before, Backspace(before, entries));
        return 0;
      }
      if (ch >= 0x20 && ch != 0x7f) {
        const CompletionField before = FieldOf(c, edit);
        Apply(c, edit, before, TypeText(before, std::u16string(1, static_cast<char16_t>(ch)), entries));
        return 0;
      }
      break;  // control characters (paste, cut, undo, a word deleted ...): the edit acts, then the model
    }
    case WM_KEYDOWN:
      // Delete is the only key that edits here (Shift+Delete is a cut); the
      // arrow keys move the list's selection, which the list reports itself.
      if (wparam == VK_DELETE && !(GetKeyState(VK_SHIFT) & 0x8000)) {
        const CompletionField before = FieldOf(c, edit);
        Apply(c, edit, before, DeleteForward(before, entries));
        return 0;
      }
      if (wparam != VK_DELETE) return CallField(edit, message, wparam, lparam);
      break;
    case kRestoreField:
      Show(c, edit, c.before_drop_down);
      return 0;
    case WM_PASTE:
    case WM_CUT:
    case WM_CLEAR:
    case WM_UNDO:
    case EM_UNDO:
      break;
    default:
      return CallField(edit, message, wparam, lparam);
  }
  // An edit of the field's own: the text it leaves is taken as it stands.
  const CompletionField before = FieldOf(c, edit);
  const LRESULT result = CallField(edit, message, wparam, lparam);
  const std::wstring after = TextOf(edit);
  if (U16(after) != before.text) {
    DWORD start = 0, end = 0;
    SendMessageW(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    Apply(c, edit, before, EditedTo(U16(after), static_cast<int>(end), entries));
  }
  return result;
}

HWND FieldOfCombo(HWND combo, HWND* list = nullptr) {
  COMBOBOXINFO info{};
  info.cbSize = sizeof info;
  if (!GetComboBoxInfo(combo, &info)) return nullptr;
  if (list) *list = info.hwndList;
  return info.hwndItem;
}

}  // namespace

void MakeCompleting(HWND combo, std::function<void()> on_change) {
  HWND list = nullptr;
  HWND field = FieldOfCombo(combo, &list);
  if (!field || !list) return;
  auto* c = new Completion{combo, list, std::move(on_change), nullptr};
  if (!SetPropW(field, kProperty, c)) {
    delete c;
    return;
  }
  c->field_proc = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(field, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(FieldProc)));
}

void KeepFieldOnDropDown(HWND combo) {
  // The notification comes before the list selects its match and writes it
  // into the field, which raises no change event: a type list would select
  // a type without its profile. The field is put back once the list is open.
  HWND field = FieldOfCombo(combo);
  auto* c = field ? static_cast<Completion*>(GetPropW(field, kProperty)) : nullptr;
  if (!c) return;
  c->before_drop_down = FieldOf(*c, field);
  PostMessageW(field, kRestoreField, 0, 0);
}

}  // namespace varnix::win32
