#include "emulators/cli/emulator_start.h"

#include <cerrno>
#include <cstring>

#include "emulators/cli/state_file.h"

#ifndef VARNIX_VERSION
#define VARNIX_VERSION "unknown"
#endif

namespace varnix {
namespace {

// The end of an answer on the standard output: what could not be written
// there (a full disk, a closed pipe) is a failure.
int Answered() {
  if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) return 0;
  std::fprintf(stderr, "%s: cannot write the standard output: %s\n", kEmulatorProgram, std::strerror(errno));
  return 1;
}

}  // namespace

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
    return Answered();
  }
  if (parsed->version) {
    std::printf("%s %s\n", kEmulatorProgram, VARNIX_VERSION);
    return Answered();
  }
  options = *parsed;
  return std::nullopt;
}

std::optional<AdapterConfig> StartConfig(const EmulatorOptions& options, std::string& error) {
  AdapterConfig config;
  if (!options.state_file.empty() &&
      LoadStateFile(options.state_file, config.image, error) == StateLoad::Refused)
    return std::nullopt;
  if (options.image) config.image = *options.image;
  if (options.demo) config.image = *ParseImageHex(kDemoImageHex);
  config.answer_delay_ms = options.answer_delay_ms;
  config.stop_after_pairs = options.stop_after_pairs;
  config.end_ack_ms = options.end_ack_ms;
  config.end_ack_blind = options.end_ack_blind;
  config.jitter_ms = options.jitter_ms;
  config.seed = options.seed;
  config.caps_first = options.caps_first;
  config.press_gap_ms = options.press_gap_ms;
  config.late_pair = options.late_pair;
  config.late_ms = options.late_ms;
  return config;
}

std::string StartMessage(const EmulatorOptions& options, const AdapterConfig& config, const std::string& where) {
  std::string text = std::string(kEmulatorProgram) + ": plays the VARNIX adapter on " + where + ", with the image " +
                     ImageToHex(config.image);
  if (options.demo) {
    text += " (the demo: Joy1 MSX / Sharp MZ800 on the arrow keys, Space and Return; Joy2 Atari / Commodore C64 "
            "on a to e)";
  } else if (config.image == Image{}) {
    text += " (all zeros: a Read shows every pin \"not used\"; --demo starts with a setup a Read shows)";
  }
  return text + ".\n" + kEmulatorProgram + ": Read, Write or Verify in varnixcfg now; stop it with Ctrl+C.\n";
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
