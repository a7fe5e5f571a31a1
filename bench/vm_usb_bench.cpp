// What the USB poll interval costs: a Read and a Write through the real
// kernel's USB stack, in the virtual machine of tests/vm/ (as root), with
// the adapter played by varnix-emulator --usb-gadget on the dummy USB
// controller at high speed (its endpoints polled every 1 ms) and at full
// speed (every 10 ms, as many real keyboards), and for scale through
// --uhid (the same HID keyboard with no USB beneath it). The dummy
// controller serves the endpoints at each of its timer ticks whatever
// their bInterval; the emulator's gadget keeps to the poll schedule itself.
//
// Each is timed twice: through the program's device backend and
// transactions in this process, from the transaction's start to its
// ending (the gauge's colour, before the ending's half-second wait), and
// through a plain stand-in host that does nothing but the conversation:
// open, EVIOCGRAB, the wake sequence and the command as LED writes, then
// each pair by waiting for the adapter's key presses (written back as LEDs,
// as the system does for a keyboard) and raising the strobe again. Like
// any host on this kernel it keeps a cleared strobe off for 5 ms, and
// sleeps at least once, before raising it again: the kernel's LED work
// would otherwise send both edges as one. The time per pair leaves out the 1,620 ms of the wake sequence.
//
// Run by hand in the VM, not as a test:
//   tests/vm/vm.sh run build/vm-cache /tmp/bench build/bench/varnix_vm_usb_bench --runs 3
#include <fcntl.h>
#include <linux/input.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "config/port_settings.h"
#include "harness/e2e_harness.h"
#include "link/device/device_lock_keys.h"
#include "link/device/kernel.h"
#include "transfer/transactions.h"
#include "form/memory_form.h"

using namespace varnix;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr const char* kImage = "0004050607080900021a1b1c1d1e0100";
constexpr double kWakeMs = 1620.0;
constexpr int kReadPairs = 65;   // the command pair and the image's 64
constexpr int kWritePairs = 66;  // and the closing pair

int ImageByte(int at) { return std::stoi(std::string(kImage + 2 * at, 2), nullptr, 16); }

double MsSince(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

std::string FileLine(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::string text;
  std::getline(in, text);
  return Trimmed(text);
}

bool HasNode(const std::string& name) {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/sys/class/input", ec))
    if (e.path().filename().string().rfind("event", 0) == 0 && FileLine(e.path() / "device" / "name") == name)
      return true;
  return false;
}

std::string NodeOf(const std::string& name) {
  for (int i = 0; i < 1500; ++i) {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/sys/class/input", ec)) {
      const std::string node = e.path().filename().string();
      if (node.rfind("event", 0) == 0 && FileLine(e.path() / "device" / "name") == name) return "/dev/input/" + node;
    }
    std::this_thread::sleep_for(20ms);
  }
  return {};
}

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

class NoPump : public EventPump {
 public:
  void Pump() override {}
};

// Notes when the transaction takes its ending, as the user sees it.
class EndClock : public TransferProgress {
 public:
  void Started() override {}
  void Advanced(int) override {}
  void Ended(const TransferResult&) override { ended = Clock::now(); }
  void Idle() override {}
  Clock::time_point ended;
};

// A Read or a Write by the program, on one window for all: the first Read
// fills it with the emulator's image, which every Write then writes back,
// so that every transfer moves the same image. Nothing when it did not end
// done.
std::optional<double> ProgramTransfer(const std::string& node, bool write) {
  static MemoryForm form = [] {
    MemoryForm f;
    BuildPinLists(f);
    return f;
  }();
  DeviceLockKeys keys(SystemKernel(), node);
  NoPump pump;
  Link link{keys, pump, form};
  EndClock clock;
  const auto t0 = Clock::now();
  const TransferResult result = write ? WriteTransaction(form, link, clock) : ReadTransaction(form, link, clock);
  if (!result.ok()) return std::nullopt;
  return std::chrono::duration<double, std::milli>(clock.ended - t0).count();
}

