// The Read, Write and Verify transactions that the three buttons and the
// commands run, each from start to end, on the window's lists, with their
// progress shown where the caller says and their ending returned.
#pragma once

#include <string>
#include <string_view>

#include "config/form_view.h"
#include "link/led_link.h"
#include "transfer/transfer_result.h"

namespace varnix {

// The line each ending appends to the transfer log, last. A Verify that
// found a difference ends with kLineEnd too, its gauge red instead of green.
inline constexpr std::string_view kLineEnd = "END.";
inline constexpr std::string_view kLineNotConnected = "ERROR !!! VARNIX not connected.";
inline constexpr std::string_view kLineNotResponding = "ERROR !!! VARNIX not responding.";
inline constexpr std::string_view kLineIncomplete = "ERROR !!! Configuration incomplete.";
inline constexpr std::string_view kLineBusy = "ERROR !!! Another transfer is running.";
inline constexpr std::string_view kLineDisturbed = "ERROR !!! Transfer disturbed.";
inline constexpr std::string_view kLineStopped = "ERROR !!! Transfer stopped.";

// The line of an ending by a failure of the lock keys: "ERROR !!! Display
// lost: lost the connection to display :91.", "ERROR !!! Device lost: ...",
// "ERROR !!! Device error: write to /dev/input/event3: Input/output error."
std::string FailureLine(const KeysFailure& failure);

// Each runs one transaction to its end on the window's lists (the values
// it sends, sets or compares), showing its progress on progress, and
// returns how it ended.
TransferResult ReadTransaction(FormView& form, Link& link, TransferProgress& progress);
TransferResult WriteTransaction(FormView& form, Link& link, TransferProgress& progress);
TransferResult VerifyTransaction(FormView& form, Link& link, TransferProgress& progress);

// Ends a Verify at its first mismatch: result (its progress, the bytes
// received, the difference) becomes the Differs ending, which is returned.
// adapter_placing: the mismatching byte was not the image's last, so the
// adapter is placing its next pair; the ending lets it finish before
// releasing the locks (the pair is not taken).
TransferResult VerifyFailed(Link& link, TransferProgress& progress, TransferResult result,
                            bool adapter_placing = true);

}  // namespace varnix
