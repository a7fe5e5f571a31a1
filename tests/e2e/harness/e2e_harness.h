// What the end-to-end tests and the transfer benchmark need to use the real
// program as a person would, on an X server of their own: a private Xvfb,
// child processes (the program, the emulator) with their CPU and memory, and
// a driver that clicks and types through XTest and looks at the screen's
// pixels, the clipboard and the lock indicators.
//
// Nothing here binds a key to a modifier or changes the server's keymap: the
// program and the emulator do what they need themselves.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "form/gauge_progress.h"  // Rgb and the gauge colours
#include "xvfb_server.h"

namespace varnix::e2e {

using Clock = std::chrono::steady_clock;

// Milliseconds between two time points, as a double.
double MsBetween(Clock::time_point from, Clock::time_point to);

// A child process with its output sent to a file.
class Child {
 public:
  Child() = default;
  // Starts argv[0] (a path) with the environment changed by env (an empty
  // value removes the variable). Output and errors go to log_path.
  static std::optional<Child> Start(const std::vector<std::string>& argv,
                                    const std::map<std::string, std::string>& env,
                                    const std::string& log_path, std::string& error);
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // Ends the process (SIGTERM, then SIGKILL after a second) if still running.
  ~Child();

  pid_t pid() const { return pid_; }
  bool running();
  // Waits for the end for at most timeout; the exit status (or 128 + signal).
  std::optional<int> Wait(std::chrono::milliseconds timeout);
  // SIGTERM, then SIGKILL if it has not ended within grace; the status.
  int Stop(std::chrono::milliseconds grace = std::chrono::milliseconds(2000));
  // Peak resident memory in kB as the kernel reports it at the end (wait4),
  // or 0 while it runs.
  long max_rss_kb() const { return max_rss_kb_; }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
  long max_rss_kb_ = 0;
};

// CPU time used so far by every thread of a process, in seconds (0 when it is
// gone), with nanosecond resolution from the scheduler's statistics.
double ProcessCpuSeconds(pid_t pid);
// Peak resident memory of a running process in kB (VmHWM), 0 when unknown.
long ProcessPeakRssKb(pid_t pid);

// A private Xvfb with -noreset on a display number of its own choosing.
class XServer {
 public:
  // Starts it (24-bit colour, 1024x768) and waits until it takes
  // connections; extra_args are added, e.g. {"-extension", "XTEST"}.
  static std::optional<XServer> Start(std::string& error,
                                      const std::vector<std::string>& extra_args = {});
  const std::string& display() const { return server_.display(); }
  pid_t pid() const { return server_.pid(); }

 private:
  XServer() = default;
  x11test::XvfbServer server_;
};

struct Point {
  int x = 0, y = 0;
};

struct GaugeLook {
  std::optional<Rgb> color;  // the fill's colour, none while nothing is filled
  int progress = 0;          // the filled share of the bar, 0 to 100
  bool drawn = false;        // a white field was seen at all
};

struct Locks {
  bool num = false, caps = false, scroll = false;
  friend bool operator==(const Locks&, const Locks&) = default;
};

// A connection of the tests' own to the X server, playing the user.
class XDriver {
 public:
  explicit XDriver(const std::string& display);
  ~XDriver();
  XDriver(const XDriver&) = delete;
  XDriver& operator=(const XDriver&) = delete;
  bool ok() const { return display_ != nullptr; }

  // Waits until a mapped top-level window with this title shows, and returns
  // its top-left corner on the screen.
  std::optional<Point> WaitForWindow(const std::string& title, std::chrono::milliseconds timeout);
  // The height of the mapped top-level window with this title; 0 when none.
  int WindowHeight(const std::string& title);
  // Once count windows with this title show, moves the newest (the top one)
  // to the screen point to; false if that did not happen within timeout.
  bool MoveNewestWindow(const std::string& title, int count, Point to, std::chrono::milliseconds timeout);
  // Waits until the keyboard focus is in the mapped top-level window with
  // this title: keys sent from then on reach it, not the window before it.
  // With no window manager the toolkit moves the focus itself once it has
  // handled the new window's mapping, which on a busy machine takes a while.
  bool WaitForFocus(const std::string& title, std::chrono::milliseconds timeout);
  // Waits until a popup (a menu, a list of completions: a mapped window
  // that places itself, outside the window manager's care) shows, so that
  // keys sent from then on move through its items. None may show before.
  bool WaitForPopup(std::chrono::milliseconds timeout);
  // Asks the window to close, as its close box does.
  void CloseWindow(const std::string& title);

  // Moves the pointer to p and clicks a button (1 the left, 3 the right);
  // returns when the server has the events.
  void Click(Point p, unsigned button = 1);
  // Types text through the keyboard: printable ASCII, with Shift as needed.
  void Type(const std::string& text);
  // Presses a key by its keysym name ("Return", "BackSpace", "a"), with
  // Control held when control is set.
  void Key(const std::string& keysym_name, bool control = false);

  // The colour of one pixel of the screen.
  Rgb Pixel(Point p);
  // Whether dark text shows in the area of width x height whose top-left
  // corner is at: an enabled button's label does, a disabled one's is grey.
  bool ShowsDarkText(Point at, int width, int height);
  // Reads a gauge of the window as shown: the bar of width x height whose
  // top-left corner is at;  sampled on a row above its centred percentage.
  GaugeLook Gauge(Point at, int width, int height);

  // Leaves the clipboard with no owner, so that a copy's text is told from
  // what an earlier copy left.
  void ClearClipboard();
  // The text of the clipboard, as another program would paste it, once a
  // program owns it: waits up to timeout for an owner.
  std::optional<std::string> Clipboard(std::chrono::milliseconds timeout);
  // The whole text of the field that has the keyboard focus, as the user
  // would copy it out: select all, copy, and read the clipboard.
  std::optional<std::string> CopyFocusedText(std::chrono::milliseconds timeout);

  // The three lock indicators, found by name.
  Locks ReadLocks();
  // Whether any of the three lock keys is held down on the server.
  bool AnyLockKeyDown();

 private:
  struct Impl;
  void* display_ = nullptr;
  Impl* impl_ = nullptr;
};

}  // namespace varnix::e2e
