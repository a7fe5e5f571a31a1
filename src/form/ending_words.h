// How a transaction ended, in words, for every front end.
//
// EndingWords: the few words that its gauge shows beside the percentage, so
// that no ending is told by its colour alone: "done", "not connected",
// "differs at Joy1 pin 3", "refused: Joy1 pin 1 has no choice", "another
// transfer is running". The Qt and the Win32 window both show them; the log
// line (TransferResult::line) goes into the gauge's tooltip.
//
// NextStep: what the user can do about it, in a sentence or two, from the
// result alone (never from the log): the windows' status line and the
// command line's second line after a failure. StatusLine: the windows'
// whole status line for an ending.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "config/form_view.h"
#include "transfer/transfer_result.h"

namespace varnix {

enum class TransferKind { Read, Write, Verify };

// "Read", "Write", "Verify".
std::string_view KindName(TransferKind kind);

std::string EndingWords(const TransferResult& result);

// What to do next; "" where there is nothing to do (done, stopped).
std::string NextStep(TransferKind kind, const TransferResult& result);

// A Verify's first difference with both sides' values, the adapter's as it
// sent it and ours as it was compared: "Joy1 pin 1 differs: the adapter has
// "a A" (0x04), the window "Up Arrow" (0x52)". ours names our side ("the
// window", "the file").
std::string DifferenceText(const FormView& form, const Difference& d, std::string_view ours);

// An entry of a list as the messages quote it ("\"Up Arrow\""; "no choice"
// for none). A pin list's entry 1 that shows entry 0's text to keep its place
// is quoted by its key's own name, so that two values never read the same.
std::string QuotedEntry(const FormView& form, ListId list, int entry);

// Entry 1 of the lists of pins 1 to 4 and 6: it reads "not used" like entry 0
// but stands for code 1, the supply. It keeps its place and can be set by a
// Read or a file, but the user cannot choose it by hand (the windows grey it).
bool IsHiddenSupplyEntry(ListId list, int entry);

// The pins whose lists hold code 1 where it stands for the supply, not for a
// key (the second "not used" of pins 1 to 4 and 6), each as one sentence.
std::vector<std::string> SupplyCodeNotes(const FormView& form);

// The window's status line after a transaction of that kind ended with
// result on form: what happened, and what to do next.
std::string StatusLine(TransferKind kind, const TransferResult& result, const FormView& form);

}  // namespace varnix
