// A close of the window held while a handler runs that pumps events.
//
// A transaction runs to its end inside its button's handler, and every wait
// in it handles the window's pending events, so a close request (the close
// box, Quit, a signal) can arrive in the middle of it. The window must stay
// open, its controls valid, until the handler has returned; the close is
// carried out then. Handlers may nest (a pump runs another handler): the
// close waits for the outermost.
#pragma once

#include <functional>

namespace varnix {

class CloseHold {
 public:
  // Whether a handler is running.
  bool running() const { return depth_ > 0; }

  // A close request: true when a handler is running, so that the request is
  // held (the window refuses it now); false when the window may close now.
  bool Hold();

  // Runs body as a handler. True when a close was held meanwhile and, this
  // being the outermost handler, the window is now to close; the caller
  // closes it when it has done what follows the handler.
  [[nodiscard]] bool Run(const std::function<void()>& body);

 private:
  int depth_ = 0;
  bool held_ = false;
};

}  // namespace varnix
