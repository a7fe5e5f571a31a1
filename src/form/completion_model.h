// The typing completion of an editable drop-down list, apart from any
// toolkit: what the field shows, which part of it is highlighted and which
// entry is selected after each edit. Both windows run every key that edits a
// list's field through it, so the rule lives here once:
//
// - Typing at the end of the field completes: while some entry begins with
//   the text typed so far (letter case ignored), the first such entry is
//   selected and the field shows the typed text, in the letters as typed,
//   followed by the rest of that entry, highlighted, so that the next key
//   replaces it. Once no entry does, the field holds just the typed text and
//   nothing is selected.
// - Any other edit (Backspace or Delete, over the highlighted completion or
//   not, typing with text after the caret, a cut or an undo) completes
//   nothing: the field keeps exactly the text that is left, and the selection
//   is the entry that the field then reads (the first one, letter case
//   ignored), or none. So Backspace over a completion removes just that
//   completion, and the list has no selection until the field names an entry.
// - An empty field selects nothing.
// - A pick (the drop-down, the arrow keys) selects the entry and shows its
//   text.
//
// So the field never shows one entry while another (or none) is selected,
// and what a Write sends is what the field shows. Texts are UTF-16, as both
// toolkits hold them; positions count UTF-16 units. Letter case is folded for
// the letters A to Z, which is all that the entries are written in.
#pragma once

#include <string>
#include <string_view>

namespace varnix {

// The entries of one list, as the list holds them at the moment.
class CompletionEntries {
 public:
  virtual ~CompletionEntries() = default;
  virtual int EntryCount() const = 0;
  virtual std::u16string EntryText(int index) const = 0;
};

// A list's field: its text, the highlighted part [highlight_start,
// highlight_start + highlight_length) with the caret at its end (the caret
// alone when the length is 0), and the selected entry (-1 for none).
struct CompletionField {
  std::u16string text;
  int highlight_start = 0;
  int highlight_length = 0;
  int selected = -1;

  int caret() const { return highlight_start + highlight_length; }
  friend bool operator==(const CompletionField&, const CompletionField&) = default;
};

// The first entry that begins with prefix, letter case ignored; -1 if none
// (also for an empty prefix).
int FirstEntryStartingWith(const CompletionEntries& entries, std::u16string_view prefix);
// The first entry whose whole text is text, letter case ignored; -1 if none.
int FirstEntryReading(const CompletionEntries& entries, std::u16string_view text);

// The edits, each from the field as it stands. Positions out of range are
// brought into it.
//
// Typed text (one character, or several at once) replaces the highlighted
// part. Both windows send it one character per key; a paste, a cut or an
// undo comes as EditedTo.
CompletionField TypeText(const CompletionField& field, std::u16string_view typed, const CompletionEntries& entries);
// Backspace: removes the highlighted part, else the character before the
// caret; with nothing to remove, the field stays as it is.
CompletionField Backspace(const CompletionField& field, const CompletionEntries& entries);
// Delete: removes the highlighted part, else the character after the caret;
// with nothing to remove, the field stays as it is.
CompletionField DeleteForward(const CompletionField& field, const CompletionEntries& entries);
// Any other edit that left text in the field with the caret at caret (a cut,
// an undo, a word deleted): completes nothing.
CompletionField EditedTo(std::u16string_view text, int caret, const CompletionEntries& entries);
// A pick from the drop-down or by the arrow keys; an index out of range
// selects nothing and empties the field.
CompletionField Pick(int index, const CompletionEntries& entries);

}  // namespace varnix
