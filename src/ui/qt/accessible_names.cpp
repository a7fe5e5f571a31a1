#include "ui/qt/accessible_names.h"

#include <QAbstractButton>
#include <QLabel>

#include "ui/form_layout.h"

namespace {

struct GaugeOfButton {
  std::string_view gauge, button;
};
constexpr GaugeOfButton kGauges[] = {
    {"GaugeRead", "ButtonRead"}, {"GaugeWrite", "ButtonWrite"}, {"GaugeVerify", "ButtonVerify"}};

// A label on the list's row of the same group: its top within the list's height.
bool BesideOnItsRow(const varnix::ControlLayout& label, const varnix::ControlLayout& list) {
  return label.kind == varnix::ControlKind::Label && label.parent == list.parent && label.top >= list.top &&
         label.top < list.top + list.height;
}

}  // namespace

void NameControlsForScreenReaders(const std::function<QWidget*(std::string_view)>& control) {
  const auto& controls = varnix::MainFormLayout().controls;
  for (const varnix::ControlLayout& list : controls) {
    if (list.kind != varnix::ControlKind::ComboBox) continue;
    for (const varnix::ControlLayout& label : controls)
      if (BesideOnItsRow(label, list))
        if (auto* l = qobject_cast<QLabel*>(control(label.name))) l->setBuddy(control(list.name));
  }
  for (const GaugeOfButton& g : kGauges)
    if (const auto* button = qobject_cast<const QAbstractButton*>(control(g.button)))
      if (QWidget* gauge = control(g.gauge)) gauge->setAccessibleName(button->text() + QStringLiteral(" progress"));
  if (QWidget* log = control("Memo1")) log->setAccessibleName(QStringLiteral("Transfer log"));
}
