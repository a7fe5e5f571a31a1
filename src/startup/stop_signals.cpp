#include "startup/stop_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>

namespace varnix {
namespace {

StopRequest g_stop;
volatile sig_atomic_t g_signal = 0;
int g_pipe[2] = {-1, -1};

void OnStopSignal(int signal) {
  const int saved = errno;  // the handler may interrupt code that reads errno next
  g_signal = signal;
  g_stop.Request();
  if (g_pipe[1] >= 0) {
    const char byte = 's';
    // The pipe is non-blocking: a full pipe already tells the loop.
    [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &byte, 1);
  }
  errno = saved;
}

}  // namespace

StopRequest& ProgramStopRequest() { return g_stop; }

int InstallStopSignals() {
  static bool installed = false;
  if (installed) return g_pipe[0];
  installed = true;
  if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) g_pipe[0] = g_pipe[1] = -1;
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;  // the toolkit's and Xlib's calls go on as if nothing came
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal, &action, nullptr);
  return g_pipe[0];
}

int StopSignalNumber() { return g_signal; }

}  // namespace varnix
