// The transfers through the device backend, against the emulated adapter
// behind a simulated input device on the simulated kernel's virtual clock.
// What the virtual clock shows is the conversation's own timing, from the
// start to the gauge's final colour (the time a real device would take with
// an adapter that answers as configured, less the kernel's own); what
// this benchmark measures besides is what the backend itself costs: the
// processor time of a whole transaction, and the kernel calls it makes per
// pair (reads, writes, ioctls, polls through the seam).
//
// Run by hand, not as a test:  varnix_device_bench [--runs N]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "config/port_settings.h"
#include "link/device/device_lock_keys.h"
#include "sim/kernel/adapter_device.h"
#include "sim/kernel/simulated_input.h"
#include "support/adapter_rig.h"
#include "form/form_gauge.h"
#include "form/memory_form.h"

using namespace varnix;

namespace {

constexpr double kWakeMs = 1620.0;
constexpr double kPairs = 64 + 1;  // the image's pairs and the command pair

// Counts the kernel calls that pass through the seam.
class CountingKernel : public Kernel {
 public:
  explicit CountingKernel(SimulatedInput& inner) : inner_(inner) {}
  int Open(const std::string& p) override { return ++calls, inner_.Open(p); }
  int OpenForReading(const std::string& p) override { return ++calls, inner_.OpenForReading(p); }
  int Ioctl(int fd, unsigned long r, void* a) override { return ++calls, inner_.Ioctl(fd, r, a); }
  long Read(int fd, void* b, std::size_t n) override { return ++calls, inner_.Read(fd, b, n); }
  long Write(int fd, const void* b, std::size_t n) override { return ++calls, inner_.Write(fd, b, n); }
  int Poll(std::span<KernelPollFd> f, int t) override { return ++calls, inner_.Poll(f, t); }
  void Close(int fd) override { ++calls, inner_.Close(fd); }
  int ListDirectory(const std::string& p, std::vector<std::string>& n) override {
    return ++calls, inner_.ListDirectory(p, n);
  }
  std::uint32_t NowMs() override { return inner_.NowMs(); }
  unsigned long calls = 0;

 private:
  SimulatedInput& inner_;
};

double CpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

struct Figures {
  double virtual_ms, cpu_ms, calls_per_pair;
  std::string ending;
};

enum class Kind { Read, Write, Verify };

// Notes the virtual time at which a gauge takes its final colour, as the
// user sees the transaction end (the buttons come back 500 ms later).
class ClockedForm : public MemoryForm {
 public:
  explicit ClockedForm(Kernel& clock) : clock_(clock) {}
  void SetForeColor(std::string_view gauge, Rgb color) override {
    MemoryForm::SetForeColor(gauge, color);
    if (color != kNavy) ended_at = clock_.NowMs();
  }
  std::uint32_t ended_at = 0;

 private:
  Kernel& clock_;
};

Figures RunOnce(Kind kind, std::uint32_t answer_delay_ms, bool absent) {
  const Image image = test::MakeImage({0x83, 5, 7, 0x2C, 0xE7, 0, 4, 1, 0x02, 30, 0, 0, 9, 8, 1, 0});
  SimulatedInput input(0, 0);  // pumps take no virtual time: only the waits do
  SimAdapterDevice adapter({.image = image, .answer_delay_ms = answer_delay_ms, .absent = absent});
  adapter.Plug(input);
  CountingKernel kernel(input);
  DeviceLockKeys keys(kernel, "");
  ClockedForm form(input);
  BuildPinLists(form);
  Link link{keys, input, form};
  if (kind == Kind::Verify) {  // a Read first, so the Verify agrees
    ReadOnGauge(form, link);
    form.log = {"Memo1"};
  }
  const std::uint32_t start = input.NowMs();
  const unsigned long calls = kernel.calls;
  const double cpu = CpuMs();
  switch (kind) {
    case Kind::Read: ReadOnGauge(form, link); break;
    case Kind::Write: WriteOnGauge(form, link); break;
    case Kind::Verify: VerifyOnGauge(form, link); break;
  }
  return {static_cast<double>(form.ended_at - start), CpuMs() - cpu,
          static_cast<double>(kernel.calls - calls) / kPairs, form.log.back()};
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 9;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
    else {
      std::fprintf(stderr, "usage: %s [--runs N]\n", argv[0]);
      return 2;
    }
  }
  std::printf("Device backend on the simulated kernel, medians of %d runs\n", runs);
  std::printf("%-26s %12s %10s %12s %14s  %s\n", "Transaction", "Virtual", "÷ wake-up", "Backend CPU",
              "Calls per pair", "Ending");
  struct Row {
    const char* name;
    Kind kind;
    std::uint32_t delay;
    bool absent;
  };
  const Row rows[] = {{"Read", Kind::Read, 0, false},         {"Write", Kind::Write, 0, false},
                      {"Verify", Kind::Verify, 0, false},     {"Read, answers after 20 ms", Kind::Read, 20, false},
                      {"Read, no adapter", Kind::Read, 0, true}, {"Write, no adapter", Kind::Write, 0, true}};
  for (const Row& row : rows) {
    std::vector<double> virt, cpu, calls;
    std::string ending;
    for (int r = 0; r < runs; ++r) {
      const Figures f = RunOnce(row.kind, row.delay, row.absent);
      virt.push_back(f.virtual_ms);
      cpu.push_back(f.cpu_ms);
      calls.push_back(f.calls_per_pair);
      ending = f.ending;
    }
    std::printf("%-26s %9.0f ms %10.3f %9.3f ms %14.1f  %s\n", row.name, Median(virt), Median(virt) / kWakeMs,
                Median(cpu), Median(calls), ending.c_str());
  }
  return 0;
}
