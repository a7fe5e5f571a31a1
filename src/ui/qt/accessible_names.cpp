#include "ui/qt/accessible_names.h"

#include <QAbstractButton>
#include <QLabel>

#include "form/form_layout.h"

namespace varnix::qt {

namespace {

struct GaugeOfButton {
  std::string_view gauge, button;
};
constexpr GaugeOfButton kGauges[] = {
    {"GaugeRead", "ButtonRead"}, {"GaugeWrite", "ButtonWrite"}, {"GaugeVerify", "ButtonVerify"}};

}  // namespace

void NameControlsForScreenReaders(const std::function<QWidget*(std::string_view)>& control) {
  // A QLabel holds one buddy, so a later list naming the same label takes it over.
  for (const varnix::ControlLayout& list : varnix::MainFormLayout().controls)
    for (std::string_view label : varnix::LabelsBeside(list.name))
      if (auto* l = qobject_cast<QLabel*>(control(label))) l->setBuddy(control(list.name));
  // The name is built from the button's text once, so a later caption change needs another call.
  for (const GaugeOfButton& g : kGauges)
    if (const auto* button = qobject_cast<const QAbstractButton*>(control(g.button)))
      if (QWidget* gauge = control(g.gauge)) gauge->setAccessibleName(button->text() + QStringLiteral(" progress"));
  if (QWidget* log = control("Memo1")) log->setAccessibleName(QStringLiteral("Transfer log"));
}

}  // namespace varnix::qt
