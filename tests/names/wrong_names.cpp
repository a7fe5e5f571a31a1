// The typed port, pin and list names in use. As it stands this file must
// compile; with WRONG_USE set to one of the numbers below it must not, each
// being one mistake that the types are there to catch.
#include <optional>

#include "config/form_view.h"
#include "config/port_settings.h"

namespace varnix {

void Uses(FormView& form, int number_from_outside) {
  form.SetItemIndex(TypeList(2), 0);
  form.SetItemIndex(PinList(1, 9), 0);
  form.SetCaption(SignalLabel{2, 5}, "Power");
  for (Port port : kPorts)
    for (Pin pin : kListPins) form.SetEnabled(PinList(port, pin), true);
  if (const std::optional<Port> port = Port::Of(number_from_outside)) form.SetItemIndex(TypeList(*port), 0);
  if (const std::optional<Pin> pin = Pin::Of(number_from_outside)) form.SetItemIndex(PinList(1, *pin), 0);
  static_assert(*Port::Of(2) == 2 && !Port::Of(0) && !Port::Of(3));
  static_assert(*Pin::Of(9) == 9 && !Pin::Of(0) && !Pin::Of(8) && !Pin::Of(10));

#if WRONG_USE == 1
  form.SetItemIndex(PinList(3, 1), 0);  // no port 3
#elif WRONG_USE == 2
  form.SetItemIndex(PinList(1, 8), 0);  // pin 8 is ground, with no list
#elif WRONG_USE == 3
  form.SetItemIndex(PinList(1, 0), 0);
#elif WRONG_USE == 4
  form.SetItemIndex(TypeList(0), 0);
#elif WRONG_USE == 5
  form.SetCaption(SignalLabel{1, 8}, "GND");
#elif WRONG_USE == 6
  form.SetItemIndex(PinList(7, 1), 0);  // the pin and the port swapped
#elif WRONG_USE == 7
  form.SetItemIndex(PinList(1, number_from_outside), 0);  // a number not checked
#elif WRONG_USE == 8
  form.SetItemIndex(TypeList(number_from_outside), 0);
#endif
}

}  // namespace varnix
