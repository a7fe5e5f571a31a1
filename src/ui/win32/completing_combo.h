// Typing completion for an editable drop-down list (CBS_DROPDOWN), by the one
// rule of ui/completion_model.h: typing at the end completes to the first
// entry that begins with the typed text (letter case ignored, the letters
// kept as typed, the rest highlighted so that the next key replaces it);
// Backspace, Delete and every other edit keep the text as it is and select
// the entry it reads, or none; an empty field selects nothing. So the field
// always shows what the selection will send. Every edit by the user (a key,
// paste, cut, undo) that changes the field or the selection then calls
// on_change: that is the list's change event.
#pragma once

#include <windows.h>

#include <functional>

namespace varnix::win32 {

// Subclasses the list's edit field; the state is freed with the field.
void MakeCompleting(HWND combo, std::function<void()> on_change);

// To be called when the list reports CBN_DROPDOWN. Opening the drop-down
// makes the list select the first entry that begins with the field's text
// and write it into the field, unasked and with no change event; this puts
// the field and the selection back as they were once the list has opened.
void KeepFieldOnDropDown(HWND combo);

}  // namespace varnix::win32
