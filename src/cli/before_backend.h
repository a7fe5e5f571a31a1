// What a command does before the lock keys are opened, the same on Linux
// and Windows: the keys command whole, and the check of the command's file,
// so that a bad file is told as such (its own exit status) even where no
// backend can be opened, and a read whose FILE cannot be saved never wakes
// the adapter. And the end of the program's output, checked.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/run_command.h"

namespace varnix::cli {

// The keys command: every key name that a file may give, with its usage
// code and short forms, on out. Returns the exit status.
int PrintKeyNames(std::FILE* out);

// The examples command: each example setup's title and file, from the first
// of folders that exists (ExampleFolders of the program's own folder when
// none are given). Returns the exit status: 1 when no example is found.
int PrintExamples(std::FILE* out, std::FILE* err, const std::vector<std::string>& folders);

// Runs what needs no adapter. Returns the exit status when the program is
// to end here (keys done; a file refused, incomplete or not to be saved);
// nothing when the backend is to be opened for the command.
std::optional<int> RunBeforeBackend(const CommandLine& line, const Console& console);

// Flushes and closes out, the program's standard output, at its end. A
// write that failed on the way (a full disk, a closed pipe, a closed
// descriptor) makes a success a failure, said on err. Returns the status.
int FinishOutput(std::FILE* out, std::FILE* err, int status);
// The same for an output that stays open (flushed, not closed).
int CheckOutput(std::FILE* out, std::FILE* err, int status);

}  // namespace varnix::cli
