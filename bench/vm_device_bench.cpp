// A Read through the real kernel, side by side with a plain stand-in host
// (vm_hosts.h), in the virtual machine of tests/vm/ (as root): the adapter
// is varnix-emulator --uhid, a USB HID keyboard that the kernel's HID stack
// drives as it drives the adapter on USB. Software emulation slows both
// hosts alike, so what counts is their ratio.
//
// The program's side is the device backend and the link in this process,
// from the transaction's start to its ending.
//
// Run by hand in the VM, not as a test:
//   tests/vm/vm.sh run build/vm-cache /tmp/bench build/bench/varnix_vm_device_bench --runs 5
#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "harness/e2e_harness.h"
#include "vm_hosts.h"

using namespace varnix;
using namespace varnix::vm_bench;

int main(int argc, char** argv) {
  int runs = 5;
  if (!ReadRuns(argc, argv, runs)) return 2;
  std::string error;
  auto emulator = e2e::Child::Start({VARNIX_EMULATOR_PATH, "--uhid", "--image", kImage}, {}, "/tmp/emulator.out", error);
  if (!emulator) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  const std::string node = NodeOf("VARNIX adapter (emulated HID)");
  if (node.empty()) {
    std::fprintf(stderr, "the emulator's device did not come (is this the VM, as root?)\n");
    return 1;
  }
  std::this_thread::sleep_for(500ms);

  std::vector<double> program, plain;
  std::string ending;
  bool answered = true;
  for (int r = 0; r < runs; ++r) {
    const ProgramRun run = ProgramTransfer(node, false);
    program.push_back(run.ms);
    ending = run.result.line;
    std::this_thread::sleep_for(1600ms);  // the emulator back to idle
    PlainHost host(node);
    if (!host.ok()) return 1;
    if (const std::optional<double> ms = host.Transfer(false))
      plain.push_back(*ms);
    else
      answered = false;
    std::this_thread::sleep_for(1600ms);
  }
  const double p = Median(program), s = Median(plain);
  std::printf("A Read through Debian's kernel (in qemu, software emulation) against varnix-emulator --uhid,\n");
  std::printf("medians of %d runs\n", runs);
  std::printf("%-28s %10s %14s  %s\n", "Host", "Read", "Per pair", "Ending");
  std::printf("%-28s %7.0f ms %11.2f ms  %s\n", "varnixcfg's device backend", p, (p - kWakeMs) / kReadPairs,
              ending.c_str());
  std::printf("%-28s %7.0f ms %11.2f ms  %s\n", "plain stand-in host", s, (s - kWakeMs) / kReadPairs,
              answered ? "all pairs answered" : "NOT ANSWERED");
  std::printf("Ratio of the whole Read: %.3f; of the time per pair: %.2f\n", p / s,
              (p - kWakeMs) / std::max(0.01, s - kWakeMs));
  emulator->Stop();
  return 0;
}
