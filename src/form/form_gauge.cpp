#include "form/form_gauge.h"

#include "transfer/framing.h"

namespace varnix {

void FormGauge::EnableButtons(bool enabled) {
  for (std::string_view button : {"ButtonRead", "ButtonWrite", "ButtonVerify"}) form_.SetEnabled(button, enabled);
}

void FormGauge::Started() {
  EnableButtons(false);
  form_.SetProgress(gauge_, 0);
  form_.SetForeColor(gauge_, kNavy);
}

void FormGauge::Advanced(int percent) { form_.SetProgress(gauge_, percent); }

void FormGauge::Ended(const TransferResult& result) {
  form_.SetProgress(gauge_, result.progress);
  form_.SetForeColor(gauge_, result.ok() ? kGreen : kRed);
}

void FormGauge::Idle() { EnableButtons(true); }

TransferResult ReadTransaction(MemoryForm& form, Link& link) {
  FormGauge gauge(form, kReadGauge);
  return ReadTransaction(form, link, gauge);
}

TransferResult WriteTransaction(MemoryForm& form, Link& link) {
  FormGauge gauge(form, kWriteGauge);
  return WriteTransaction(form, link, gauge);
}

TransferResult VerifyTransaction(MemoryForm& form, Link& link) {
  FormGauge gauge(form, kVerifyGauge);
  return VerifyTransaction(form, link, gauge);
}

void WakeDevice(Link& link, MemoryForm& form, std::string_view gauge) {
  FormGauge shown(form, gauge);
  WakeDevice(link, shown);
}

}  // namespace varnix
