// Start-up: the command line first; with no command the application object
// and its name, the lock keys (the adapter's own device, or the X
// display's), the one window, and the event loop until it is closed.
// A command runs without any window.
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/before_backend.h"
#include "cli/command_line.h"
#include "cli/exit_codes.h"
#include "cli/run_command.h"
#include "platform/printable.h"
#include "platform/standard_descriptors.h"
#include "link/device/device_key_source.h"
#include "link/device/device_lock_keys.h"
#include "link/x11/x11_key_source.h"
#include "startup/backend_choice.h"
#include "startup/stop_signals.h"
#include "startup/udev_setup.h"
#include "form/form_layout.h"
#include "ui/qt/app_icon.h"
#include "ui/qt/configuration_actions.h"
#include "ui/qt/display_probe.h"
#include "ui/qt/main_window.h"

namespace varnix::qt {
namespace {

QString Q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// The installed desktop entry's name, without ".desktop": Wayland
// compositors match the window to that entry (its name, its icon) by it.
constexpr const char* kDesktopFileName = "io.github.varnixcfg.varnixcfg";

// The gauges repaint at once, between two pairs of a transfer. Through the
// X server's shared memory each such repaint first waits for a round trip
// (Qt must know that the server has read the last picture of the gauge
// before painting over it), which takes several times as long as sending the
// gauge's few pixels over the connection. The window is small: its pixels
// go over the connection, unless the user has chosen otherwise.
void PaintOverTheConnection() {
  if (!qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM")) qputenv("QT_XCB_NO_MITSHM", "1");
}

// Qt's own command line: the program's name, the X11 platform and the
// display that the lock keys use, and nothing of the user's. Qt acts on
// options such as -display, -platform or -qwindowgeometry wherever they
// stand in argv, and on QT_QPA_PLATFORM (which "-platform" here overrides):
// any of them could put the window on another display than the lock keys it
// drives. Qt keeps argc and argv for the application's whole life. With the
// device backend the lock keys are on no display: Qt then chooses its
// platform as it would for any program (Wayland, X11 or the framebuffer).
class QtCommandLine {
 public:
  // platform: "xcb" when the window must sit on the X display (display;
  // empty: $DISPLAY), "wayland", or empty for Qt's own choice.
  QtCommandLine(const char* program, const std::string& platform, const std::string& display)
      : strings_{program != nullptr ? program : "varnixcfg"} {
    if (!platform.empty()) {
      strings_.emplace_back("-platform");
      strings_.push_back(platform);
    }
    if (platform == "xcb" && !display.empty()) {
      strings_.emplace_back("-display");
      strings_.push_back(display);
    }
    for (std::string& s : strings_) argv_.push_back(s.data());
    argv_.push_back(nullptr);
    argc_ = static_cast<int>(strings_.size());
  }
  QtCommandLine(const QtCommandLine&) = delete;
  QtCommandLine& operator=(const QtCommandLine&) = delete;

  int& argc() { return argc_; }
  char** argv() { return argv_.data(); }

 private:
  std::vector<std::string> strings_;
  std::vector<char*> argv_;
  int argc_ = 0;
};

// A command's waits need no window: the backend watches the lock keys itself.
class NoWindowPump : public varnix::EventPump {
 public:
  void Pump() override {}
};

// The lock keys of a window that could reach none: it still edits, loads and
// saves configurations, and its transactions say why they cannot run
// (MainWindow::SetUnavailable) before they would ask these for anything.
class NoLockKeys : public varnix::LockKeys {
 public:
  varnix::LockState ReadState() override { return {}; }
  void PressAndRelease(varnix::Lock, bool) override {}
  std::uint32_t GetTickCount() override { return 0; }
  void WaitForChange(std::uint32_t) override {}
  bool BeginConversation() override { return false; }
};

// Opens the window and runs it until it is closed; a file given on the
// command line is loaded into it first.
// open_keys: the joystick tester's keys (none: it says it cannot hear the adapter).
int RunWindow(varnix::LockKeys& keys, const std::string& file, const std::string& unavailable,
              const varnix::cli::KeySourceOpener& open_keys = nullptr) {
  // One font throughout: the window's, for its menus and its dialogs too.
  QApplication::setFont(WindowFont());
  MainWindow form(keys);
  if (!unavailable.empty()) form.SetUnavailable(unavailable);
  if (open_keys) form.SetKeySourceOpener(open_keys);
  // SIGINT, SIGTERM, SIGHUP: a running transaction ends at its next pump, and
  // the window closes as the close box closes it, after that transaction.
  form.link().stop = &varnix::ProgramStopRequest();
  QSocketNotifier stop(varnix::InstallStopSignals(), QSocketNotifier::Read);
  QObject::connect(&stop, &QSocketNotifier::activated, &form, [&form] { form.CloseWithoutAsking(); });
  form.show();
  if (!file.empty()) form.configuration_actions().OpenFile(QString::fromStdString(file));
  return QApplication::exec();
}

// The backend that --backend and --device ask for (the parser has checked the name).
varnix::BackendRequest RequestOf(const varnix::cli::CommandLine& line) {
  varnix::BackendRequest request;
  varnix::ParseBackendKind(line.backend.empty() ? "auto" : line.backend, request.kind);
  request.device_path = line.device;
  return request;
}

// Said once on the standard error: a refusal, or how start-up chose.
void Tell(const std::string& text) { std::fprintf(stderr, "varnixcfg: %s\n", varnix::Printable(text).c_str()); }

// The joystick tester's keys: on the adapter's own device, the node named
// or the one the Read found; on the X display, every keyboard's.
std::unique_ptr<varnix::KeySource> OpenKeySource(const varnix::OpenedBackend& backend,
                                                 const varnix::cli::CommandLine& line, std::string& why_not) {
  if (auto* device = dynamic_cast<varnix::DeviceLockKeys*>(backend.keys.get()))
    return std::make_unique<varnix::DeviceKeySource>(varnix::SystemKernel(),
                                                     line.device.empty() ? device->adapter_path() : line.device);
  if (backend.name == "x11") return std::make_unique<varnix::X11KeySource>(backend.x_display);
  why_not = "the " + backend.name + " backend cannot hear the adapter's keys";
  return nullptr;
}

int RunCommandLine(const varnix::cli::CommandLine& line) {
  if (line.command == varnix::cli::Command::Setup) {
    NoWindowPump pump;
    varnix::SetupSystem system = varnix::RealSetupSystem(pump);
    return varnix::RunSetup(line.device, system, stdout, stderr);
  }
  const varnix::cli::Console console{stdout, stderr, isatty(STDERR_FILENO) == 1};
  // The file first: a bad one is told as such even with no display.
  if (const std::optional<int> done = varnix::cli::RunBeforeBackend(line, console)) return *done;
  std::string error;
  varnix::OpenedBackend backend = varnix::OpenBackend(RequestOf(line), error);
  std::unique_ptr<varnix::LockKeys>& keys = backend.keys;
  if (keys == nullptr) {
    Tell(error);
    return varnix::cli::kExitNoAccess;
  }
  if (!backend.notice.empty()) Tell(backend.notice);
  // SIGINT, SIGTERM, SIGHUP: the transaction ends at its next wait, locks
  // released, and the program with it.
  varnix::InstallStopSignals();
  NoWindowPump pump;
  const int status = varnix::cli::RunCommand(line, *keys, pump, console, &varnix::ProgramStopRequest(),
                                             [&](std::string& why_not) { return OpenKeySource(backend, line, why_not); });
  return varnix::StopSignalNumber() != 0 ? 128 + varnix::StopSignalNumber() : status;
}

}  // namespace

int Main(int argc, char** argv) {
  // Before anything else is opened: the X connection must never become the
  // standard output or error.
  varnix::OpenClosedStandardDescriptors();
  const varnix::cli::ParseOutcome parsed =
      varnix::cli::ParseCommandLine({argv, argv + argc}, {"auto", "device", "x11"}, stdout, stderr);
  if (!parsed.run) return varnix::cli::FinishOutput(stdout, stderr, parsed.exit_code);
  if (parsed.line.command != varnix::cli::Command::Window)
    return varnix::cli::FinishOutput(stdout, stderr, RunCommandLine(parsed.line));

  std::string error;
  varnix::OpenedBackend backend = varnix::OpenBackend(RequestOf(parsed.line), error);
  std::unique_ptr<varnix::LockKeys>& keys = backend.keys;
  if (keys == nullptr) {
    Tell(error);
    // The window still opens, to edit, load and save configurations, with
    // the reason in its status line. Qt ends the program when its platform
    // cannot reach the display, so it is only tried where a window can be
    // shown: on the X display, else on the Wayland desktop. The status says
    // that the adapter could not be reached.
    const bool on_x = DisplayReachable();
    if (on_x || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
      QtCommandLine qt(argc > 0 ? argv[0] : nullptr, on_x ? "xcb" : "wayland", "");
      QApplication app(qt.argc(), qt.argv());
      QApplication::setApplicationName(Q(varnix::MainFormLayout().app_title));
      QGuiApplication::setDesktopFileName(kDesktopFileName);
      QApplication::setWindowIcon(AppIcon());
      NoLockKeys none;
      RunWindow(none, parsed.line.file, error);
    }
    return 1;
  }

  if (!backend.notice.empty()) Tell(backend.notice);
  PaintOverTheConnection();
  // With the X11 backend the lock keys and the window must be on the same X display.
  QtCommandLine qt(argc > 0 ? argv[0] : nullptr, backend.needs_x_display ? "xcb" : "", backend.x_display);
  QApplication app(qt.argc(), qt.argv());
  // The name the system lists the running program under (on X11 the class
  // of WM_CLASS). Not the display name: Qt would append that to every
  // window title.
  const varnix::FormLayout& layout = varnix::MainFormLayout();
  QApplication::setApplicationName(Q(layout.app_title));
  QGuiApplication::setDesktopFileName(kDesktopFileName);
  QApplication::setWindowIcon(AppIcon());

  // The joystick tester hears the keys where the lock keys are.
  const int status = RunWindow(*keys, parsed.line.file, "", [&backend, &parsed](std::string& why_not) {
    return OpenKeySource(backend, parsed.line, why_not);
  });
  return varnix::StopSignalNumber() != 0 ? 128 + varnix::StopSignalNumber() : status;
}

}  // namespace varnix::qt

int main(int argc, char** argv) { return varnix::qt::Main(argc, argv); }
