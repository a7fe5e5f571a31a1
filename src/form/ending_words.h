// How a transaction ended, in the few words that its gauge shows beside the
// percentage, so that no ending is told by its colour alone: "done", "not
// connected", "differs at Joy1 pin 3", "refused: Joy1 pin 1 has no choice",
// "another transfer is running". The Qt and the Win32 window both show them;
// the log line (TransferResult::line) goes into the gauge's tooltip.
#pragma once

#include <string>

#include "transfer/transfer_result.h"

namespace varnix {

std::string EndingWords(const TransferResult& result);

}  // namespace varnix
