// A pump with nothing to pump: for a backend that waits for its own events
// (a real display), where the link's pump has no work of its own.
#pragma once

#include "link/lock_keys.h"

namespace varnix::test {

class NoPump : public EventPump {
 public:
  void Pump() override {}
};

}  // namespace varnix::test
