// A private Xvfb for tests and benchmarks: started with -noreset (so its
// keymap survives clients coming and going) on a display number that the
// server picks itself (-displayfd), stopped when the object goes. The server
// runs in a process group of its own, so that stopping it also ends what it
// started (xkbcomp), and it ends with the process that started it.
//
// POSIX only; nothing here needs the X headers.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace varnix::x11test {

class XvfbServer {
 public:
  struct Options {
    std::string screen = "1024x768x24";  // -screen 0 <width>x<height>x<depth>
    std::vector<std::string> extra_args;  // added last, e.g. {"-extension", "XTEST"}
    // Another X server in Xvfb's place (Xwayland): its command up to and with
    // the server's name, which a program that runs it as another user may
    // precede; the first is looked up in PATH. The screen is Xvfb's option
    // and is left out then. Empty: Xvfb.
    std::vector<std::string> command;
  };

  XvfbServer() = default;
  XvfbServer(XvfbServer&& other) noexcept;
  XvfbServer& operator=(XvfbServer&& other) noexcept;
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;
  ~XvfbServer() { Stop(); }

  // Starts the server and waits until it accepts connections. On failure
  // returns false with a reason: that Xvfb is not installed, or what the
  // server wrote before it gave up.
  bool Start(std::string& error, const Options& options);
  // The same with the default screen and extra_args added.
  bool Start(std::string& error, const std::vector<std::string>& extra_args = {});
  // Terminates the server (SIGTERM, then SIGKILL) and reaps it.
  void Stop();
  // Kills the server at once, as a crash would (for lost-display tests).
  void Kill();

  bool running() const { return pid_ > 0; }
  const std::string& display() const { return display_; }  // e.g. ":3"
  pid_t pid() const { return pid_; }                       // for its CPU time

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// A display name on which no server listens, for the no-display cases.
std::string UnusedDisplay();

}  // namespace varnix::x11test
