#include "adapter/emulator_cli/emulator_start.h"

#include <cerrno>
#include <cstring>

#include "adapter/emulator_cli/state_file.h"

#ifndef VARNIX_VERSION
#define VARNIX_VERSION "unknown"
#endif

namespace varnix {

std::optional<int> AnswerCommandLine(const std::vector<std::string>& args,
                                     const EmulatorPlatform& platform, EmulatorOptions& options) {
  std::string error;
  auto parsed = ParseEmulatorOptions(args, platform, error);
  if (!parsed) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", kEmulatorProgram,
                 error.c_str(), kEmulatorProgram);
    return 2;
  }
  if (parsed->help) {
    std::fputs(EmulatorUsage(platform).c_str(), stdout);
    return 0;
  }
  if (parsed->version) {
    std::printf("%s %s\n", kEmulatorProgram, VARNIX_VERSION);
    return 0;
  }
  options = *parsed;
  return std::nullopt;
}

std::optional<AdapterConfig> StartConfig(const EmulatorOptions& options, std::string& error) {
  AdapterConfig config;
  // Missing passes like Loaded: config.image then keeps its initial value.
  if (!options.state_file.empty() &&
      LoadStateFile(options.state_file, config.image, error) == StateLoad::Refused)
    return std::nullopt;
  if (options.image) config.image = *options.image;
  config.answer_delay_ms = options.answer_delay_ms;
  config.stop_after_pairs = options.stop_after_pairs;
  return config;
}

bool OpenEmulatorLog(const std::string& name, std::FILE*& log, std::string& error) {
  log = nullptr;
  if (name == "-") {
    log = stdout;
  } else if (!name.empty()) {
    log = std::fopen(name.c_str(), "w");
    if (!log) {
      error = "cannot write the log " + name + ": " + std::strerror(errno);
      return false;
    }
  }
  return true;
}

void CloseEmulatorLog(std::FILE* log) {
  if (log && log != stdout) std::fclose(log);
}

}  // namespace varnix
