// For scale: the least a host of the LED link can do, in plain Xlib, against
// the emulator program on a private Xvfb. It runs the read conversation
// (wake sequence, read command, the 64 pairs of the image) with nothing
// between the pairs but the hand-shake itself: it follows the indicators
// through XKB notifications only, presses Scroll Lock through XTest, and
// never asks the server anything while the pairs move.
//
// What it prints is the floor that this machine's X server and scheduler
// set: the time per pair, and the whole read over the 1620 ms of the wake
// sequence. varnix_transfer_bench prints the same figures for the program.
//
// With --window PROGRAM it also runs the reads while PROGRAM (varnixcfg, or
// any other window) is idle on the same display, between two series without
// it: what a window that receives the lock keys' events costs every pair,
// whoever the host is. The X server sends each lock-key press and release,
// and the keyboard state change it makes, to the window with the focus too.
//
// Run by hand, not as a test:  varnix_minimal_host [--runs N] [--window PROGRAM]
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "harness/e2e_harness.h"
#include "xvfb_server.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kImagePairs = 64;

struct Host {
  Display* dpy = nullptr;
  int xkb_event = 0;
  unsigned bit[3] = {0, 0, 0};  // Num Lock, Caps Lock, Scroll Lock indicator bits
  KeyCode key[3] = {0, 0, 0};
  unsigned state = 0;
  int strobes_seen = 0;  // times Scroll Lock was seen to come on

  bool Open(const char* name, std::string& error) {
    int major = XkbMajorVersion, minor = XkbMinorVersion, reason = 0, xkb_error = 0;
    dpy = XkbOpenDisplay(name, &xkb_event, &xkb_error, &major, &minor, &reason);
    if (dpy == nullptr) {
      error = "no display with XKB";
      return false;
    }
    int ev = 0, err = 0;
    if (!XTestQueryExtension(dpy, &ev, &err, &major, &minor)) {
      error = "no XTest";
      return false;
    }
    const char* names[3] = {"Num Lock", "Caps Lock", "Scroll Lock"};
    const KeySym syms[3] = {XK_Num_Lock, XK_Caps_Lock, XK_Scroll_Lock};
    for (int i = 0; i < 3; ++i) {
      int index = -1;
      if (!XkbGetNamedIndicator(dpy, XInternAtom(dpy, names[i], False), &index, nullptr, nullptr, nullptr) ||
          index < 0) {
        error = std::string("no indicator ") + names[i];
        return false;
      }
      bit[i] = 1u << index;
      key[i] = XKeysymToKeycode(dpy, syms[i]);
    }
    XkbSelectEventDetails(dpy, XkbUseCoreKbd, XkbIndicatorStateNotify, XkbAllIndicatorsMask,
                          XkbAllIndicatorsMask);
    XkbGetIndicatorState(dpy, XkbUseCoreKbd, &state);
    return true;
  }

  bool On(int i) const { return (state & bit[i]) != 0; }

  void Toggle(int i) {
    XTestFakeKeyEvent(dpy, key[i], True, CurrentTime);
    XTestFakeKeyEvent(dpy, key[i], False, CurrentTime);
    XFlush(dpy);
  }

  // Takes the notifications that have come; waits for more until pred holds
  // or the time runs out.
  template <typename Pred>
  bool WaitFor(Pred pred, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
      while (XPending(dpy) > 0) {
        XEvent e;
        XNextEvent(dpy, &e);
        if (e.type == xkb_event) {
          auto* xkb = reinterpret_cast<XkbEvent*>(&e);
          if (xkb->any.xkb_type == XkbIndicatorStateNotify) {
            if ((xkb->indicators.state & bit[2]) != 0 && (state & bit[2]) == 0) ++strobes_seen;
            state = xkb->indicators.state;
          }
        }
      }
      if (pred()) return true;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return false;
      pollfd p{ConnectionNumber(dpy), POLLIN, 0};
      poll(&p, 1, static_cast<int>(left.count()));
    }
  }

  // Raises the strobe. A press of a key that the adapter still holds (its
  // release not yet handled) toggles nothing, so a press that shows no
  // effect within a few milliseconds is made again.
  bool Strobe() {
    const int before = strobes_seen;
    for (int attempt = 0; attempt < 200; ++attempt) {
      Toggle(2);
      if (WaitFor([&] { return strobes_seen != before; }, std::chrono::milliseconds(5))) return true;
    }
    return false;
  }

  // Switches lock i to on, and waits to see it.
  bool Set(int i, bool on) {
    if (On(i) == on) return true;
    Toggle(i);
    return WaitFor([&] { return On(i) == on; }, std::chrono::milliseconds(1000));
  }
};

struct RunResult {
  bool ok = false;
  double wall_ms = 0;      // the whole read
  double pairs_ms = 0;     // from the command's strobe to the last pair taken
};

RunResult ReadOnce(Host& h) {
  using namespace std::chrono_literals;
  RunResult r;
  const auto t0 = Clock::now();
  for (int i = 0; i < 3; ++i) h.Set(i, false);
  std::this_thread::sleep_for(500ms);
  h.Set(1, true);
  std::this_thread::sleep_for(500ms);
  h.Set(0, true);
  std::this_thread::sleep_for(500ms);
  h.Set(2, true);
  std::this_thread::sleep_for(120ms);
  auto strobe_off = [&] { return !h.On(2); };
  if (!h.WaitFor(strobe_off, 1000ms)) return r;
  const auto p0 = Clock::now();
  // Read command: Num Lock on (already), Caps Lock off, then the strobe.
  h.Set(1, false);
  if (!h.Strobe()) return r;
  for (int pair = 0; pair < kImagePairs; ++pair) {
    if (!h.WaitFor(strobe_off, 1000ms)) return r;
    if (!h.Strobe()) return r;
  }
  const auto p1 = Clock::now();
  for (int i = 0; i < 3; ++i) h.Set(i, false);
  r.wall_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  r.pairs_ms = std::chrono::duration<double, std::milli>(p1 - p0).count();
  r.ok = true;
  return r;
}

