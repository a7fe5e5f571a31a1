// A private Xvfb for tests and benchmarks: started with -noreset (so its
// keymap survives clients coming and going) on a display number that the
// server picks itself (-displayfd), stopped when the object goes.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace varnix::x11test {

class XvfbServer {
 public:
  XvfbServer() = default;
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;
  ~XvfbServer() { Stop(); }

  // Starts the server and waits until it accepts connections. On failure
  // returns false with a reason, e.g. that Xvfb is not installed.
  bool Start(std::string& error, const std::vector<std::string>& extra_args = {});
  // Terminates the server (SIGTERM, then SIGKILL) and reaps it.
  void Stop();
  // Kills the server at once, as a crash would (for lost-display tests).
  void Kill();

  bool running() const { return pid_ > 0; }
  const std::string& display() const { return display_; }  // e.g. ":3"

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// A display name on which no server listens, for the no-display cases.
std::string UnusedDisplay();

}  // namespace varnix::x11test