// The stand-in host.
class PlainHost {
 public:
  explicit PlainHost(const std::string& node) : fd_(::open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC)) {
    if (fd_ >= 0) ::ioctl(fd_, EVIOCGRAB, 1);
  }
  ~PlainHost() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }

  // A Read or a Write: the time from its start to the locks released;
  // nothing when a pair went unanswered.
  std::optional<double> Transfer(bool write) {
    const auto t0 = Clock::now();
    Set(false, false, false);
    std::this_thread::sleep_for(500ms);
    Set(false, true, false);
    std::this_thread::sleep_for(500ms);
    Set(true, true, false);
    std::this_thread::sleep_for(500ms);
    Set(true, true, true);
    std::this_thread::sleep_for(120ms);
    bool answered = WaitClear();
    Set(!write, write, true);  // the command: pair 1 to read, 2 to write
    for (int pair = 0; pair < 64 && answered; ++pair) {
      answered = WaitClear();
      if (write) {  // the emulator's own image, as the program writes it: a pair placed, the strobe raised
        const int bits = (ImageByte(pair / 4) >> (2 * (pair % 4))) & 3;
        Set((bits & 1) != 0, (bits & 2) != 0, true);
      } else {
        Set(num_, caps_, true);  // the pair taken: the strobe raised
      }
    }
    if (write && answered) {
      answered = WaitClear();
      Set(false, false, true);  // the closing pair
      std::this_thread::sleep_for(20ms);  // on the device before the release
    }
    Set(false, false, false);
    if (!answered) return std::nullopt;
    return MsSince(t0);
  }

 private:
  // The LEDs as wanted, with a SYN_REPORT; unchanged ones are left out.
  void Set(bool num, bool caps, bool scroll) {
    input_event ev[4] = {};
    int n = 0;
    auto put = [&](int led, bool& have, bool want) {
      if (have == want) return;
      if (led == LED_SCROLLL && want) {  // a cleared strobe stays off 5 ms, with a sleep
        const double low = MsSince(lowered_);
        std::this_thread::sleep_for(std::chrono::microseconds(static_cast<int>(std::max(5.0 - low, 1.0) * 1000)));
      }
      if (led == LED_SCROLLL && !want) lowered_ = Clock::now();
      have = want;
      ev[n].type = EV_LED;
      ev[n].code = static_cast<unsigned short>(led);
      ev[n].value = want ? 1 : 0;
      ++n;
    };
    put(LED_NUML, num_, num);
    put(LED_CAPSL, caps_, caps);
    put(LED_SCROLLL, scroll_, scroll);
    if (n == 0) return;
    ev[n].type = EV_SYN;
    ev[n].code = SYN_REPORT;
    [[maybe_unused]] const ssize_t w = ::write(fd_, ev, sizeof(input_event) * static_cast<std::size_t>(n + 1));
  }
  // Reads key events until the adapter has cleared the strobe (at most 1 s),
  // each lock press toggling its LED as the system would.
  bool WaitClear() {
    const auto t0 = Clock::now();
    while (scroll_) {
      if (MsSince(t0) > 1000) return false;
      pollfd p{fd_, POLLIN, 0};
      ::poll(&p, 1, 100);
      input_event ev[16];
      const ssize_t n = ::read(fd_, ev, sizeof ev);
      for (ssize_t i = 0; i < n / static_cast<ssize_t>(sizeof(input_event)); ++i) {
        if (ev[i].type != EV_KEY || ev[i].value != 1) continue;
        if (ev[i].code == KEY_NUMLOCK) Set(!num_, caps_, scroll_);
        if (ev[i].code == KEY_CAPSLOCK) Set(num_, !caps_, scroll_);
        if (ev[i].code == KEY_SCROLLLOCK) Set(num_, caps_, !scroll_);
      }
    }
    return true;
  }

  int fd_;
  bool num_ = false, caps_ = false, scroll_ = false;
  Clock::time_point lowered_ = Clock::now() - 1s;
};

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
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
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr, "usage: %s [--runs N]\n", argv[0]);
      return 2;
    }
  }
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
    const std::optional<double> first = ProgramTransfer(node, false);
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
      note(ProgramTransfer(node, false), p_read, p_failed);
      note(ProgramTransfer(node, true), p_write, p_failed);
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
