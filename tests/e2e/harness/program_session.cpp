#include "harness/program_session.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

#include "form/form_layout.h"

namespace varnix::e2e {
namespace {

using namespace std::chrono_literals;

// A file that does not exist or cannot be opened gives an empty string, so a log can be polled
// before its writer has created it.
std::string Slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Each channel may differ by up to 24, so 230 still matches 254 but 229 does not; one channel out
// of range is enough to reject.
bool Near(Rgb a, Rgb b) {
  return std::abs(a.r - b.r) <= 24 && std::abs(a.g - b.g) <= 24 && std::abs(a.b - b.b) <= 24;
}

}  // namespace

ProgramSession::ProgramSession(std::string program, std::string emulator, std::filesystem::path dir)
    : program_path_(std::move(program)), emulator_path_(std::move(emulator)), dir_(std::move(dir)) {}

// The window is asked to close first, which gives the program 3 s to end by itself before Stop
// sends signals. The driver goes before the server because it holds a connection to it.
ProgramSession::~ProgramSession() {
  StopEmulator();
  if (program_.pid() > 0 && driver_) {
    driver_->CloseWindow(kWindowTitle);
    program_.Wait(3s);
  }
  program_.Stop();
  driver_.reset();
  server_.reset();
}

bool ProgramSession::StartServer(std::string& error) {
  server_ = XServer::Start(error);
  if (!server_) return false;
  return UseServer(server_->display(), error);
}

// Also serves a display that this session did not start: server_ then stays empty and the
// destructor has no server to end. A driver from an earlier call is replaced.
bool ProgramSession::UseServer(const std::string& display, std::string& error) {
  display_ = display;
  driver_.emplace(display_);
  if (!driver_->ok()) {
    error = "cannot connect to " + display_ + " (or it has no XTest or XKB)";
    return false;
  }
  return true;
}

// Expects the first program's window to be up already, because it waits for two windows of the
// same title. It shares the runtime directory that StartProgram creates, but writes its output to
// a file of its own.
bool ProgramSession::StartSecondProgram(Child& second, Point at, std::string& error) {
  std::map<std::string, std::string> env = {{"DISPLAY", display_},
                                             {"QT_QPA_PLATFORM", "xcb"},
                                             {"XDG_RUNTIME_DIR", (dir_ / "runtime").string()},
                                             {"QT_ACCESSIBILITY", "0"},
                                             {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", ""}};
  // Entries of program_env replace the defaults above, and an empty value removes the variable
  // from the child's environment.
  for (const auto& [name, value] : program_env) env[name] = value;
  std::vector<std::string> argv{program_path_};
  argv.insert(argv.end(), program_args.begin(), program_args.end());
  auto child = Child::Start(argv, env, (dir_ / "program2.out").string(), error);
  if (!child) return false;
  // Handed over before the window is awaited, so the caller owns the process even when this
  // returns false.
  second = std::move(*child);
  if (!driver_->MoveNewestWindow(kWindowTitle, 2, at, 20s)) {
    error = "the second program's window did not show:\n" + Slurp(dir_ / "program2.out");
    return false;
  }
  std::this_thread::sleep_for(500ms);  // its first paint at its new place
  return true;
}

// Moves the centre by the difference of the two window origins: a centre at (140, 110) with
// origin_ (100, 50) becomes (640, 110) for a window at (600, 50).
Point ProgramSession::ControlCentreAt(Point origin, const std::string& name) const {
  const Point first = ControlCentre(name);
  return {first.x - origin_.x + origin.x, first.y - origin_.y + origin.y};
}

bool ProgramSession::StartProgram(std::string& error) {
  // The real program as a user starts it, on the X platform of the toolkit.
  const auto runtime = dir_ / "runtime";
  std::filesystem::create_directories(runtime);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  std::map<std::string, std::string> env = {{"DISPLAY", display_},
                                             {"QT_QPA_PLATFORM", "xcb"},
                                             {"XDG_RUNTIME_DIR", runtime.string()},
                                             {"QT_ACCESSIBILITY", "0"},
                                             {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", ""}};
  for (const auto& [name, value] : program_env) env[name] = value;
  std::vector<std::string> argv{program_path_};
  argv.insert(argv.end(), program_args.begin(), program_args.end());
  auto child = Child::Start(argv, env, (dir_ / "program.out").string(), error);
  if (!child) return false;
  program_ = std::move(*child);
  auto origin = driver_->WaitForWindow(kWindowTitle, 20s);
  if (!origin) {
    error = "the program's window did not show:\n" + Output();
    return false;
  }
  origin_ = *origin;
  // The layout's client area lies below the menu bar and above the status
  // line, which both add to the window.
  const FormLayout& layout = MainFormLayout();
  client_top_ = std::max(0, driver_->WindowHeight(kWindowTitle) - layout.client_height - layout.status_height);
  auto end = Clock::now() + 10s;
  while (Clock::now() < end && !Gauge("GaugeRead").drawn) std::this_thread::sleep_for(20ms);
  if (!Gauge("GaugeRead").drawn) {
    error = "the program's gauges were not drawn";
    return false;
  }
  std::this_thread::sleep_for(200ms);  // the rest of the first paint
  return true;
}

bool ProgramSession::StartEmulator(const std::vector<std::string>& options, std::string& error) {
  StopEmulator();
  // A new number for each start gives each run its own log name, so the search below is not
  // satisfied by what an earlier emulator of this session wrote.
  ++emulators_;
  std::vector<std::string> argv = {emulator_path_, "--display", display_, "--log",
                                   (dir_ / ("emulator-" + std::to_string(emulators_) + ".log")).string()};
  argv.insert(argv.end(), options.begin(), options.end());
  auto child = Child::Start(argv, {}, (dir_ / "emulator.out").string(), error);
  if (!child) return false;
  emulator_ = std::move(*child);
  auto end = Clock::now() + 10s;
  while (Clock::now() < end) {
    // The emulator counts as started once its log contains this word; if the process ends first,
    // the wait is cut short.
    if (EmulatorLog().find("locks") != std::string::npos) return true;
    if (!emulator_.running()) break;
    std::this_thread::sleep_for(10ms);
  }
  error = "the emulator did not start:\n" + Slurp(dir_ / "emulator.out");
  return false;
}

// Resetting to an empty Child makes a repeated call do nothing. The run number stays, so the last
// log can still be read afterwards.
void ProgramSession::StopEmulator() {
  if (emulator_.pid() > 0) emulator_.Stop();
  emulator_ = Child();
}

std::string ProgramSession::EmulatorLog() const {
  return Slurp(dir_ / ("emulator-" + std::to_string(emulators_) + ".log"));
}

std::string ProgramSession::Output() const {
  return "--- program:\n" + Slurp(dir_ / "program.out") + "--- emulator:\n" +
         Slurp(dir_ / "emulator.out") + "--- last emulator log (tail):\n" +
         [&] {
           std::string log = EmulatorLog();
           // Keeps the last 3000 bytes: a log of 3500 is cut from offset 500.
           return log.size() > 3000 ? log.substr(log.size() - 3000) : log;
         }();
}

Point ProgramSession::ControlOrigin(const std::string& name) const {
  const ControlLayout* c = FindControl(name);
  if (!c) return origin_;
  Point p{origin_.x + c->left, origin_.y + client_top_ + c->top};
  if (!c->parent.empty()) {
    const ControlLayout* parent = FindControl(c->parent);
    if (parent) p = {p.x + parent->left, p.y + parent->top};
  }
  return p;
}

Point ProgramSession::ControlCentre(const std::string& name) const {
  const ControlLayout* c = FindControl(name);
  Point p = ControlOrigin(name);
  if (c) p = {p.x + c->width / 2, p.y + c->height / 2};
  return p;
}

void ProgramSession::Click(const std::string& control) { driver_->Click(ControlCentre(control)); }

GaugeLook ProgramSession::Gauge(const std::string& gauge) { return GaugeAt(origin_, gauge); }

GaugeLook ProgramSession::GaugeAt(Point origin, const std::string& gauge) {
  const ControlLayout* g = FindControl(gauge);
  const Point at = ControlOrigin(gauge);
  return driver_->Gauge({at.x - origin_.x + origin.x, at.y - origin_.y + origin.y}, g ? g->width : 0,
                        g ? g->height : 0);
}

Ending ProgramSession::RunTransaction(const std::string& button, const std::string& gauge,
                                      std::chrono::milliseconds limit) {
  // Taken before the click, so the measured time includes delivering it.
  const auto t0 = Clock::now();
  Click(button);
  return WaitForEnding(gauge, t0, limit);
}

// All three buttons must agree with enabled in the same pass. The deadline is tested after the
// look, so even a zero limit gets one check.
bool ProgramSession::WaitForButtons(bool enabled, std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  for (;;) {
    bool all = true;
    for (const char* name : {"ButtonRead", "ButtonWrite", "ButtonVerify"}) {
      const ControlLayout* c = FindControl(name);
      all = all && c && driver_->ShowsDarkText(ControlOrigin(name), c->width, c->height) == enabled;
    }
    if (all) return true;
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
}

Ending ProgramSession::WaitForEnding(const std::string& gauge, Clock::time_point t0,
                                     std::chrono::milliseconds limit) {
  return WaitForEndingAt(origin_, gauge, t0, limit);
}

Ending ProgramSession::WaitForEndingAt(Point origin, const std::string& gauge, Clock::time_point t0,
                                       std::chrono::milliseconds limit) {
  // One pixel at the start of the bar tells the fill's colour: every
  // transaction has its gauge past 0 before it can end. It is looked at
  // rarely during the wake sequence, when nothing can end, and then every
  // millisecond, so that looking costs the X server next to nothing.
  constexpr double kWakeMs = 1620;
  Ending ending;
  Point probe = ControlOrigin(gauge);
  // The probe sits 3 pixels right and 4 down from the bar's corner, inside the part that fills
  // first.
  probe = {probe.x - origin_.x + origin.x + 3, probe.y - origin_.y + origin.y + 4};
  bool reset_seen = false;
  for (;;) {
    const auto now = Clock::now();
    if (now - t0 > limit) break;
    const double ms = MsBetween(t0, now);
    const Rgb c = driver_->Pixel(probe);
    // A finished bar keeps its colour until the next transaction resets it. Green or red therefore
    // counts only after navy or white has been seen, or the previous ending would be taken for
    // this one.
    if (Near(c, kNavy) || Near(c, kWhite)) reset_seen = true;
    if (reset_seen && (Near(c, kGreen) || Near(c, kRed))) {
      ending.ended = true;
      ending.ms = ms;
      break;
    }
    // Sleeps 20 ms per look until 1520 ms have passed, then 1 ms, so the finer steps begin 100 ms
    // ahead of the earliest ending.
    std::this_thread::sleep_for(ms < kWakeMs - 100 ? 20ms : 1ms);
  }
  // Read after a timeout too, so the caller can see how far the bar got when ended is false.
  ending.look = GaugeAt(origin, gauge);
  return ending;
}

std::optional<std::string> ProgramSession::ListText(const std::string& list) {
  const ControlLayout* c = FindControl(list);
  if (!c) return std::nullopt;
  Point field = ControlOrigin(list);
  driver_->Click({field.x + 12, field.y + c->height / 2});  // the text, not the arrow
  // Gives the field time to take the focus, since the copy acts on whichever field has it.
  std::this_thread::sleep_for(50ms);
  return driver_->CopyFocusedText(10s);
}

void ProgramSession::TypeInto(const std::string& list, const std::string& text) {
  const ControlLayout* c = FindControl(list);
  if (!c) return;
  Point field = ControlOrigin(list);
  driver_->Click({field.x + 12, field.y + c->height / 2});
  std::this_thread::sleep_for(50ms);
  // Control+A selects the old text, so the typing replaces it instead of adding to it.
  driver_->Key("a", true);
  driver_->Type(text);
  std::this_thread::sleep_for(100ms);
}

}  // namespace varnix::e2e
