// varnix-emulator: plays the VARNIX adapter on an X display, so that the
// configuration tool can be tried, and tested, with no hardware.
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "adapter/emulator/emulator_loop.h"
#include "adapter/emulator/emulator_options.h"
#include "adapter/emulator/state_file.h"
#include "link/x11/x11_lock_keys.h"

#ifndef VARNIX_VERSION
#define VARNIX_VERSION "unknown"
#endif

namespace {

constexpr const char* kProgram = "varnix-emulator";

// Only sets the flag, which a handler may do at whatever point it interrupts; logging and cleanup
// happen in normal code once the loop has seen it.
void OnStopSignal(int) { varnix::g_emulator_stop = 1; }

// Called just before a loop starts. Until then the signals keep the action the program was started
// with, since nothing would look at the flag yet.
void InstallStopHandlers() {
  struct sigaction action{};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a wait on the display returns early
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  // A closed terminal ends the loop the same way as Ctrl+C, with the device released and the log
  // closed.
  sigaction(SIGHUP, &action, nullptr);
}

int Fail(const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", kProgram, message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  std::string error;
  auto options = varnix::ParseEmulatorOptions(args, error);
  if (!options) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", kProgram,
                 error.c_str(), kProgram);
    return 2;
  }
  if (options->help) {
    std::fputs(varnix::EmulatorUsage(kProgram).c_str(), stdout);
    return 0;
  }
  if (options->version) {
    std::printf("%s %s\n", kProgram, VARNIX_VERSION);
    return 0;
  }

  varnix::EmulatorSetup setup;
  setup.answer_delay_ms = options->answer_delay_ms;
  setup.stop_after_pairs = options->stop_after_pairs;
  setup.state_file = options->state_file;
  if (!setup.state_file.empty()) {
    // A file that exists must be ours, even when --image replaces its image:
    // it is about to be overwritten.
    varnix::Image stored{};
    auto load = varnix::LoadStateFile(setup.state_file, stored, error);
    if (load == varnix::StateLoad::Refused) return Fail(error);
    if (load == varnix::StateLoad::Loaded) setup.image = stored;
  }
  if (options->image) setup.image = *options->image;

  std::FILE* log = nullptr;
  if (options->log_file == "-") {
    log = stdout;
  } else if (!options->log_file.empty()) {
    log = std::fopen(options->log_file.c_str(), "w");
    if (!log) return Fail("cannot write the log " + options->log_file + ": " + std::strerror(errno));
  }

  auto keys = varnix::X11LockKeys::Open(options->display.c_str(), error);
  if (!keys) {
    if (log && log != stdout) std::fclose(log);
    return Fail(error);
  }
  // Written at start too, so that a file that cannot be written is known now
  // rather than after the first write, and a new file holds the start image.
  if (!setup.state_file.empty() && !varnix::SaveStateFile(setup.state_file, setup.image, error)) {
    if (log && log != stdout) std::fclose(log);
    return Fail(error);
  }

  InstallStopHandlers();
  setup.log = log;
  int status = varnix::RunEmulatorLoop(*keys, setup, error);
  keys.reset();  // lets go of the display: unbinds what it bound
  if (log && log != stdout) std::fclose(log);
  if (status != 0) return Fail(error);
  return 0;
}
