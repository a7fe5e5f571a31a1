/*
 * Turns control names into window ids and back by position in the layout's list, so reordering
 * that list changes the ids.
 */
#include "ui/win32/control_ids.h"

#include "form/form_layout.h"

namespace varnix::win32 {

int ControlId(std::string_view name) {
  const auto& controls = MainFormLayout().controls;
  for (std::size_t i = 0; i < controls.size(); ++i)
    if (controls[i].name == name) return kFirstControlId + static_cast<int>(i);
  return 0;
}

std::string_view ControlName(int id) {
  const auto& controls = MainFormLayout().controls;
  const int i = id - kFirstControlId;
  // Dialog and menu ids lie below 1000: 101 gives -899, caught before the unsigned cast.
  if (i < 0 || i >= static_cast<int>(controls.size())) return {};
  return controls[static_cast<std::size_t>(i)].name;
}

}  // namespace varnix::win32
