// A transaction's progress shown on the in-memory window by the rule every
// window follows (form/gauge_progress.h): its own gauge (progress, navy while
// it runs, green or red at its ending) and the three buttons, off while it
// runs. The tests use it; the three transactions on such a window, each on
// its own gauge, are below.
#pragma once

#include <string>
#include <string_view>

#include "form/gauge_progress.h"
#include "form/memory_form.h"
#include "transfer/transactions.h"

namespace varnix {

// The named gauge and the three buttons of a window kept in memory.
class MemoryGaugeDisplay : public GaugeDisplay, public TransactionButtons {
 public:
  MemoryGaugeDisplay(MemoryForm& form, std::string_view gauge) : form_(form), gauge_(gauge) {}
  void SetProgress(int percent) override;
  void SetColour(Rgb colour) override;
  void SetButtonsEnabled(bool enabled) override;

 private:
  MemoryForm& form_;
  std::string gauge_;
};

class FormGauge : private MemoryGaugeDisplay, public GaugeProgress {
 public:
  FormGauge(MemoryForm& form, std::string_view gauge) : MemoryGaugeDisplay(form, gauge), GaugeProgress(*this, *this) {}
};

// The gauge of each transaction: "GaugeRead", "GaugeWrite", "GaugeVerify".
inline constexpr std::string_view kReadGauge = kTransactionControls[0].gauge;
inline constexpr std::string_view kWriteGauge = kTransactionControls[1].gauge;
inline constexpr std::string_view kVerifyGauge = kTransactionControls[2].gauge;

// The transactions on form, each shown on its own gauge and the buttons.
TransferResult ReadOnGauge(MemoryForm& form, Link& link);
TransferResult WriteOnGauge(MemoryForm& form, Link& link);
TransferResult VerifyOnGauge(MemoryForm& form, Link& link);

// The wake-up shown on the named gauge of form.
void WakeOnGauge(Link& link, MemoryForm& form, std::string_view gauge);

}  // namespace varnix
