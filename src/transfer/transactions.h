// The Read, Write and Verify transactions that the three buttons run, each
// from start to end, on the window's controls and its own gauge.
#pragma once

#include "config/form_view.h"
#include "link/led_link.h"

namespace varnix {

void ReadTransaction(FormView& form, Link& link);
void WriteTransaction(FormView& form, Link& link);
void VerifyTransaction(FormView& form, Link& link);

// Ends a Verify at its first mismatch. adapter_placing: the mismatching byte
// was not the image's last, so the adapter is placing its next pair; the
// ending lets it finish before releasing the locks (the pair is not taken).
void VerifyFailed(FormView& form, Link& link, bool adapter_placing = true);

}  // namespace varnix
