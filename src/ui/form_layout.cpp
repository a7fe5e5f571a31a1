/*
 * Hands out one shared default-constructed layout; name lookup yields null and the tab order is
 * empty.
 */
#include "ui/form_layout.h"

namespace varnix {

const FormLayout& MainFormLayout() {
  static const FormLayout layout{};
  return layout;
}

const ControlLayout* FindControl(std::string_view) { return nullptr; }

std::vector<std::string_view> TabSequence() { return {}; }

}  // namespace varnix
