// The program's answer to SIGINT, SIGTERM and SIGHUP: a clean ending, never
// a death with a lock left on. The handlers only set the program's stop
// request (which the link's waits see at their next pass, so a running
// transaction ends as a lost hand-shake would: locks released, keys given
// back) and write a byte to a pipe, so that an event loop that waits for
// nothing else learns of it too and ends the program between transactions.
// Toolkit-free: the window's start-up and the command line install it alike.
#pragma once

#include "link/stop_request.h"

namespace varnix {

// The one stop request of the program, set by the signals once installed.
StopRequest& ProgramStopRequest();

// Installs the three handlers (once; later calls give the same pipe).
// Returns the pipe's read end, readable once a signal came, or -1 when the
// pipe could not be made (the stop request is set all the same).
int InstallStopSignals();

// The last of the three signals that came, 0 before any: a program that ends
// because of one exits with 128 + its number, as the shell reports it.
int StopSignalNumber();

}  // namespace varnix
