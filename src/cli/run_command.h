// Runs one command of the command line: a Read, Write or Verify through the
// same link and transactions as the window's buttons, with the settings in
// memory and the outcome as a line on the standard error and an exit code.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>

#include "cli/command_line.h"
#include "link/key_source.h"
#include "link/lock_keys.h"
#include "link/stop_request.h"

namespace varnix::cli {

struct Console {
  std::FILE* out;      // read: the configuration, when no file is named
  std::FILE* err;      // progress, notes and the outcome
  bool err_is_terminal;
};

// The joystick tester's keys for the test command, opened once the setup is
// known (after the Read, which finds the adapter); null where the backend
// has none, with why in the string.
using KeySourceOpener = std::function<std::unique_ptr<KeySource>(std::string& why_not)>;

// keys and pump: the backend opened for this run; stop, when given, ends a
// running transaction as "stopped" (a signal), and the test command.
// open_keys: the test command's keys. Returns the exit code.
int RunCommand(const CommandLine& line, LockKeys& keys, EventPump& pump, const Console& console,
               const StopRequest* stop = nullptr, const KeySourceOpener& open_keys = nullptr);

}  // namespace varnix::cli
