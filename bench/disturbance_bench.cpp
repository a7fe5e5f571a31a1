// How often a transfer that someone disturbs still ends green with wrong
// data. The core's Read, Write and Verify run in this process on the X11
// backend against varnix-emulator (answering after 20 ms) on a private Xvfb;
// in each run another connection presses one lock key (Num, Caps or Scroll,
// at random) at a random moment of the transaction, released at once or
// held for 10 ms, either on the server's own keyboard (a keyboard of its
// own, as a user's is beside a real adapter) or through XTest (the one test
// keyboard that the emulator presses on too, as `xdotool key` does). Each
// run is judged by what a green ending promises: a Read's window holds the
// emulator's image, a Write's image is stored, a Verify's window matches;
// and, when the press came before the transaction's end, by all locks off.
//
//   varnix_disturbance_bench [--runs N]   N runs of each transaction and source
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "emulators/cli/emulator_options.h"
#include "emulators/cli/state_file.h"
#include "config/key_table.h"
#include "config/port_settings.h"
#include "harness/e2e_harness.h"
#include "link/led_link.h"
#include "link/x11/x11_lock_keys.h"
#include "support/no_pump.h"
#include "support/window_image.h"
#include "transfer/framing.h"
#include "form/form_gauge.h"
#include "form/memory_form.h"

// Last: Xlib's macros (None, Status) would clash with names above.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

using namespace varnix;
using namespace varnix::e2e;
using namespace std::chrono_literals;

