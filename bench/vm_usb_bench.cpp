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
//   tests/vm/vm.sh run build/vm-cache /tmp/bench build/bench/varnix_vm_usb_bench --runs 3 [--logs]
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

// The system's kernel, with the program's LED writes and the key and LED
// events it reads noted in memory (time in microseconds since the first
// call), for --trace.
class TracingKernel : public Kernel {
 public:
  int Open(const std::string& path) override { return real_.Open(path); }
  int OpenForReading(const std::string& path) override { return real_.OpenForReading(path); }
  int Ioctl(int fd, unsigned long request, void* arg) override { return real_.Ioctl(fd, request, arg); }
  long Read(int fd, void* buffer, std::size_t size) override {
    const long n = real_.Read(fd, buffer, size);
    Note('R', buffer, n);
    return n;
  }
  long Write(int fd, const void* buffer, std::size_t size) override {
    const long n = real_.Write(fd, buffer, size);
    Note('W', buffer, n);
    return n;
  }
  int Poll(std::span<KernelPollFd> fds, int timeout_ms) override { return real_.Poll(fds, timeout_ms); }
  void Close(int fd) override { real_.Close(fd); }
  int ListDirectory(const std::string& path, std::vector<std::string>& names) override {
    return real_.ListDirectory(path, names);
  }
  std::uint32_t NowMs() override { return real_.NowMs(); }
  void Mark(const char* what) { lines_ += std::to_string(Us()) + " " + what + "\n"; }
  const std::string& text() const { return lines_; }

 private:
  long long Us() const {
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0_).count();
  }
  void Note(char what, const void* buffer, long n) {
    if (n <= 0) return;
    const auto* ev = static_cast<const input_event*>(buffer);
    for (long k = 0; k < n / static_cast<long>(sizeof(input_event)); ++k) {
      if (ev[k].type != EV_LED && !(ev[k].type == EV_KEY && ev[k].value != 2)) continue;
      lines_ += std::to_string(Us()) + " " + what + (ev[k].type == EV_LED ? " led " : " key ") +
                std::to_string(ev[k].code) + " " + std::to_string(ev[k].value) + "\n";
    }
  }
  Kernel& real_ = SystemKernel();
  Clock::time_point t0_ = Clock::now();
  std::string lines_;
};

TracingKernel* g_trace = nullptr;

// A transfer by the program: nothing when it did not end done. With count,
// its LED frames are counted (as the stand-in's are, in the same Write).
std::optional<double> ProgramMs(const std::string& node, bool write, FrameCount* count = nullptr) {
  if (g_trace) g_trace->Mark(write ? "start write" : "start read");
  FrameCount unused;
  CountingKernel counting(count ? *count : unused);
  const ProgramRun run = g_trace ? ProgramTransfer(node, write, *g_trace)
                         : count ? ProgramTransfer(node, write, counting)
                                 : ProgramTransfer(node, write);
  if (g_trace) g_trace->Mark("end");
  if (!run.result.ok()) return std::nullopt;
  return run.ms;
}

struct Transport {
  const char* label;
  std::vector<std::string> mode;  // the emulator's options
  const char* device_name;
  const char* log;  // the emulator's log with --logs
};

struct Row {
  std::string label, host;
  double read = 0, write = 0;
  int failed = 0;
};

}  // namespace

