#include "form/gauge_progress.h"

#include "form/ending_words.h"

namespace varnix {

GaugeEndingText GaugeEndingOf(const TransferResult& result) {
  return {EndingWords(result), result.line, !result.ok()};
}

void GaugeProgress::Started() {
  buttons_.SetButtonsEnabled(false);
  gauge_.ClearEnding();
  gauge_.SetProgress(0);
  gauge_.SetColour(kNavy);
}

void GaugeProgress::Advanced(int percent) { gauge_.SetProgress(percent); }

void GaugeProgress::Ended(const TransferResult& result) {
  gauge_.SetProgress(result.progress);
  gauge_.SetColour(result.ok() ? kGreen : kRed);
  gauge_.ShowEnding(GaugeEndingOf(result));
}

void GaugeProgress::Idle() { buttons_.SetButtonsEnabled(true); }

}  // namespace varnix
