// The in-memory window's settings as a configuration image and back, and
// the three transactions by name: shared by the transaction tests.
#pragma once

#include "sim/emulated_adapter.h"
#include "config/key_table.h"
#include "config/port_settings.h"
#include "support/adapter_rig.h"
#include "transfer/framing.h"
#include "config/image_layout.h"
#include "form/form_gauge.h"

namespace varnix::test {

// The image a Write would send from the window as it stands.
inline Image ImageOfWindow(const MemoryForm& form) {
  Image image{};
  for (Port port : kPorts) {
    image[TypeByteAt(port)] = static_cast<std::uint8_t>(
        TypeByte(form.ItemIndex(TypeListName(port)), form.ItemIndex(PinListName(port, 5))));
    for (std::size_t i = 0; i < kCodePins.size(); ++i)
      image[CodeByteAt(port, i)] =
          static_cast<std::uint8_t>(KeyUsage(form.ItemIndex(PinListName(port, kCodePins[i]))));
  }
  return image;
}

// The user picks a type: the list's change event applies the profile.
inline void UserPicksType(MemoryForm& form, Port port, int type) {
  form.SetItemIndex(TypeListName(port), type);
  ApplyProfile(form, port);
}

inline void SetWindowTo(MemoryForm& form, const Image& image) {
  for (Port port : kPorts) {
    form.SetItemIndex(PinListName(port, 5), Pin5ChoiceOf(image[TypeByteAt(port)]));
    UserPicksType(form, port, TypeIndexOf(image[TypeByteAt(port)]));
    for (std::size_t i = 0; i < kCodePins.size(); ++i)
      form.SetItemIndex(PinListName(port, kCodePins[i]), KeyIndexOfUsage(image[CodeByteAt(port, i)]));
  }
}

enum class Kind { Read, Write, Verify };

inline void RunTransaction(Kind kind, Rig& rig) {
  switch (kind) {
    case Kind::Read: ReadOnGauge(rig.form, rig.link); break;
    case Kind::Write: WriteOnGauge(rig.form, rig.link); break;
    case Kind::Verify: VerifyOnGauge(rig.form, rig.link); break;
  }
}

inline const char* GaugeOf(Kind kind) {
  return kind == Kind::Read ? "GaugeRead" : kind == Kind::Write ? "GaugeWrite" : "GaugeVerify";
}

}  // namespace varnix::test
