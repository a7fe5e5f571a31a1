#include "form/close_hold.h"

namespace varnix {

bool CloseHold::Hold() {
  if (depth_ == 0) return false;
  held_ = true;
  return true;
}

bool CloseHold::Run(const std::function<void()>& body) {
  struct Depth {
    int& depth;
    explicit Depth(int& d) : depth(d) { ++depth; }
    ~Depth() { --depth; }
  };
  {
    Depth running(depth_);
    body();
  }
  if (depth_ > 0 || !held_) return false;
  held_ = false;
  return true;
}

}  // namespace varnix
