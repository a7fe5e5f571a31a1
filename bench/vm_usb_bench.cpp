// What the USB poll interval costs: a Read and a Write through the real
// kernel's USB stack, in the virtual machine of tests/vm/ (as root), with
// the adapter played by varnix-emulator --usb-gadget on the dummy USB
// controller at high speed (its endpoints polled every 1 ms) and at full
// speed (every 10 ms, as many real keyboards), and for scale through
// --uhid (the same HID keyboard with no USB beneath it). The dummy
// controller serves the endpoints at each of its timer ticks whatever
// their bInterval; the emulator's gadget keeps to the poll schedule itself.
//
// Each is timed twice (vm_hosts.h): through the program's device backend
// and transactions in this process, from the transaction's start to its
// ending (before the ending's half-second wait), and through a plain
// stand-in host that does nothing but the conversation. The time per pair
// leaves out the 1,620 ms of the wake sequence.
//
// Run by hand in the VM, not as a test:
//   tests/vm/vm.sh run build/vm-cache /tmp/bench build/bench/varnix_vm_usb_bench --runs 3
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "harness/e2e_harness.h"
#include "vm_hosts.h"

using namespace varnix;
using namespace varnix::vm_bench;

namespace {

// The bInterval and the interval the host took for the gadget's interrupt
// IN endpoint, as sysfs shows them.
std::string HostInterval() {
  std::error_code ec;
  for (const auto& device : std::filesystem::directory_iterator("/sys/bus/usb/devices", ec)) {
    if (FileLine(device.path() / "product") != "adapter (emulated USB)") continue;
    for (const auto& sub : std::filesystem::recursive_directory_iterator(device.path(), ec))
      if (sub.path().filename() == "ep_81")
        return "bInterval " + FileLine(sub.path() / "bInterval") + ", every " + FileLine(sub.path() / "interval");
  }
  return "no USB device";
}

// A transfer by the program: nothing when it did not end done.
std::optional<double> ProgramMs(const std::string& node, bool write) {
  const ProgramRun run = ProgramTransfer(node, write);
  if (!run.result.ok()) return std::nullopt;
  return run.ms;
}

struct Transport {
  const char* label;
  std::vector<std::string> mode;  // the emulator's options
  const char* device_name;
};

struct Row {
  std::string label, host;
  double read = 0, write = 0;
  int failed = 0;
};

}  // namespace

int main(int argc, char** argv) {
  int runs = 3;
  if (!ReadRuns(argc, argv, runs)) return 2;
  const Transport transports[] = {
      {"USB, high speed", {"--usb-gadget", "--usb-speed", "high"}, "VARNIX adapter (emulated USB)"},
      {"USB, full speed", {"--usb-gadget", "--usb-speed", "full"}, "VARNIX adapter (emulated USB)"},
      {"uhid (no USB)", {"--uhid"}, "VARNIX adapter (emulated HID)"},
  };
  std::vector<Row> rows;
  for (const Transport& t : transports) {
    std::vector<std::string> argv_emulator = {VARNIX_EMULATOR_PATH, "--image", kImage};
    argv_emulator.insert(argv_emulator.end(), t.mode.begin(), t.mode.end());
    std::string error;
    auto emulator = e2e::Child::Start(argv_emulator, {}, "/tmp/emulator.out", error);
    if (!emulator) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
    const std::string node = NodeOf(t.device_name);
    if (node.empty()) {
      std::fprintf(stderr, "the emulator's device did not come (is this the VM, as root?)\n");
      return 1;
    }
    std::this_thread::sleep_for(500ms);
    const std::string interval = t.mode.front() == "--usb-gadget" ? HostInterval() : "";
    // The first transfer after plugging in, apart: it was seen to be the slowest.
    const std::optional<double> first = ProgramMs(node, false);
    std::this_thread::sleep_for(1600ms);  // the emulator back to idle
    std::vector<double> p_read, p_write, s_read, s_write;
    int p_failed = 0, s_failed = 0;
    auto note = [](std::optional<double> ms, std::vector<double>& into, int& failed) {
      if (ms)
        into.push_back(*ms);
      else
        ++failed;
      std::this_thread::sleep_for(1600ms);
    };
    for (int r = 0; r < runs; ++r) {
      note(ProgramMs(node, false), p_read, p_failed);
      note(ProgramMs(node, true), p_write, p_failed);
      {
        PlainHost host(node);
        if (!host.ok()) return 1;
        note(host.Transfer(false), s_read, s_failed);
      }
      {
        PlainHost host(node);
        note(host.Transfer(true), s_write, s_failed);
      }
    }
    emulator->Stop();
    // The host lets the keyboard go before the next one comes.
    for (int i = 0; i < 1500 && HasNode(t.device_name); ++i) std::this_thread::sleep_for(20ms);
    std::string label = t.label;
    if (!interval.empty()) label += " (" + interval + ")";
    std::printf("%s: the first Read after plugging in: %s\n", label.c_str(),
                first ? (std::to_string(static_cast<int>(*first)) + " ms").c_str() : "did not end done");
    rows.push_back({label, "varnixcfg", Median(p_read), Median(p_write), p_failed});
    rows.push_back({label, "stand-in", Median(s_read), Median(s_write), s_failed});
  }
  std::printf("\nRead and Write through Debian's kernel (qemu, software emulation), medians of %d runs;\n", runs);
  std::printf("per pair: the time after the 1620 ms wake sequence over its %d or %d pairs\n\n", kReadPairs,
              kWritePairs);
  std::printf("%-42s %-10s %8s %9s %8s %9s  %s\n", "Adapter", "Host", "Read", "per pair", "Write", "per pair",
              "not done");
  for (const Row& r : rows)
    std::printf("%-42s %-10s %5.0f ms %6.1f ms %5.0f ms %6.1f ms  %d\n", r.label.c_str(), r.host.c_str(), r.read,
                (r.read - kWakeMs) / kReadPairs, r.write, (r.write - kWakeMs) / kWritePairs, r.failed);
  return 0;
}
