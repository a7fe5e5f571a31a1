// One user's desk for the end-to-end tests and the benchmark: a private Xvfb,
// the real varnixcfg on it, and varnix-emulator processes that come and go,
// with the controls found on the screen from the window's layout.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "harness/e2e_harness.h"

namespace varnix::e2e {

inline constexpr const char* kWindowTitle = "VARNIX configuration settings";

struct Ending {
  bool ended = false;   // the gauge showed green or red within the limit
  double ms = 0;        // from the click to the first sight of that colour
  GaugeLook look;       // the gauge as it was then
};

class ProgramSession {
 public:
  // dir holds the processes' output and the emulator's files; it must exist.
  ProgramSession(std::string program, std::string emulator, std::filesystem::path dir);
  ~ProgramSession();

  // Starts the X server and the program, and waits for its drawn window.
  bool Start(std::string& error) { return StartServer(error) && StartProgram(error); }
  // The same in two steps, for an emulator that is to start before the program.
  bool StartServer(std::string& error);
  bool StartProgram(std::string& error);
  // Instead of StartServer: the X server that runs at display (a real one,
  // with its own keyboards), which the session neither starts nor ends.
  bool UseServer(const std::string& display, std::string& error);
  // The display that the program and the driver are on.
  const std::string& display() const { return display_; }
  // Starts an emulator with these options (besides --display and --log) and
  // waits until it follows the locks. Stops the one before, if any.
  bool StartEmulator(const std::vector<std::string>& options, std::string& error);
  void StopEmulator();
  // The log of the emulator started last.
  std::string EmulatorLog() const;
  // The program's and the emulators' output so far, for a failure report.
  std::string Output() const;

  // More of the program's environment, and its arguments, set before
  // StartProgram. The X11 backend by default: where this process may open
  // the machine's keyboards (as root on a desktop), the program would
  // otherwise take the device backend on them.
  std::map<std::string, std::string> program_env;
  std::vector<std::string> program_args{"--backend", "x11"};

  XServer& server() { return *server_; }  // after StartServer only
  XDriver& driver() { return *driver_; }
  Child& program() { return program_; }
  Child& emulator() { return emulator_; }

  // Where a control of the window is on the screen (its top-left corner and
  // its centre).
  Point ControlOrigin(const std::string& name) const;
  // The same for the window of a second instance of the program at origin.
  Point ControlCentreAt(Point origin, const std::string& name) const;
  // The first window's top-left corner.
  Point origin() const { return origin_; }
  // A second instance of the program on the same display, its window moved
  // to the screen point at (beside the first, so that both can be clicked).
  bool StartSecondProgram(Child& child, Point at, std::string& error);
  Point ControlCentre(const std::string& name) const;
  void Click(const std::string& control);
  GaugeLook Gauge(const std::string& gauge);
  // A gauge of the window whose top-left corner is at origin (a second
  // instance's).
  GaugeLook GaugeAt(Point origin, const std::string& gauge);
  // Clicks the button and waits for its gauge's final colour: first the
  // reset to navy or empty, then green or red.
  Ending RunTransaction(const std::string& button, const std::string& gauge,
                        std::chrono::milliseconds limit);
  // Waits until the window takes the next click: its three buttons shown
  // enabled, which after a green ending happens only once the ending's wait
  // is over, and after any ending once the locks are off.
  bool WaitUntilIdle(std::chrono::milliseconds limit) { return WaitForButtons(true, limit); }
  // Waits until a transaction has begun: its buttons shown disabled, which
  // happens once the program holds the lock keys.
  bool WaitUntilBusy(std::chrono::milliseconds limit) { return WaitForButtons(false, limit); }
  // Waits for the gauge's final colour, the click made at t0.
  Ending WaitForEnding(const std::string& gauge, Clock::time_point t0,
                       std::chrono::milliseconds limit);
  // The same for the window whose top-left corner is at origin.
  Ending WaitForEndingAt(Point origin, const std::string& gauge, Clock::time_point t0,
                         std::chrono::milliseconds limit);
  // The text in a list's field, as the user would copy it out: click into
  // the field, select all, copy, and read the clipboard. Enabled lists only.
  std::optional<std::string> ListText(const std::string& list);
  // Picks a list's entry by typing into its field, as a user may.
  void TypeInto(const std::string& list, const std::string& text);

 private:
  bool WaitForButtons(bool enabled, std::chrono::milliseconds limit);

  std::string program_path_, emulator_path_;
  std::filesystem::path dir_;
  std::optional<XServer> server_;
  std::string display_;
  std::optional<XDriver> driver_;
  Child program_;
  Child emulator_;
  Point origin_;
  int client_top_ = 0;  // where the layout's client area begins, below the menu bar
  int emulators_ = 0;
};

}  // namespace varnix::e2e
