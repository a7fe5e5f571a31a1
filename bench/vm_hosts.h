// What the benchmarks in the VM of tests/vm/ share: the emulator's device
// found by its name, a transfer by the program's device backend and
// transactions in this process, and a plain stand-in host that does nothing
// but the conversation: open, EVIOCGRAB, the wake sequence and the command
// as LED writes, then each pair by waiting for the adapter's key presses
// (written back as LEDs, as the system does for a keyboard) and raising the
// strobe again. Like any host on this kernel it keeps a cleared strobe off
// for 5 ms, and sleeps at least once, before raising it again: the kernel's
// LED work would otherwise send both edges as one, and the adapter would
// never see it clear.
#pragma once

#include <fcntl.h>
#include <linux/input.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "config/port_settings.h"
#include "form/memory_form.h"
#include "link/device/device_lock_keys.h"
#include "link/device/kernel.h"
#include "transfer/transactions.h"

namespace varnix::vm_bench {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The emulator's image: every transfer moves this one.
inline constexpr const char* kImage = "0004050607080900021a1b1c1d1e0100";
inline constexpr double kWakeMs = 1620.0;  // the wake sequence, left out of the time per pair
inline constexpr int kReadPairs = 65;      // the command pair and the image's 64
inline constexpr int kWritePairs = 66;     // and the closing pair

inline int ImageByte(int at) { return std::stoi(std::string(kImage + 2 * at, 2), nullptr, 16); }

inline double MsSince(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

inline double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

// The first line of a sysfs file, without its line end.
inline std::string FileLine(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::string text;
  std::getline(in, text);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

inline bool HasNode(const std::string& name) {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/sys/class/input", ec))
    if (e.path().filename().string().rfind("event", 0) == 0 && FileLine(e.path() / "device" / "name") == name)
      return true;
  return false;
}

// The event node of the input device of that name, once it has come (up to
// 30 s); empty when it did not.
inline std::string NodeOf(const std::string& name) {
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

// The calling thread's processor time, in microseconds.
inline double ThreadCpuUs() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

inline long InvoluntarySwitches() {
  rusage u{};
  ::getrusage(RUSAGE_THREAD, &u);
  return u.ru_nivcsw;
}

// A host's LED frames in one transfer: the writes of two LEDs or more (a
// pair's data with its strobe), how many of them the writer was preempted
// in (an involuntary context switch inside the write: the kernel injects a
// write's events one at a time, and the keyboard's LED work, woken by the
// first, may then send that LED as a report of its own, each report costing
// a USB keyboard a poll), and the writer's processor time before each:
// since its last LED write (the adapter's clear written back) and since the
// frame before.
struct FrameCount {
  int frames = 0, preempted = 0;
  std::vector<double> since_write_us, since_frame_us;
  double last_write_us = 0, last_frame_us = 0;
};

// write(2) of LED events, counted into c.
inline ssize_t CountedWrite(int fd, const void* buffer, std::size_t size, FrameCount& c) {
  const auto* ev = static_cast<const input_event*>(buffer);
  int leds = 0;
  for (std::size_t k = 0; k < size / sizeof(input_event); ++k) leds += ev[k].type == EV_LED ? 1 : 0;
  const double cpu = ThreadCpuUs();
  const long before = InvoluntarySwitches();
  const ssize_t n = ::write(fd, buffer, size);
  const long after = InvoluntarySwitches();
  if (leds >= 2) {
    ++c.frames;
    c.preempted += after > before ? 1 : 0;
    c.since_write_us.push_back(cpu - c.last_write_us);
    if (c.last_frame_us > 0) c.since_frame_us.push_back(cpu - c.last_frame_us);
    c.last_frame_us = cpu;
  }
  if (leds > 0) c.last_write_us = ThreadCpuUs();
  return n;
}

// The system's kernel, its LED writes counted.
class CountingKernel : public Kernel {
 public:
  explicit CountingKernel(FrameCount& count, Kernel& real = SystemKernel()) : count_(count), real_(real) {}
  int Open(const std::string& path) override { return real_.Open(path); }
  int OpenForReading(const std::string& path) override { return real_.OpenForReading(path); }
  int Ioctl(int fd, unsigned long request, void* arg) override { return real_.Ioctl(fd, request, arg); }
  long Read(int fd, void* buffer, std::size_t size) override { return real_.Read(fd, buffer, size); }
  long Write(int fd, const void* buffer, std::size_t size) override {
    const ssize_t n = CountedWrite(fd, buffer, size, count_);
    return n < 0 ? -errno : n;
  }
  int Poll(std::span<KernelPollFd> fds, int timeout_ms) override { return real_.Poll(fds, timeout_ms); }
  void Close(int fd) override { real_.Close(fd); }
  int ListDirectory(const std::string& path, std::vector<std::string>& names) override {
    return real_.ListDirectory(path, names);
  }
  std::uint32_t NowMs() override { return real_.NowMs(); }

 private:
  FrameCount& count_;
  Kernel& real_;
};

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

struct ProgramRun {
  TransferResult result;
  double ms = 0;  // from the transaction's start to its ending
};

// A Read or a Write by the program, on one window for all: the first Read
// fills it with the emulator's image, which every Write then writes back,
// so that every transfer moves the same image.
inline ProgramRun ProgramTransfer(const std::string& node, bool write, Kernel& kernel = SystemKernel()) {
  static MemoryForm form = [] {
    MemoryForm f;
    BuildPinLists(f);
    return f;
  }();
  DeviceLockKeys keys(kernel, node);
  NoPump pump;
  Link link{keys, pump, form};
  EndClock clock;
  const auto t0 = Clock::now();
  ProgramRun run{write ? WriteTransaction(form, link, clock) : ReadTransaction(form, link, clock)};
  run.ms = std::chrono::duration<double, std::milli>(clock.ended - t0).count();
  return run;
}

// The stand-in host. With spin_us, it spends that much processor time
// after each frame, as a host that does more for each pair would.
class PlainHost {
 public:
  explicit PlainHost(const std::string& node, FrameCount* count = nullptr, double spin_us = 0)
      : count_(count), spin_us_(spin_us), fd_(::open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC)) {
    if (fd_ >= 0) ::ioctl(fd_, EVIOCGRAB, 1);
  }
  ~PlainHost() {
    if (fd_ >= 0) ::close(fd_);
  }
  PlainHost(const PlainHost&) = delete;
  PlainHost& operator=(const PlainHost&) = delete;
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
    const std::size_t size = sizeof(input_event) * static_cast<std::size_t>(n + 1);
    [[maybe_unused]] const ssize_t w = count_ ? CountedWrite(fd_, ev, size, *count_) : ::write(fd_, ev, size);
    if (spin_us_ > 0 && n >= 2) {
      const double until = ThreadCpuUs() + spin_us_;
      while (ThreadCpuUs() < until) {
      }
    }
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

  FrameCount* count_;
  double spin_us_;
  int fd_;
  bool num_ = false, caps_ = false, scroll_ = false;
  Clock::time_point lowered_ = Clock::now() - 1s;
};

// The benchmarks' one option: --runs N. False, with the usage said, for anything else.
inline bool ReadRuns(int argc, char** argv, int& runs) {
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--runs" && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr, "usage: %s [--runs N]\n", argv[0]);
      return false;
    }
  }
  return true;
}

}  // namespace varnix::vm_bench
