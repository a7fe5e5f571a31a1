#include "form/form_gauge.h"

#include "transfer/framing.h"

namespace varnix {

void MemoryGaugeDisplay::SetProgress(int percent) { form_.SetProgress(gauge_, percent); }

void MemoryGaugeDisplay::SetColour(Rgb colour) { form_.SetForeColor(gauge_, colour); }

void MemoryGaugeDisplay::SetButtonsEnabled(bool enabled) {
  for (const TransactionControls& t : kTransactionControls) form_.SetEnabled(t.button, enabled);
}

TransferResult ReadOnGauge(MemoryForm& form, Link& link) {
  FormGauge gauge(form, kReadGauge);
  return ReadTransaction(form, link, gauge);
}

TransferResult WriteOnGauge(MemoryForm& form, Link& link) {
  FormGauge gauge(form, kWriteGauge);
  return WriteTransaction(form, link, gauge);
}

TransferResult VerifyOnGauge(MemoryForm& form, Link& link) {
  FormGauge gauge(form, kVerifyGauge);
  return VerifyTransaction(form, link, gauge);
}

void WakeOnGauge(Link& link, MemoryForm& form, std::string_view gauge) {
  FormGauge shown(form, gauge);
  WakeDevice(link, shown);
}

}  // namespace varnix
