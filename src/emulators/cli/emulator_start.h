// The emulator program's first steps, the same on every platform: answering
// the command line, finding the image to start with, opening the log.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "sim/emulated_adapter.h"
#include "emulators/cli/emulator_options.h"

namespace varnix {

// Parses the arguments after the program name into options. Returns the
// program's exit status when it is not to run: 2 after a mistake (said on
// standard error, with a pointer to --help), 0 after --help or --version
// (answered on standard output). Nothing: run with options.
std::optional<int> AnswerCommandLine(const std::vector<std::string>& args,
                                     const EmulatorPlatform& platform, EmulatorOptions& options);

// The adapter the options ask for. Its image: --image, else the state
// file's, else all zeros. A state file that exists must be one this program
// wrote, even when --image replaces its image, as it is about to be
// overwritten; nothing, with error set, when it is refused.
std::optional<AdapterConfig> StartConfig(const EmulatorOptions& options, std::string& error);

// What the emulator says on the standard error once it runs: what it plays
// on (where: "display :0", "the session's lock keys"), the image it starts
// with, and how to stop it.
std::string StartMessage(const EmulatorOptions& options, const AdapterConfig& config, const std::string& where);

// Opens the --log file: none for "", standard output for "-". False, with
// error set, when the file cannot be written.
bool OpenEmulatorLog(const std::string& name, std::FILE*& log, std::string& error);
// Closes what OpenEmulatorLog opened (not standard output).
void CloseEmulatorLog(std::FILE* log);

}  // namespace varnix
