/*
 * Maps a transfer's ending to a short phrase, adding the place of a difference or of a list
 * without a choice when the result carries one.
 */
#include "form/ending_words.h"

namespace varnix {

std::string EndingWords(const TransferResult& result) {
  switch (result.ending) {
    case TransferEnding::Done: return "done";
    case TransferEnding::NotConnected: return "not connected";
    case TransferEnding::NotResponding: return "not responding";
    case TransferEnding::Differs:
      // The place is optional, so it is tested before it is dereferenced.
      return result.difference ? "differs at " + PlaceName(result.difference->place) : "differs";
    case TransferEnding::Incomplete:
      return result.without_choice ? "refused: " + PlaceName(*result.without_choice) + " has no choice"
                                   : "refused: a list has no choice";
    case TransferEnding::Busy: return "another transfer is running";
    case TransferEnding::Disturbed: return "disturbed";
    case TransferEnding::Stopped: return "stopped";
    case TransferEnding::SelectionLost: return "incomplete: a list lost its choice";
    case TransferEnding::DisplayLost: return "display lost";
    case TransferEnding::DeviceLost: return "device lost";
    case TransferEnding::DeviceError: return "device error";
  }
  // Reached only by a value that no case names; without a default, compilers can warn about an
  // ending left out.
  return "failed";
}

}  // namespace varnix
