// A transaction's progress shown on the in-memory window: its own gauge
// (progress, navy while it runs, green or red at its ending) and the three
// buttons, off while it runs, as the real windows show them. The tests use
// it; the three transactions on such a window, each on its own gauge, are
// below.
#pragma once

#include <string>
#include <string_view>

#include "form/memory_form.h"
#include "transfer/transactions.h"

namespace varnix {

class FormGauge : public TransferProgress {
 public:
  FormGauge(MemoryForm& form, std::string_view gauge) : form_(form), gauge_(gauge) {}
  void Started() override;
  void Advanced(int percent) override;
  void Ended(const TransferResult& result) override;
  void Idle() override;

 private:
  void EnableButtons(bool enabled);
  MemoryForm& form_;
  std::string gauge_;
};

// The gauge of each transaction: "GaugeRead", "GaugeWrite", "GaugeVerify".
inline constexpr std::string_view kReadGauge = "GaugeRead";
inline constexpr std::string_view kWriteGauge = "GaugeWrite";
inline constexpr std::string_view kVerifyGauge = "GaugeVerify";

// The transactions on form, shown on its own gauge and buttons.
TransferResult ReadTransaction(MemoryForm& form, Link& link);
TransferResult WriteTransaction(MemoryForm& form, Link& link);
TransferResult VerifyTransaction(MemoryForm& form, Link& link);

// The wake-up shown on the named gauge of form.
void WakeDevice(Link& link, MemoryForm& form, std::string_view gauge);

}  // namespace varnix