int main(int argc, char** argv) {
  int runs = 3;
  // --logs: the emulator logs every lock state it sees and every key it
  // presses, with the time of each to the microsecond, into the VM's own
  // memory, copied to the folder run from at the end as emulator-*.log.
  // Each line costs the emulator a write, which was seen to change the
  // program's Write figures (docs/benchmarks.md): figures are taken without.
  bool logs = false;
  // --trace: the program's LED writes and the events it reads, with their
  // times, into program-trace.txt in the folder run from at the end.
  bool trace = false;
  std::vector<char*> args(argv, argv + argc);
  for (auto it = args.begin() + 1; it != args.end();)
    if (std::string(*it) == "--logs" || std::string(*it) == "--trace") {
      (std::string(*it) == "--logs" ? logs : trace) = true;
      it = args.erase(it);
    } else {
      ++it;
    }
  if (!ReadRuns(static_cast<int>(args.size()), args.data(), runs)) return 2;
  TracingKernel tracing;
  if (trace) g_trace = &tracing;
  const Transport transports[] = {
      {"USB, high speed", {"--usb-gadget", "--usb-speed", "high"}, "VARNIX adapter (emulated USB)", "emulator-usb-high.log"},
      {"USB, full speed", {"--usb-gadget", "--usb-speed", "full"}, "VARNIX adapter (emulated USB)", "emulator-usb-full.log"},
      {"uhid (no USB)", {"--uhid"}, "VARNIX adapter (emulated HID)", "emulator-uhid.log"},
  };
  std::vector<Row> rows;
  struct SpinRow {
    std::string label;
    double write_300, write_1000;
  };
  std::vector<SpinRow> spin_rows;
  for (const Transport& t : transports) {
    std::vector<std::string> argv_emulator = {VARNIX_EMULATOR_PATH, "--image", kImage};
    if (logs) argv_emulator.insert(argv_emulator.end(), {"--log", std::string("/tmp/") + t.log});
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
    // Each run's figures, to be set beside the emulator's log of its pairs.
    auto last = [](const std::vector<double>& v, std::size_t before) {
      return v.size() > before ? std::to_string(static_cast<int>(v.back())) + " ms" : std::string("not done");
    };
    // The frames of each Write, to be set beside its time.
    auto frames = [](const FrameCount& c) {
      char text[160];
      std::snprintf(text, sizeof text, "%d of %d frames preempted, %.0f us CPU since the clear, %.0f since the frame before",
                    c.preempted, c.frames, Median(c.since_write_us), Median(c.since_frame_us));
      return std::string(text);
    };
    std::vector<double> spin_writes[2];
    for (int r = 0; r < runs; ++r) {
      const std::size_t before[] = {p_read.size(), p_write.size(), s_read.size(), s_write.size()};
      FrameCount pw, sw;
      note(ProgramMs(node, false), p_read, p_failed);
      note(ProgramMs(node, true, &pw), p_write, p_failed);
      {
        PlainHost host(node);
        if (!host.ok()) return 1;
        note(host.Transfer(false), s_read, s_failed);
      }
      {
        PlainHost host(node, &sw);
        note(host.Transfer(true), s_write, s_failed);
      }
      std::printf("%s, run %d: varnixcfg Read %s, Write %s; stand-in Read %s, Write %s\n", t.label, r + 1,
                  last(p_read, before[0]).c_str(), last(p_write, before[1]).c_str(), last(s_read, before[2]).c_str(),
                  last(s_write, before[3]).c_str());
      std::printf("  Write's frames: varnixcfg %s\n                 stand-in  %s\n", frames(pw).c_str(),
                  frames(sw).c_str());
      for (int k = 0; k < 2; ++k) {
        const double spin = k == 0 ? 300 : 1000;
        FrameCount sp;
        int unused = 0;
        {
          PlainHost host(node, &sp, spin);
          note(host.Transfer(true), spin_writes[k], unused);
        }
        std::printf("  stand-in spending %4.0f us more after each frame: Write %s; %s\n", spin,
                    last(spin_writes[k], static_cast<std::size_t>(r)).c_str(), frames(sp).c_str());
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
    spin_rows.push_back({label, Median(spin_writes[0]), Median(spin_writes[1])});
  }
  for (const Transport& t : transports) {
    std::error_code ec;
    if (logs) std::filesystem::copy_file(std::string("/tmp/") + t.log, t.log, std::filesystem::copy_options::overwrite_existing, ec);
  }
  if (trace) std::ofstream("program-trace.txt") << tracing.text();
  std::printf("\nRead and Write through Debian's kernel (qemu, software emulation), medians of %d runs;\n", runs);
  std::printf("per pair: the time after the 1620 ms wake sequence over its %d or %d pairs\n\n", kReadPairs,
              kWritePairs);
  std::printf("%-42s %-10s %8s %9s %8s %9s  %s\n", "Adapter", "Host", "Read", "per pair", "Write", "per pair",
              "not done");
  for (const Row& r : rows)
    std::printf("%-42s %-10s %5.0f ms %6.1f ms %5.0f ms %6.1f ms  %d\n", r.label.c_str(), r.host.c_str(), r.read,
                (r.read - kWakeMs) / kReadPairs, r.write, (r.write - kWakeMs) / kWritePairs, r.failed);
  std::printf("\nThe stand-in's Write when it spends more processor time after each frame (medians):\n");
  for (const SpinRow& r : spin_rows)
    std::printf("%-42s 0.3 ms more: %5.0f ms   1 ms more: %5.0f ms\n", r.label.c_str(), r.write_300, r.write_1000);
  return 0;
}
