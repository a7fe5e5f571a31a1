// The emulator's event loop on an X display: every change of the three lock
// indicators, in the order the server reports it, goes to the adapter's state
// machine with the time; the machine's answers go back as lock-key presses
// through XTest; each completed write is saved to the state file.
#pragma once

#include <csignal>
#include <cstdio>
#include <string>

#include "sim/emulated_adapter.h"
#include "emulators/cli/emulator_options.h"

namespace varnix {

class X11LockKeys;

// Set by the program's SIGINT and SIGTERM handlers: the loop ends cleanly at
// its next turn, within a tenth of a second.
extern volatile std::sig_atomic_t g_emulator_stop;

struct EmulatorSetup {
  AdapterConfig adapter;     // the image it starts with, the delay, the stop
  std::string state_file;    // empty: keep the image in memory only
  std::FILE* log = nullptr;  // null: no log
  // --joystick: the joystick's lines come on the standard input
  // (joystick_input.h).
  bool joystick = false;
};

// Runs until stopped by a signal, or after stop_after_pairs pairs. Returns the
// program's exit status: 0, or 1 with error set when the display was lost.
int RunEmulatorLoop(X11LockKeys& keys, const EmulatorSetup& setup, std::string& error);

}  // namespace varnix
