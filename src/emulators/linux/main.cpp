// varnix-emulator: plays the VARNIX adapter on an X display, so that the
// configuration tool can be tried, and tested, with no hardware.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "emulators/linux/emulator_loop.h"
#include "emulators/linux/uhid_loop.h"
#include "emulators/linux/uinput_loop.h"
#include "emulators/linux/usb_gadget_loop.h"
#include "emulators/cli/emulator_start.h"
#include "emulators/cli/state_file.h"
#include "link/x11/x11_lock_keys.h"
#include "platform/printable.h"
#include "platform/standard_descriptors.h"

namespace {

constexpr varnix::EmulatorPlatform kPlatform{
    "varnix-emulator",
    "Plays the VARNIX adapter on the X display, as a second keyboard would: it follows\n"
    "the Num Lock, Caps Lock and Scroll Lock indicators and answers with lock-key\n"
    "presses, so that varnixcfg can read, write and verify it with no hardware.\n",
    true,
    "It runs until it is interrupted (Ctrl+C) or has handled N pairs. It needs the\n"
    "XTest and XKB extensions of the X server.\n"
    "\n"
    "  --uinput   instead of the X display, play the adapter as a virtual USB keyboard\n"
    "             with the three lock LEDs, made through /dev/uinput (root, or write\n"
    "             access to /dev/uinput), for varnixcfg's device backend\n"
    "  --uhid     instead of the X display, play the adapter as a USB HID keyboard\n"
    "             made through /dev/uhid (root, or write access to /dev/uhid): the\n"
    "             kernel drives it as it drives the adapter itself on USB\n"
    "  --usb-gadget  instead of the X display, play the adapter as a USB HID boot\n"
    "             keyboard gadget on the kernel's dummy USB controller (root; configfs\n"
    "             at /sys/kernel/config, dummy_hcd, libcomposite, usb_f_hid): the\n"
    "             machine's USB host polls it as it polls the adapter itself\n"
    "  --joystick  play the joystick too, from the standard input: each line\n"
    "             \"press PORT PIN\", \"release PORT PIN\" or \"tap PORT PIN\" (press 2 6)\n"
    "             presses or lets go of the key that the pin gives in the stored\n"
    "             image, for varnixcfg's joystick tester (through XTest on the X\n"
    "             display, or as the device's own keys)\n"
    "  --usb-speed SPEED  with --usb-gadget: high (polled every 1 ms, the default)\n"
    "             or full (every 10 ms, as many real keyboards); the gadget keeps to\n"
    "             that schedule itself, which the dummy controller does not\n"
    "\n"
    "Example: try the program without an adapter\n"
    "  varnix-emulator --state ~/.varnix-emulator &\n"
    "  varnixcfg\n",
};

void OnStopSignal(int) { varnix::g_emulator_stop = 1; }

void InstallStopHandlers() {
  struct sigaction action{};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a wait on the display returns early
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);
}

int Fail(const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", varnix::kEmulatorProgram, varnix::Printable(message).c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything else is opened: the X connection or the log must never
  // become the standard output or error.
  varnix::OpenClosedStandardDescriptors();
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  // --uinput, --uhid, --usb-gadget and --usb-speed are this program's own:
  // taken out before the shared options.
  int modes = 0;
  bool uinput = false, uhid = false, gadget = false, joystick = false;
  std::string speed;
  for (auto it = args.begin(); it != args.end() && *it != "--";) {
    if (*it == "--joystick") {
      joystick = true;
      it = args.erase(it);
    } else if (*it == "--uinput" || *it == "--uhid" || *it == "--usb-gadget") {
      (*it == "--uhid" ? uhid : *it == "--uinput" ? uinput : gadget) = true;
      ++modes;
      it = args.erase(it);
    } else if (*it == "--usb-speed" || it->rfind("--usb-speed=", 0) == 0) {
      if (*it == "--usb-speed") {
        it = args.erase(it);
        if (it == args.end()) {
          std::fprintf(stderr, "%s: --usb-speed needs a value: high or full\n", varnix::kEmulatorProgram);
          return 2;
        }
      } else {
        it->erase(0, std::string("--usb-speed=").size());
      }
      speed = *it;
      it = args.erase(it);
      if (speed != "high" && speed != "full") {
        std::fprintf(stderr, "%s: --usb-speed is high or full, not %s\n", varnix::kEmulatorProgram,
                     varnix::Printable(speed).c_str());
        return 2;
      }
    } else {
      ++it;
    }
  }
  if (modes > 1) {
    std::fprintf(stderr, "%s: --uinput, --uhid and --usb-gadget exclude each other\n", varnix::kEmulatorProgram);
    return 2;
  }
  if (!speed.empty() && !gadget) {
    std::fprintf(stderr, "%s: --usb-speed goes with --usb-gadget\n", varnix::kEmulatorProgram);
    return 2;
  }
  varnix::EmulatorOptions options;
  if (auto status = varnix::AnswerCommandLine(args, kPlatform, options)) return *status;

  std::string error;
  auto config = varnix::StartConfig(options, error);
  if (!config) return Fail(error);
  varnix::EmulatorSetup setup;
  setup.adapter = *config;
  setup.state_file = options.state_file;

  std::FILE* log = nullptr;
  if (!varnix::OpenEmulatorLog(options.log_file, log, error)) return Fail(error);

  if (uinput || uhid || gadget) {
    if (!setup.state_file.empty() && !varnix::SaveStateFile(setup.state_file, setup.adapter.image, error)) {
      varnix::CloseEmulatorLog(log);
      return Fail(error);
    }
    InstallStopHandlers();
    setup.log = log;
    setup.joystick = joystick;
    std::fputs(varnix::StartMessage(options, setup.adapter,
                                    gadget ? "a USB keyboard gadget" : uhid ? "a uhid keyboard" : "a uinput keyboard")
                   .c_str(),
               stderr);
    const int status =
        gadget ? varnix::RunUsbGadgetLoop(setup, speed == "full" ? varnix::UsbSpeed::Full : varnix::UsbSpeed::High, error)
        : uhid ? varnix::RunUhidLoop(setup, error)
               : varnix::RunUinputLoop(setup, error);
    varnix::CloseEmulatorLog(log);
    return status != 0 ? Fail(error) : 0;
  }

  auto keys = varnix::X11LockKeys::Open(options.display.c_str(), error);
  if (!keys) {
    varnix::CloseEmulatorLog(log);
    return Fail(error);
  }
  // Written at start too, so that a file that cannot be written is known now
  // rather than after the first write, and a new file holds the start image.
  if (!setup.state_file.empty() && !varnix::SaveStateFile(setup.state_file, setup.adapter.image, error)) {
    varnix::CloseEmulatorLog(log);
    return Fail(error);
  }

  InstallStopHandlers();
  setup.log = log;
  setup.joystick = joystick;
  const char* display = options.display.empty() ? std::getenv("DISPLAY") : options.display.c_str();
  std::fputs(varnix::StartMessage(options, setup.adapter, std::string("display ") + (display ? display : "?")).c_str(),
             stderr);
  int status = varnix::RunEmulatorLoop(*keys, setup, error);
  keys.reset();  // lets go of the display: unbinds what it bound
  varnix::CloseEmulatorLog(log);
  if (status != 0) return Fail(error);
  return 0;
}
