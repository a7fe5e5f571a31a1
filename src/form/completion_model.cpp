/*
 * Computes the next state of a list's field from its present state and one edit, as plain
 * functions that keep nothing between calls. TypeText, Backspace and DeleteForward each work out
 * the range to remove and hand it to Replace, which either completes from the first matching entry
 * or falls back to EditedTo. The caller has to store the returned field and pass it in with the
 * next edit.
 */
#include "form/completion_model.h"

#include <algorithm>

namespace varnix {
namespace {

char16_t Fold(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

bool StartsWithFolded(std::u16string_view text, std::u16string_view prefix) {
  // Has to come first: std::equal reads as many units of text as prefix has.
  if (prefix.size() > text.size()) return false;
  return std::equal(prefix.begin(), prefix.end(), text.begin(),
                    [](char16_t a, char16_t b) { return Fold(a) == Fold(b); });
}

int Clamp(int position, const std::u16string& text) {
  return std::clamp(position, 0, static_cast<int>(text.size()));
}

// The highlighted range of field, brought inside its text.
std::pair<int, int> Highlight(const CompletionField& field) {
  const int start = Clamp(field.highlight_start, field.text);
  // The end is taken from the unclamped start, so a start of -2 with length 5 gives [0, 3), not
  // [0, 5).
  const int end = Clamp(field.highlight_start + std::max(field.highlight_length, 0), field.text);
  return {start, std::max(start, end)};
}

// Replaces [start, end) of field's text with inserted and applies the rule:
// an insertion that leaves the caret at the end completes, anything else
// selects the entry that the field reads.
CompletionField Replace(const CompletionField& field, int start, int end, std::u16string_view inserted,
                        const CompletionEntries& entries) {
  std::u16string text = field.text;
  text.replace(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start), inserted);
  const int caret = start + static_cast<int>(inserted.size());
  // A deletion inserts nothing and leaves here even at the end of the text; otherwise Backspace
  // would bring back the completion it had just removed.
  if (inserted.empty() || caret != static_cast<int>(text.size())) return EditedTo(text, caret, entries);

  CompletionField out{text, caret, 0, FirstEntryStartingWith(entries, text)};
  if (out.selected >= 0) {
    const std::u16string entry = entries.EntryText(out.selected);
    // Folding keeps lengths, so the rest of the entry begins at text.size(): "sp" with the entry
    // "Space" shows "space", with "ace" highlighted from 2 for 3 units.
    out.text += entry.substr(text.size());
    out.highlight_length = static_cast<int>(entry.size() - text.size());
  }
  return out;
}

}  // namespace

int FirstEntryStartingWith(const CompletionEntries& entries, std::u16string_view prefix) {
  if (prefix.empty()) return -1;
  const int count = entries.EntryCount();
  for (int i = 0; i < count; ++i) {
    if (StartsWithFolded(entries.EntryText(i), prefix)) return i;
  }
  return -1;
}

int FirstEntryReading(const CompletionEntries& entries, std::u16string_view text) {
  if (text.empty()) return -1;
  const int count = entries.EntryCount();
  for (int i = 0; i < count; ++i) {
    const std::u16string entry = entries.EntryText(i);
    // Equal lengths turn the prefix test into a whole-text test.
    if (entry.size() == text.size() && StartsWithFolded(entry, text)) return i;
  }
  return -1;
}

CompletionField TypeText(const CompletionField& field, std::u16string_view typed, const CompletionEntries& entries) {
  const auto [start, end] = Highlight(field);
  // Without this, typing nothing would delete the highlighted part.
  if (typed.empty()) return field;
  return Replace(field, start, end, typed, entries);
}

CompletionField Backspace(const CompletionField& field, const CompletionEntries& entries) {
  const auto [start, end] = Highlight(field);
  if (start != end) return Replace(field, start, end, {}, entries);
  if (start == 0) return field;  // nothing to remove: nothing changes
  return Replace(field, start - 1, start, {}, entries);
}

CompletionField DeleteForward(const CompletionField& field, const CompletionEntries& entries) {
  const auto [start, end] = Highlight(field);
  if (start != end) return Replace(field, start, end, {}, entries);
  if (start == static_cast<int>(field.text.size())) return field;
  return Replace(field, start, start + 1, {}, entries);
}

CompletionField EditedTo(std::u16string_view text, int caret, const CompletionEntries& entries) {
  CompletionField out{std::u16string(text), 0, 0, FirstEntryReading(entries, text)};
  out.highlight_start = Clamp(caret, out.text);
  return out;
}

CompletionField Pick(int index, const CompletionEntries& entries) {
  if (index < 0 || index >= entries.EntryCount()) return {};
  CompletionField out{entries.EntryText(index), 0, 0, index};
  // The caret goes to the end with no highlight, so the next typed character is appended to the
  // picked text.
  out.highlight_start = static_cast<int>(out.text.size());
  return out;
}

}  // namespace varnix
