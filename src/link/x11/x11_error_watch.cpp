#include "link/x11/x11_error_watch.h"

#include <cstdlib>
#include <mutex>
#include <vector>

namespace varnix::x11 {
namespace {

// ---------------------------------------------------------------------------
// Lost connections. Xlib reports a broken connection through a process-wide
// handler whose default prints a message and exits, and then through a
// per-display exit handler whose default exits too. The backend must survive
// a lost display (a failed state read yields all zeros), so for its own
// connections both handlers return after marking the connection lost; Xlib
// then fails every later call on it without touching the socket. Connections
// of other code keep the handler that was installed before.

std::mutex g_watch_mutex;
struct WatchedDisplay {
  Display* display;
  bool* lost;
};
std::vector<WatchedDisplay> g_watched;
XIOErrorHandler g_previous_io_handler = nullptr;
XErrorHandler g_previous_error_handler = nullptr;
bool g_handlers_installed = false;

bool IsWatched(Display* display) {
  for (const WatchedDisplay& w : g_watched) {
    if (w.display == display) return true;
  }
  return false;
}

int OnIoError(Display* display) {
  XIOErrorHandler previous = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_watch_mutex);
    for (const WatchedDisplay& w : g_watched) {
      if (w.display == display) {
        *w.lost = true;
        return 0;
      }
    }
    previous = g_previous_io_handler;
  }
  if (previous != nullptr) return previous(display);
  std::_Exit(1);  // what Xlib itself would do
}

// A protocol error (BadValue and the like) on a backend request shows in
// that call's result; the default handler would print and exit.
int OnProtocolError(Display* display, XErrorEvent* event) {
  XErrorHandler previous = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_watch_mutex);
    if (IsWatched(display)) return 0;
    previous = g_previous_error_handler;
  }
  return previous != nullptr ? previous(display, event) : 0;
}

void OnIoErrorExit(Display*, void*) {}  // returning keeps the process alive

}  // namespace

void Watch(Display* display, bool* lost) {
  std::lock_guard<std::mutex> lock(g_watch_mutex);
  if (!g_handlers_installed) {
    g_previous_io_handler = XSetIOErrorHandler(OnIoError);
    g_previous_error_handler = XSetErrorHandler(OnProtocolError);
    g_handlers_installed = true;
  }
  g_watched.push_back({display, lost});
  XSetIOErrorExitHandler(display, OnIoErrorExit, nullptr);
}

void Unwatch(Display* display, bool* lost) {
  std::lock_guard<std::mutex> lock(g_watch_mutex);
  std::erase_if(g_watched, [&](const WatchedDisplay& w) { return w.display == display && w.lost == lost; });
}

}  // namespace varnix::x11
