// The Read, Write and Verify transactions that the three buttons run, each
// from start to end, on the window's controls and its own gauge.
#pragma once

#include "config/form_view.h"
#include "link/led_link.h"

namespace varnix {

void ReadTransaction(FormView& form, Link& link);
void WriteTransaction(FormView& form, Link& link);
void VerifyTransaction(FormView& form, Link& link);

// Ends a Verify at its first mismatch.
void VerifyFailed(FormView& form, Link& link);

}  // namespace varnix