pid_t Spawn(std::vector<std::string> args, char** env) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, args[0].c_str(), nullptr, nullptr, argv.data(), env) != 0) return -1;
  return pid;
}

pid_t StartEmulator(const std::string& path, const std::string& display) {
  return Spawn({path, "--display=" + display, "--image=0123456789ABCDEF0123456789ABCDEF"}, environ);
}

// The window's program on the private display, on Qt's X11 platform.
pid_t StartWindow(const std::string& path, const std::string& display) {
  std::vector<std::string> vars;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string var = *e;
    if (var.rfind("DISPLAY=", 0) != 0 && var.rfind("QT_QPA_PLATFORM=", 0) != 0) vars.push_back(var);
  }
  vars.push_back("DISPLAY=" + display);
  vars.push_back("QT_QPA_PLATFORM=xcb");
  std::vector<char*> env;
  for (auto& v : vars) env.push_back(v.data());
  env.push_back(nullptr);
  return Spawn({path}, env.data());
}

void Stop(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

// The medians of one series of reads.
struct Series {
  double ratio = 0, per_pair = 0;
  int done = 0;
};

// Runs reads and prints each, their medians, and the CPU that the X server
// and the window (pid 0: none) used per second of the series.
Series RunSeries(Host& host, int runs, pid_t server, pid_t window) {
  using varnix::e2e::ProcessCpuSeconds;
  const double s0 = ProcessCpuSeconds(server), w0 = window > 0 ? ProcessCpuSeconds(window) : 0;
  const auto t0 = Clock::now();
  std::printf("%-10s %9s %8s %9s\n", "read", "wall ms", "/1620", "ms/pair");
  std::vector<double> per_pair, ratio;
  for (int i = 0; i < runs; ++i) {
    const RunResult r = ReadOnce(host);
    if (!r.ok) {
      std::printf("#%-9d no answer\n", i + 1);
      continue;
    }
    // The command pair and the 64 of the image.
    const double pp = r.pairs_ms / (kImagePairs + 1);
    per_pair.push_back(pp);
    ratio.push_back(r.wall_ms / 1620.0);
    std::printf("#%-9d %9.1f %8.4f %9.3f\n", i + 1, r.wall_ms, r.wall_ms / 1620.0, pp);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  Series s;
  s.done = static_cast<int>(per_pair.size());
  if (!per_pair.empty()) {
    std::sort(per_pair.begin(), per_pair.end());
    std::sort(ratio.begin(), ratio.end());
    s.ratio = ratio[ratio.size() / 2];
    s.per_pair = per_pair[per_pair.size() / 2];
    std::printf("%-10s %9s %8.4f %9.3f\n", "median", "", s.ratio, s.per_pair);
  }
  const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  std::printf("CPU per wall second: Xvfb %.2f%%", 100.0 * (ProcessCpuSeconds(server) - s0) / wall);
  if (window > 0) std::printf(", the window %.2f%%", 100.0 * (ProcessCpuSeconds(window) - w0) / wall);
  std::printf("\n");
  std::fflush(stdout);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  std::string emulator = VARNIX_EMULATOR_PATH;
  std::string window;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--emulator") == 0 && i + 1 < argc) {
      emulator = argv[++i];
    } else if (std::strcmp(argv[i], "--window") == 0 && i + 1 < argc) {
      window = argv[++i];
    } else {
      std::fprintf(stderr, "usage: %s [--runs N] [--emulator PATH] [--window PROGRAM]\n", argv[0]);
      return 2;
    }
  }
  varnix::x11test::XvfbServer server;
  std::string error;
  if (!server.Start(error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  const pid_t emu = StartEmulator(emulator, server.display());
  if (emu < 0) {
    std::fprintf(stderr, "cannot start %s\n", emulator.c_str());
    return 1;
  }
  // The emulator binds Scroll_Lock to a modifier as it starts.
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  Host host;
  if (!host.Open(server.display().c_str(), error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    Stop(emu);
    return 1;
  }
  std::printf("plain Xlib host against varnix-emulator on Xvfb %s, %d reads\n", server.display().c_str(), runs);
  const Series alone = RunSeries(host, runs, server.pid(), 0);
  bool ok = alone.done > 0;
  if (!window.empty()) {
    const pid_t win = StartWindow(window, server.display());
    if (win < 0) {
      std::fprintf(stderr, "cannot start %s\n", window.c_str());
      ok = false;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // mapped and idle
      std::printf("\nthe same, with %s idle on the display\n", window.c_str());
      const Series with = RunSeries(host, runs, server.pid(), win);
      Stop(win);
      std::printf("\nthe same, without it again\n");
      const Series after = RunSeries(host, runs, server.pid(), 0);
      ok = ok && with.done > 0 && after.done > 0;
      if (ok) {
        std::printf("\nmedians: alone %.4f (%.3f ms/pair), with the window %.4f (%.3f ms/pair), alone again %.4f "
                    "(%.3f ms/pair)\n",
                    alone.ratio, alone.per_pair, with.ratio, with.per_pair, after.ratio, after.per_pair);
      }
    }
  }
  XCloseDisplay(host.dpy);
  Stop(emu);
  return ok ? 0 : 1;
}
