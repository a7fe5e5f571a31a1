// A Read through the real kernel, side by side with a plain stand-in host,
// in the virtual machine of tests/vm/ (as root): the adapter is
// varnix-emulator --uhid, a USB HID keyboard that the kernel's HID stack
// drives as it drives the adapter on USB. Software emulation slows both
// hosts alike, so what counts is their ratio.
//
// The program's side is the device backend and the link in this process,
// from the transaction's start to its gauge's final colour. The stand-in
// does a Read with nothing else: open, EVIOCGRAB, the wake sequence and the
// read command as LED writes, then for each pair a wait for the adapter's
// key events (written back as LEDs, as the system does for a keyboard) and
// the strobe raised again. Like any host on this kernel it keeps a cleared
// strobe off for 5 ms, and sleeps at least once, before raising it: the
// kernel's LED work queue would otherwise send both edges as one, and the
// adapter would never see it clear.
//
// Run by hand in the VM, not as a test:
//   tests/vm/vm.sh run build/vm-cache /tmp/bench build/bench/varnix_vm_device_bench --runs 5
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
#include <string>
#include <thread>
#include <vector>

#include "config/port_settings.h"
#include "harness/e2e_harness.h"
#include "link/device/device_lock_keys.h"
#include "link/device/kernel.h"
#include "form/form_progress.h"
#include "form/memory_form.h"

using namespace varnix;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr const char* kImage = "0004050607080900021a1b1c1d1e0100";
constexpr double kWakeMs = 1620.0;
constexpr double kPairs = 65;  // the command pair and the image's 64

double MsSince(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

std::string NodeOf(const std::string& name) {
  for (int i = 0; i < 500; ++i) {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/sys/class/input", ec)) {
      std::ifstream in(e.path() / "device" / "name");
      std::string text;
      std::getline(in, text);
      const std::string node = e.path().filename().string();
      if (text == name && node.rfind("event", 0) == 0) return "/dev/input/" + node;
    }
    std::this_thread::sleep_for(20ms);
  }
  return {};
}

class NoPump : public EventPump {
 public:
  void Pump() override {}
};

// Notes when the gauge takes its final colour, as the user sees the end.
class ClockedForm : public MemoryForm {
 public:
  void SetForeColor(std::string_view gauge, Rgb color) override {
    MemoryForm::SetForeColor(gauge, color);
    if (color != kNavy) ended = Clock::now();
  }
  Clock::time_point ended;
};

double ProgramRead(const std::string& node, std::string& ending) {
  DeviceLockKeys keys(SystemKernel(), node);
  NoPump pump;
  ClockedForm form;
  BuildPinLists(form);
  Link link{keys, pump, form};
  const auto t0 = Clock::now();
  ending = ReadTransaction(form, link).line;
  return std::chrono::duration<double, std::milli>(form.ended - t0).count();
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
  // The read conversation; the time from its start to the locks released.
  double Read(bool& answered) {
    const auto t0 = Clock::now();
    Set(false, false, false);
    std::this_thread::sleep_for(500ms);
    Set(false, true, false);
    std::this_thread::sleep_for(500ms);
    Set(true, true, false);
    std::this_thread::sleep_for(500ms);
    Set(true, true, true);
    std::this_thread::sleep_for(120ms);
    answered = WaitClear();
    Set(true, false, true);  // the read command, pair 1
    for (int pair = 0; pair < 64 && answered; ++pair) {
      answered = WaitClear();
      Set(num_, caps_, true);  // the pair taken: the strobe raised
    }
    Set(false, false, false);
    return MsSince(t0);
  }

 private:
  int fd_;
  bool num_ = false, caps_ = false, scroll_ = false;
  Clock::time_point lowered_ = Clock::now() - 1s;
};

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr, "usage: %s [--runs N]\n", argv[0]);
      return 2;
    }
  }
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
    program.push_back(ProgramRead(node, ending));
    std::this_thread::sleep_for(1600ms);  // the emulator back to idle
    PlainHost host(node);
    if (!host.ok()) return 1;
    plain.push_back(host.Read(answered));
    std::this_thread::sleep_for(1600ms);
  }
  const double p = Median(program), s = Median(plain);
  std::printf("A Read through Debian's kernel (in qemu, software emulation) against varnix-emulator --uhid,\n");
  std::printf("medians of %d runs\n", runs);
  std::printf("%-28s %10s %14s  %s\n", "Host", "Read", "Per pair", "Ending");
  std::printf("%-28s %7.0f ms %11.2f ms  %s\n", "varnixcfg's device backend", p, (p - kWakeMs) / kPairs, ending.c_str());
  std::printf("%-28s %7.0f ms %11.2f ms  %s\n", "plain stand-in host", s, (s - kWakeMs) / kPairs,
              answered ? "all pairs answered" : "NOT ANSWERED");
  std::printf("Ratio of the whole Read: %.3f; of the time per pair: %.2f\n", p / s,
              (p - kWakeMs) / std::max(0.01, s - kWakeMs));
  emulator->Stop();
  return 0;
}
