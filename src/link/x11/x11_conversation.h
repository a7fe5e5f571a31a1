// One conversation at a time on a display: a conversation owns an X
// selection for its length, so that a second program of ours on the same
// display (the same lock keys) is refused instead of blinking them at the
// same time. The server gives a selection to one client at a time, and
// takes it back when that client's connection goes, however it ends.
#pragma once

#include <X11/Xlib.h>

#include "link/x11/x11_connection.h"

namespace varnix::x11 {

class Conversation {
 public:
  explicit Conversation(Connection& connection) : connection_(connection) {}

  enum class Asked {
    kTaken,    // the selection is this program's now
    kRefused,  // another client holds it
    kLost,     // the connection went meanwhile
  };
  // Takes the selection unless another client holds it, asked and taken
  // under a grab of the server: of two programs that ask at once, exactly
  // one goes on. The conversation has begun once Begin is called.
  Asked Take();
  void Begin() { held_ = true; }
  // Ends the conversation and gives the selection back, so that another
  // program may take it at once.
  void GiveBack();
  // Between Begin and GiveBack.
  bool held() const { return held_; }

 private:
  Connection& connection_;
  // The window that owns the selection, made at the first conversation;
  // None before.
  Window window_ = None;
  Atom atom_ = None;
  bool held_ = false;
};

}  // namespace varnix::x11
