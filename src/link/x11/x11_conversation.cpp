#include "link/x11/x11_conversation.h"

#include "link/x11/x11_names.h"

namespace varnix::x11 {

Conversation::Asked Conversation::Take() {
  Display* display = connection_.display;
  if (window_ == None) {
    XSetWindowAttributes attributes{};
    window_ = XCreateWindow(display, DefaultRootWindow(display), -1, -1, 1, 1, 0, CopyFromParent, InputOnly,
                            CopyFromParent, 0, &attributes);
    atom_ = XInternAtom(display, kConversationSelection, False);
  }
  // Asked and taken under a grab of the server, so that no other client's
  // request comes in between: setting a selection takes it from its owner,
  // and two programs that both asked before either took it would both go
  // on. Under the grab the second one to ask finds the first owning it. A
  // program that dies holding the grab loses it with its connection.
  XGrabServer(display);
  const Window owner = XGetSelectionOwner(display, atom_);
  const bool free = owner == None || owner == window_;
  if (free) XSetSelectionOwner(display, atom_, window_, CurrentTime);
  XUngrabServer(display);
  if (connection_.CheckLost()) return Asked::kLost;
  if (!free) {
    XFlush(display);  // the grab given back at once
    return Asked::kRefused;
  }
  if (XGetSelectionOwner(display, atom_) == window_) return Asked::kTaken;
  return connection_.CheckLost() ? Asked::kLost : Asked::kRefused;
}

void Conversation::GiveBack() {
  held_ = false;
  Display* display = connection_.display;
  if (connection_.CheckLost() || window_ == None) return;
  if (XGetSelectionOwner(display, atom_) == window_) XSetSelectionOwner(display, atom_, None, CurrentTime);
  XSync(display, False);  // given back once this returns: another program may take it at once
}

}  // namespace varnix::x11