namespace {

// Two images that a Read leaves as they are (see the end-to-end tests).
constexpr const char* kStored = "0004050607080900021a1b1c1d1e0100";
constexpr const char* kOther = "0004050707080900021a1b1c1d1e0100";

std::string Slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The other hand on the keyboard: one press of a lock key at a given moment.
class Presser {
 public:
  explicit Presser(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
    if (display_ == nullptr) return;
    int count = 0;
    XIDeviceInfo* info = XIQueryDevice(display_, XIAllDevices, &count);
    for (int i = 0; info != nullptr && i < count; ++i)
      if (info[i].use == XISlaveKeyboard && std::strstr(info[i].name, "XTEST") == nullptr)
        keyboard_ = XOpenDevice(display_, static_cast<XID>(info[i].deviceid));
    if (info != nullptr) XIFreeDeviceInfo(info);
  }
  ~Presser() {
    if (keyboard_ != nullptr) XCloseDevice(display_, keyboard_);
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  bool ok() const { return display_ != nullptr && keyboard_ != nullptr; }

  void Press(KeySym key, bool own_keyboard, std::chrono::milliseconds hold) {
    const KeyCode code = XKeysymToKeycode(display_, key);
    Key(code, own_keyboard, true);
    if (hold.count() > 0) std::this_thread::sleep_for(hold);
    Key(code, own_keyboard, false);
  }

 private:
  void Key(KeyCode code, bool own_keyboard, bool down) {
    if (own_keyboard) {
      XTestFakeDeviceKeyEvent(display_, keyboard_, code, down ? True : False, nullptr, 0, CurrentTime);
    } else {
      XTestFakeKeyEvent(display_, code, down ? True : False, CurrentTime);
    }
    XSync(display_, False);
  }
  Display* display_;
  XDevice* keyboard_ = nullptr;
};

enum class Kind { Read, Write, VerifySame, VerifyOther };
const char* const kKindNames[] = {"Read", "Write", "Verify (same)", "Verify (differs)"};

struct Tally {
  int runs = 0, green = 0, green_wrong = 0, disturbed = 0, other_red = 0, locks_left = 0, after_end = 0;
};

}  // namespace

int main(int argc, char** argv) {
  int runs = 10;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--runs" && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr, "usage: %s [--runs N]\n", argv[0]);
      return a == "--help" ? 0 : 2;
    }
  }
  std::string error;
  auto server = XServer::Start(error);
  if (!server) {
    std::fprintf(stderr, "varnix_disturbance_bench: %s\n", error.c_str());
    return 1;
  }
  const auto dir = std::filesystem::temp_directory_path() / ("varnix-disturbance-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto state = dir / "state";
  auto keys = X11LockKeys::Open(server->display().c_str(), error);
  Presser presser(server->display());
  XDriver driver(server->display());
  if (!keys || !presser.ok()) {
    std::fprintf(stderr, "varnix_disturbance_bench: %s\n", keys ? "the server has no keyboard of its own" : error.c_str());
    return 1;
  }
  std::optional<Child> emulator;
  auto start_emulator = [&] {
    emulator.reset();
    std::filesystem::remove(state);
    std::filesystem::remove(dir / "log");
    emulator = Child::Start({VARNIX_EMULATOR_PATH, "--image", kStored, "--state", state.string(), "--delay", "20",
                             "--log", (dir / "log").string()},
                            {{"DISPLAY", server->display()}}, (dir / "emulator.out").string(), error);
    const auto end = Clock::now() + 5s;
    while (Clock::now() < end && Slurp(dir / "log").find("locks") == std::string::npos) std::this_thread::sleep_for(10ms);
  };
  start_emulator();

  std::mt19937 random(12345);
  const KeySym lock_keys[] = {XK_Num_Lock, XK_Caps_Lock, XK_Scroll_Lock};
  Tally tally[2][4];
  for (int run = 0; run < runs; ++run) {
    for (int source = 0; source < 2; ++source) {
      for (int k = 0; k < 4; ++k) {
        const Kind kind = static_cast<Kind>(k);
        MemoryForm form;
        BuildPinLists(form);
        if (kind == Kind::Write || kind == Kind::VerifyOther) test::SetWindowTo(form, *ParseImageHex(kOther));
        if (kind == Kind::VerifySame) test::SetWindowTo(form, *ParseImageHex(kStored));
        test::NoPump pump;
        Link link{*keys, pump, form};
        const KeySym key = lock_keys[random() % 3];
        const auto moment = std::chrono::milliseconds(random() % 3200);
        const auto hold = random() % 2 == 0 ? 0ms : 10ms;
        Clock::time_point pressed{};
        std::thread hand([&] {
          std::this_thread::sleep_for(moment);
          pressed = Clock::now();
          presser.Press(key, source == 0, hold);
        });
        const char* gauge = kind == Kind::Read ? "GaugeRead" : kind == Kind::Write ? "GaugeWrite" : "GaugeVerify";
        switch (kind) {
          case Kind::Read: ReadOnGauge(form, link); break;
          case Kind::Write: WriteOnGauge(form, link); break;
          default: VerifyOnGauge(form, link); break;
        }
        const auto ended = Clock::now();
        hand.join();
        // Long enough for the emulator to save, and to go idle (1.5 s quiet).
        std::this_thread::sleep_for(1600ms);
        Tally& t = tally[source][k];
        ++t.runs;
        const bool green = form.ForeColor(gauge) == kGreen;
        const std::optional<Image> stored = ParseStateFile(Slurp(state));
        const Image kept = stored ? *stored : *ParseImageHex(kStored);
        bool right = false;
        switch (kind) {
          case Kind::Read: right = ImageToHex(test::ImageOfWindow(form)) == kStored; break;
          case Kind::Write: right = ImageToHex(kept) == kOther; break;
          case Kind::VerifySame: right = true; break;
          case Kind::VerifyOther: right = false; break;
        }
        if (green) ++t.green;
        if (green && !right) {
          ++t.green_wrong;
          std::printf("green with wrong data: %s, %s press of %s at %lld ms, held %lld ms\n", kKindNames[k],
                      source == 0 ? "keyboard" : "XTest", XKeysymToString(key), static_cast<long long>(moment.count()),
                      static_cast<long long>(hold.count()));
        }
        if (!green && form.log.back() == "ERROR !!! Transfer disturbed.") ++t.disturbed;
        else if (!green) ++t.other_red;
        // A press after the transaction's end is the user's own lock, left on.
        const bool after_end = pressed > ended;
        if (after_end) ++t.after_end;
        const Locks locks = driver.ReadLocks();
        if (locks != Locks{}) {
          if (!after_end) ++t.locks_left;
          // Put them off for the next run, as a user would.
          const LockState s = keys->ReadState();
          for (Lock lock : kLocks) SetLock(*keys, s, lock, false);
        }
        // A Write that stored something else: the emulator starts over with its image.
        if (ImageToHex(kept) != kStored) start_emulator();
      }
    }
  }
  std::printf("\n%-10s %-17s %5s %6s %12s %10s %10s %11s %10s\n", "press on", "transaction", "runs", "green",
              "green wrong", "disturbed", "other red", "after end", "locks left");
  for (int source = 0; source < 2; ++source)
    for (int k = 0; k < 4; ++k) {
      const Tally& t = tally[source][k];
      std::printf("%-10s %-17s %5d %6d %12d %10d %10d %11d %10d\n", source == 0 ? "keyboard" : "XTest", kKindNames[k],
                  t.runs, t.green, t.green_wrong, t.disturbed, t.other_red, t.after_end, t.locks_left);
    }
  emulator.reset();
  std::filesystem::remove_all(dir);
  return 0;
}
