// The command line's exit status, one per outcome, as documented in README
// and in --help.
#pragma once

namespace varnix::cli {

enum ExitCode : int {
  kExitOk = 0,
  kExitFailure = 1,         // anything else (a stop by a signal among them)
  kExitUsage = 2,           // unknown option, missing or extra argument
  kExitBadFile = 3,         // a file that cannot be read, is refused, or cannot be written
  kExitNoAccess = 4,        // the lock keys or the adapter's device cannot be used
  kExitNotConnected = 5,    // no adapter answered
  kExitNotResponding = 6,   // the adapter stopped answering mid-transfer
  kExitMismatch = 7,        // verify: the adapter holds another configuration
  kExitIncomplete = 8,      // the configuration leaves a list without a choice
  kExitBusy = 9,            // another transfer is running on the same lock keys
  kExitDisturbed = 10,      // something else changed a lock key during the transfer
  kExitLost = 11,           // the X display or the adapter's device was lost during the transfer
  kExitDeviceError = 12,    // a call on the adapter's device failed during the transfer
};

}  // namespace varnix::cli
