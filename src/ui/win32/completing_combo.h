// Typing completion for an editable drop-down list (CBS_DROPDOWN): while some
// entry begins with the text typed so far (letter case ignored), the first
// such entry becomes the selected entry and the field shows it (the typed
// part in the entry's letter case), the part not typed selected, so that the
// next key replaces it; once none does, the field
// holds just the typed text and the list has no selected entry. Backspace
// takes back one typed character. Every edit by the user (a key, paste, cut,
// undo) then calls on_change: that is the list's change event.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

namespace varnix::win32 {

// Subclasses the list's edit field; the state is freed with the field.
void MakeCompleting(HWND combo, std::function<void()> on_change);

// The completion rule on its own: the first of entries that begins with typed,
// letter case ignored, or -1.
int FirstEntryWithPrefix(HWND combo, const std::wstring& typed);

}  // namespace varnix::win32
