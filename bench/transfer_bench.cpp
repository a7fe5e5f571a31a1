// The whole program's transfers, measured as a user would see them: on a
// private Xvfb, varnixcfg and varnix-emulator run as separate processes; the
// benchmark clicks Read, Write and Verify through XTest and times each click
// to the moment the gauge shows its final colour on the screen.
//
// For each transaction it prints the wall time, that time over the 1620 ms
// of the wake sequence, the host's time per pair (the wall time less the
// wake sequence, over the pairs of the conversation), and the CPU that the
// program and the X server used per second of it. Then the same with an
// emulator that answers after 20 ms, a Verify that finds a difference, the
// no-adapter Read and Write, and the program's peak memory. After every
// transaction it checks that all three locks are off and no lock key is
// held down.
//
// Run by hand, not as a test:  varnix_transfer_bench [--runs N]
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "config/port_settings.h"
#include "harness/program_session.h"
#include "link/led_link.h"
#include "link/x11/x11_lock_keys.h"
#include "support/no_pump.h"
#include "form/form_gauge.h"
#include "form/memory_form.h"

using namespace varnix;
using namespace varnix::e2e;
using namespace std::chrono_literals;

namespace {

constexpr double kWakeMs = 1620.0;
constexpr int kReadPairs = 65;   // the command pair and 64 pairs of the image
constexpr int kWritePairs = 66;  // and the closing pair

struct Result {
  Ending ending;
  // From the emulator's log, the median pair: from its sight of the host's
  // strobe to its own Scroll Lock press, and from that press to its sight of
  // the host's next strobe (the X server, the host, and the server again).
  double emulator_answer_ms = 0;
  double host_round_ms = 0;
  double program_cpu = 0;  // seconds
  double server_cpu = 0;
  double emulator_cpu = 0;
  bool locks_off = false;
  bool key_held = false;
};

// Reads the emulator's log lines ("<ms>  locks  num N caps N scroll N" and
// "<ms>  press  Scroll Lock") into the two halves of each pair's time.
void SplitPairs(const std::string& log, Result& r) {
  std::istringstream in(log);
  std::string line;
  double last_press = -1, strobe_seen = -1;
  std::vector<double> answers, rounds;
  bool own_clear_pending = false;  // its Scroll Lock press has not shown yet
  while (std::getline(in, line)) {
    double t = 0;
    char what[16] = {};
    if (std::sscanf(line.c_str(), "%lf %15s", &t, what) != 2) continue;
    if (std::strcmp(what, "locks") == 0) {
      if (line.find("scroll 0") != std::string::npos) {
        own_clear_pending = false;
      } else if (!own_clear_pending && strobe_seen < 0) {
        // The host's strobe (its own Num and Caps Lock presses show while
        // Scroll Lock is still on, before its clear: not counted).
        strobe_seen = t;
        if (last_press >= 0) rounds.push_back(t - last_press);
      }
    } else if (std::strcmp(what, "press") == 0 && line.find("Scroll Lock") != std::string::npos) {
      if (strobe_seen >= 0) answers.push_back(t - strobe_seen);
      last_press = t;
      strobe_seen = -1;
      own_clear_pending = true;
    }
  }
  // Medians: the wake sequence's waits fall between some of these.
  auto median = [](std::vector<double>& v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  r.emulator_answer_ms = median(answers);
  r.host_round_ms = median(rounds);
}

// Clicks the button, waits for the gauge's final colour, and measures.
Result Run(ProgramSession& session, const std::string& button, const std::string& gauge,
           std::chrono::seconds limit) {
  Result r;
  const pid_t program = session.program().pid();
  const pid_t server = session.server().pid();
  const pid_t emulator = session.emulator().pid();
  const double p0 = ProcessCpuSeconds(program), s0 = ProcessCpuSeconds(server);
  const double e0 = emulator > 0 ? ProcessCpuSeconds(emulator) : 0;
  const std::size_t log_before = session.EmulatorLog().size();
  r.ending = session.RunTransaction(button, gauge, limit);
  r.program_cpu = ProcessCpuSeconds(program) - p0;
  r.server_cpu = ProcessCpuSeconds(server) - s0;
  if (emulator > 0) r.emulator_cpu = ProcessCpuSeconds(emulator) - e0;
  // The ending's half-second wait, then the buttons are back.
  std::this_thread::sleep_for(700ms);
  if (emulator > 0) SplitPairs(session.EmulatorLog().substr(log_before), r);
  r.locks_off = session.driver().ReadLocks() == Locks{};
  r.key_held = session.driver().AnyLockKeyDown();
  return r;
}

// The same transactions run by the core itself in this process, on the X11
// backend with no window (a pump that does nothing): what the link and the
// backend cost without the toolkit.
class StampingForm : public MemoryForm {
 public:
  void SetForeColor(std::string_view gauge, Rgb color) override {
    MemoryForm::SetForeColor(gauge, color);
    if (color == kGreen || color == kRed) ended = Clock::now();
  }
  Clock::time_point ended{};
};

struct CoreResult {
  double wall_ms = 0;
  double cpu = 0;
  Rgb color{};
};

CoreResult RunCore(X11LockKeys& keys, StampingForm& form, TransferResult (*transaction)(MemoryForm&, Link&),
                   const char* gauge) {
  test::NoPump pump;
  Link link{keys, pump, form};
  const double c0 = ProcessCpuSeconds(::getpid());
  const auto t0 = Clock::now();
  transaction(form, link);
  CoreResult r;
  r.wall_ms = MsBetween(t0, form.ended);
  // The ending's wait is not part of the transaction's time.
  r.cpu = ProcessCpuSeconds(::getpid()) - c0;
  r.color = form.ForeColor(gauge);
  return r;
}

const char* ColourName(const GaugeLook& look) {
  if (!look.color) return "none";
  if (*look.color == kGreen) return "green";
  if (*look.color == kRed) return "red";
  if (*look.color == kNavy) return "navy";
  return "?";
}

void PrintHeader() {
  std::printf("%-20s %8s %7s %8s %8s %8s %8s %8s %8s %-10s %s\n", "transaction", "wall ms", "/1620", "ms/pair",
              "program", "Xvfb", "emulator", "emu ans", "round", "gauge", "locks after");
}

void Print(const std::string& name, const Result& r, int pairs) {
  const double wall_ms = r.ending.ms;
  const double wall_s = wall_ms / 1000.0;
  char per_pair[32] = "-";
  if (pairs > 0) std::snprintf(per_pair, sizeof per_pair, "%.3f", (wall_ms - kWakeMs) / pairs);
  char gauge[32];
  std::snprintf(gauge, sizeof gauge, "%s %d", ColourName(r.ending.look), r.ending.look.progress);
  std::printf("%-20s %8.1f %7.4f %8s %7.2f%% %7.2f%% %7.2f%% %8.3f %8.3f %-10s %s\n", name.c_str(),
              r.ending.ended ? wall_ms : -1.0, wall_ms / kWakeMs, per_pair,
              wall_s > 0 ? 100.0 * r.program_cpu / wall_s : 0.0, wall_s > 0 ? 100.0 * r.server_cpu / wall_s : 0.0,
              wall_s > 0 ? 100.0 * r.emulator_cpu / wall_s : 0.0, r.emulator_answer_ms, r.host_round_ms, gauge,
              r.key_held ? "KEY HELD DOWN" : (r.locks_off ? "all off" : "NOT ALL OFF"));
  std::fflush(stdout);
}

// An image that the profiles leave as it is: port 1 "Custom" with letters,
// port 2 "Atari / Commodore C64" with its fixed pins as its profile sets them.
constexpr const char* kImage = "0004050607080900021a1b1c1d1e0100";
constexpr const char* kOtherImage = "0004050707080900021a1b1c1d1e0100";  // port 1 pin 3 differs

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  std::string program = VARNIX_PROGRAM_PATH;
  std::string emulator = VARNIX_EMULATOR_PATH;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--runs" && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
    else if (a == "--program" && i + 1 < argc) program = argv[++i];
    else if (a == "--emulator" && i + 1 < argc) emulator = argv[++i];
    else {
      std::fprintf(stderr, "usage: %s [--runs N] [--program PATH] [--emulator PATH]\n", argv[0]);
      return 2;
    }
  }
  const auto dir = std::filesystem::temp_directory_path() / ("varnix-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string state = (dir / "state").string();
  int status = 0;
  {
    ProgramSession session(program, emulator, dir);
    std::string error;
    // The program first: it binds Scroll Lock itself if the server has it on
    // no modifier, and keeps it bound while emulators come and go.
    if (!session.Start(error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
    std::printf("varnixcfg against varnix-emulator on Xvfb %s, %d runs each; CPU is per wall second\n",
                session.server().display().c_str(), runs);
    {
      // What the benchmark's own looking at the screen costs, with nothing
      // else going on: a transaction's worth of it, on the Write gauge.
      const pid_t server = session.server().pid(), program_pid = session.program().pid();
      const double s0 = ProcessCpuSeconds(server), p0 = ProcessCpuSeconds(program_pid);
      const auto t0 = Clock::now();
      session.WaitForEnding("GaugeWrite", t0, std::chrono::milliseconds(1800));
      const double wall = MsBetween(t0, Clock::now()) / 1000.0;
      std::printf("Idle, only looking at the screen: program %.2f%%, Xvfb %.2f%% of a core\n",
                  100.0 * (ProcessCpuSeconds(program_pid) - p0) / wall, 100.0 * (ProcessCpuSeconds(server) - s0) / wall);
    }

    struct Row {
      const char* name;
      const char* button;
      const char* gauge;
      int pairs;
    };
    const Row rows[] = {{"Read", "ButtonRead", "GaugeRead", kReadPairs},
                        {"Write", "ButtonWrite", "GaugeWrite", kWritePairs},
                        {"Verify", "ButtonVerify", "GaugeVerify", kReadPairs}};
    auto start_emulator = [&](const char* image, int delay) {
      if (session.StartEmulator({"--image", image, "--state", state, "--delay", std::to_string(delay)}, error))
        return true;
      std::fprintf(stderr, "%s\n", error.c_str());
      return false;
    };
    for (int delay : {0, 20}) {
      if (!start_emulator(kImage, delay)) return 1;
      std::printf("\nEmulator answering %s\n", delay == 0 ? "at once" : "after 20 ms");
      PrintHeader();
      for (const Row& row : rows) {
        std::vector<Result> results;
        for (int i = 0; i < (delay == 0 ? runs : 1); ++i) {
          results.push_back(Run(session, row.button, row.gauge, 60s));
          Print(std::string(row.name) + " #" + std::to_string(i + 1), results.back(), row.pairs);
          if (!results.back().ending.ended || results.back().key_held || !results.back().locks_off) status = 1;
        }
        if (results.size() > 1) {
          std::sort(results.begin(), results.end(),
                    [](const Result& a, const Result& b) { return a.ending.ms < b.ending.ms; });
          Print(std::string(row.name) + " median", results[results.size() / 2], row.pairs);
        }
      }
      // A Verify that finds port 1's pin 3 changed in the adapter.
      if (!start_emulator(kOtherImage, delay)) return 1;
      Print("Verify, mismatch", Run(session, "ButtonVerify", "GaugeVerify", 60s), 0);
    }

    {
      if (!start_emulator(kImage, 0)) return 1;
      std::string why;
      auto keys = X11LockKeys::Open(session.server().display().c_str(), why);
      if (!keys) {
        std::fprintf(stderr, "%s\n", why.c_str());
        return 1;
      }
      StampingForm form;
      BuildPinLists(form);
      std::printf("\nThe core alone (the link on the X11 backend, no window), emulator answering at once\n");
      std::printf("%-20s %8s %7s %8s %8s %s\n", "transaction", "wall ms", "/1620", "ms/pair", "host", "gauge");
      struct CoreRow {
        const char* name;
        TransferResult (*run)(MemoryForm&, Link&);
        const char* gauge;
        int pairs;
      };
      const CoreRow core_rows[] = {{"Read", ReadOnGauge, "GaugeRead", kReadPairs},
                                   {"Write", WriteOnGauge, "GaugeWrite", kWritePairs},
                                   {"Verify", VerifyOnGauge, "GaugeVerify", kReadPairs}};
      for (const CoreRow& row : core_rows) {
        for (int i = 0; i < runs; ++i) {
          CoreResult r = RunCore(*keys, form, row.run, row.gauge);
          // The CPU includes the ending's half-second wait.
          std::printf("%-20s %8.1f %7.4f %8.3f %7.2f%% %s\n", (std::string(row.name) + " #" + std::to_string(i + 1)).c_str(),
                      r.wall_ms, r.wall_ms / kWakeMs, (r.wall_ms - kWakeMs) / row.pairs,
                      100.0 * r.cpu / (r.wall_ms / 1000.0 + 0.5),
                      r.color == kGreen ? "green" : (r.color == kRed ? "red" : "?"));
        }
      }
      std::fflush(stdout);
    }

    session.StopEmulator();
    std::printf("\nNo adapter\n");
    PrintHeader();
    Print("Read, no adapter", Run(session, "ButtonRead", "GaugeRead", 30s), 0);
    Print("Write, no adapter", Run(session, "ButtonWrite", "GaugeWrite", 90s), 0);

    const long hwm = ProcessPeakRssKb(session.program().pid());
    session.driver().CloseWindow(kWindowTitle);
    session.program().Wait(5s);
    session.program().Stop();
    const long maxrss = session.program().max_rss_kb();
    std::printf("\nProgram peak memory: %.1f MB resident (VmHWM %ld kB, ru_maxrss %ld kB)\n",
                static_cast<double>(std::max(hwm, maxrss)) / 1024.0, hwm, maxrss);
  }
  std::filesystem::remove_all(dir);
  return status;
}
