// What one lock-key state read and one toggle cost through an X server, on a
// private Xvfb: the round trip of a state read, a toggle followed by a read,
// and how often the other connection already sees a toggle that was only
// flushed, against one that was synchronized.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "link/x11/x11_lock_keys.h"
#include "xvfb_server.h"

using Clock = std::chrono::steady_clock;

namespace {

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double Percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

double CpuMs() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

double UsSince(Clock::time_point t) { return std::chrono::duration<double, std::micro>(Clock::now() - t).count(); }

void Report(const char* what, const std::vector<double>& us) {
  std::printf("%-44s median %7.1f us   p90 %7.1f us   max %8.1f us   (n=%zu)\n", what, Median(us), Percentile(us, 0.9),
              *std::max_element(us.begin(), us.end()), us.size());
}

}  // namespace

int main() {
  constexpr int kRuns = 2000;
  varnix::x11test::XvfbServer server;
  std::string error;
  if (!server.Start(error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  auto keys = varnix::X11LockKeys::Open(server.display().c_str(), error);
  if (!keys) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  std::printf("Xvfb on %s, %d runs each\n", server.display().c_str(), kRuns);

  varnix::LockState state;
  std::vector<double> read_us, toggle_read_us;
  int own_mismatch = 0;
  for (int i = 0; i < kRuns; ++i) {
    auto t = Clock::now();
    state = keys->ReadState();
    read_us.push_back(UsSince(t));
  }
  for (int i = 0; i < kRuns; ++i) {
    const bool was = state.caps;
    auto t = Clock::now();
    keys->Toggle(varnix::Lock::Caps);  // press + release, XFlush only
    state = keys->ReadState();
    toggle_read_us.push_back(UsSince(t));
    if (state.caps == was) ++own_mismatch;
  }
  Report("link state read (from what is known)", read_us);
  Report("toggle (press+release, XFlush) + state read", toggle_read_us);
  std::printf("same connection: %d of %d reads after a flushed toggle missed it\n", own_mismatch, kRuns);

  // A strobe wait with nobody answering, as the link runs it: state read,
  // then WaitForChange(1), for one second.
  {
    const double cpu0 = CpuMs();
    const auto t0 = Clock::now();
    int passes = 0;
    while (UsSince(t0) < 1e6) {
      state = keys->ReadState();
      keys->WaitForChange(1);
      ++passes;
    }
    std::printf("link wait loop, 1 s, no change: %d passes, %.1f ms CPU in this process\n", passes, CpuMs() - cpu0);
  }

  // The other side: does a second connection's read see a toggle that the
  // first connection has only flushed?
  Display* other = XOpenDisplay(server.display().c_str());
  Display* self = XOpenDisplay(server.display().c_str());
  if (other == nullptr || self == nullptr) return 1;
  const KeyCode caps = XKeysymToKeycode(self, XK_Caps_Lock);
  const Atom caps_name = XInternAtom(other, "Caps Lock", False);
  auto other_sees = [&]() {
    Bool on = False;
    XkbGetNamedIndicator(other, caps_name, nullptr, &on, nullptr, nullptr);
    return on == True;
  };
  for (int sync = 0; sync < 2; ++sync) {
    int missed = 0;
    std::vector<double> us;
    bool expect = other_sees();
    for (int i = 0; i < kRuns; ++i) {
      auto t = Clock::now();
      XTestFakeKeyEvent(self, caps, True, CurrentTime);
      XTestFakeKeyEvent(self, caps, False, CurrentTime);
      if (sync) XSync(self, False);
      else XFlush(self);
      us.push_back(UsSince(t));
      expect = !expect;
      if (other_sees() != expect) {
        ++missed;
        XSync(self, False);
      }
    }
    std::printf("other connection after %s: %d of %d reads missed the toggle\n", sync ? "XSync" : "XFlush", missed,
                kRuns);
    Report(sync ? "toggle with XSync" : "toggle with XFlush", us);
  }
  XCloseDisplay(other);
  XCloseDisplay(self);
  return 0;
}
