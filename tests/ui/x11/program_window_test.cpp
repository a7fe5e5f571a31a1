// The real varnixcfg on a private Xvfb: the window's title properties,
// WM_CLASS, size hints, place and icon as a window manager reads them, a
// close request ending the program with status 0, and the start-up failures
// (no display, no server) ending it with a message instead of a crash.
// GoogleTest before Xlib: Xlib's macros (None, Bool) would break it.
#include <gtest/gtest.h>

#include "form/form_layout.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "xvfb_server.h"

namespace {

using namespace std::chrono_literals;
using varnix::x11test::UnusedDisplay;
using varnix::x11test::XvfbServer;
using Clock = std::chrono::steady_clock;

constexpr const char* kTitle = "VARNIX configuration settings";

// Starts argv with env changed (an empty value removes a variable), output
// to log. Returns the pid.
pid_t Spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
            const std::string& log) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  for (const auto& [name, value] : env) {
    if (value.empty()) {
      unsetenv(name.c_str());
    } else {
      setenv(name.c_str(), value.c_str(), 1);
    }
  }
  const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int in = open("/dev/null", O_RDONLY);
  if (out >= 0) {
    dup2(out, 1);
    dup2(out, 2);
  }
  if (in >= 0) dup2(in, 0);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  execv(args[0], args.data());
  _exit(127);
}

// The exit status, 128 + signal, or nothing if it still runs after timeout.
std::optional<int> WaitFor(pid_t pid, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(10ms);
  }
}

void Stop(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  if (!WaitFor(pid, 2000ms)) {
    kill(pid, SIGKILL);
    WaitFor(pid, 2000ms);
  }
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string TempDir() {
  char pattern[] = "/tmp/varnix-window-XXXXXX";
  const char* dir = mkdtemp(pattern);
  return dir != nullptr ? dir : "/tmp";
}

// The tests' own connection, reading what a window manager reads.
class Observer {
 public:
  explicit Observer(const std::string& display) : dpy_(XOpenDisplay(display.c_str())) {}
  ~Observer() {
    if (dpy_ != nullptr) XCloseDisplay(dpy_);
  }
  Display* dpy() const { return dpy_; }

  // A top-level window whose WM_NAME is title, once it is mapped.
  std::optional<Window> WaitForWindow(const std::string& title, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
      Window root_ret, parent;
      Window* children = nullptr;
      unsigned count = 0;
      if (XQueryTree(dpy_, DefaultRootWindow(dpy_), &root_ret, &parent, &children, &count)) {
        for (unsigned i = 0; i < count; ++i) {
          XWindowAttributes a;
          if (XGetWindowAttributes(dpy_, children[i], &a) && a.map_state == IsViewable &&
              Text(children[i], XA_WM_NAME) == title) {
            const Window w = children[i];
            XFree(children);
            return w;
          }
        }
        if (children != nullptr) XFree(children);
      }
      std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
  }

  // A text property, as bytes.
  std::string Text(Window w, Atom property) {
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char* data = nullptr;
    std::string out;
    if (XGetWindowProperty(dpy_, w, property, 0, 4096, False, AnyPropertyType, &type, &format, &n, &after, &data) ==
            Success &&
        data != nullptr) {
      out.assign(reinterpret_cast<char*>(data), n);
      XFree(data);
    }
    return out;
  }
  std::string Text(Window w, const char* property) { return Text(w, XInternAtom(dpy_, property, False)); }

  // The square sizes of the images in _NET_WM_ICON.
  std::set<long> IconSizes(Window w) {
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char* data = nullptr;
    std::set<long> sizes;
    if (XGetWindowProperty(dpy_, w, XInternAtom(dpy_, "_NET_WM_ICON", False), 0, 1 << 20, False, XA_CARDINAL, &type,
                           &format, &n, &after, &data) == Success &&
        data != nullptr) {
      const long* v = reinterpret_cast<const long*>(data);
      for (unsigned long i = 0; i + 2 <= n;) {
        const long width = v[i], height = v[i + 1];
        if (width == height) sizes.insert(width);
        i += 2 + static_cast<unsigned long>(width * height);
      }
      XFree(data);
    }
    return sizes;
  }

  // Clicks the left button at a point of the screen.
  void Click(int x, int y) {
    XTestFakeMotionEvent(dpy_, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(dpy_, 1, True, CurrentTime);
    XTestFakeButtonEvent(dpy_, 1, False, CurrentTime);
    XSync(dpy_, False);
  }

  bool Mapped(Window w) {
    XWindowAttributes a;
    return XGetWindowAttributes(dpy_, w, &a) && a.map_state == IsViewable;
  }

  // Asks the window to close, as its close box does.
  void RequestClose(Window w) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(dpy_, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy_, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(dpy_, w, False, NoEventMask, &e);
    XFlush(dpy_);
  }

 private:
  Display* dpy_;
};

class ProgramWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(server_.Start(error)) << error;
    dir_ = TempDir();
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Log() const { return dir_ + "/varnixcfg.log"; }
  pid_t StartProgram(const std::string& display, const std::string& qt_platform = "",
                     const std::vector<std::string>& args = {}) {
    std::vector<std::string> argv{VARNIX_PROGRAM_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return Spawn(argv, {{"DISPLAY", display}, {"QT_QPA_PLATFORM", qt_platform}, {"XDG_RUNTIME_DIR", dir_}}, Log());
  }

  XvfbServer server_;
  std::string dir_;
};

TEST_F(ProgramWindow, ShowsItsWindowAsTheWindowManagerSeesItAndEndsWithStatusZero) {
  const pid_t program = StartProgram(server_.display());
  Observer x(server_.display());
  ASSERT_NE(x.dpy(), nullptr);
  const std::optional<Window> w = x.WaitForWindow(kTitle, 15s);
  ASSERT_TRUE(w.has_value()) << ReadFile(Log());

  EXPECT_EQ(x.Text(*w, XA_WM_NAME), kTitle);
  EXPECT_EQ(x.Text(*w, "_NET_WM_NAME"), kTitle);
  EXPECT_EQ(x.Text(*w, XA_WM_CLASS), std::string("varnixcfg\0VARNIXCFG\0", 20));

  // Client area and place; without a window manager the frame is the window.
  // The menu bar above the layout's 545 x 510 and the status line below it
  // add to its height.
  XWindowAttributes a;
  ASSERT_TRUE(XGetWindowAttributes(x.dpy(), *w, &a));
  EXPECT_EQ(a.width, 545);
  const int menu = a.height - 510 - varnix::MainFormLayout().status_height;
  EXPECT_GE(menu, 15);
  EXPECT_LE(menu, 40);
  int left = 0, top = 0;
  Window child;
  XTranslateCoordinates(x.dpy(), *w, DefaultRootWindow(x.dpy()), 0, 0, &left, &top, &child);
  EXPECT_EQ(left, 192);
  EXPECT_EQ(top, 124);

  // Fixed size, and a place of the program's own choosing.
  XSizeHints hints{};
  long supplied = 0;
  ASSERT_TRUE(XGetWMNormalHints(x.dpy(), *w, &hints, &supplied));
  EXPECT_TRUE(hints.flags & PMinSize);
  EXPECT_TRUE(hints.flags & PMaxSize);
  EXPECT_EQ(hints.min_width, 545);
  EXPECT_EQ(hints.max_width, 545);
  EXPECT_EQ(hints.min_height, a.height);
  EXPECT_EQ(hints.max_height, a.height);
  EXPECT_TRUE(hints.flags & (USPosition | PPosition));

  EXPECT_EQ(x.IconSizes(*w), (std::set<long>{16, 24, 32, 48}));

  x.RequestClose(*w);
  const std::optional<int> status = WaitFor(program, 10s);
  if (!status) Stop(program);
  ASSERT_TRUE(status.has_value()) << "still running after a close request";
  EXPECT_EQ(*status, 0) << ReadFile(Log());
}

// "varnixcfg FILE" opens the window with the file loaded: its title names
// it; closing it asks nothing, since nothing changed since the load.
TEST_F(ProgramWindow, AFileGivenOnTheCommandLineOpensInTheWindow) {
  const std::string file = dir_ + "/moon.toml";
  std::ofstream(file) << "format = \"varnixcfg configuration\"\nversion = 1\n[Joy1]\ntype = \"Custom\"\n"
                         "pin1 = \"a A\"\npin2 = \"b B\"\npin3 = \"c C\"\npin4 = \"d D\"\npin5 = \"not used\"\n"
                         "pin6 = \"Space\"\npin7 = \"not used\"\npin9 = \"not used\"\n[Joy2]\ntype = \"Custom\"\n"
                         "pin1 = \"not used\"\npin2 = \"not used\"\npin3 = \"not used\"\npin4 = \"not used\"\n"
                         "pin5 = \"not used\"\npin6 = \"not used\"\npin7 = \"not used\"\npin9 = \"not used\"\n";
  const pid_t program = StartProgram(server_.display(), "", {file});
  Observer x(server_.display());
  ASSERT_NE(x.dpy(), nullptr);
  const std::optional<Window> w = x.WaitForWindow(std::string("moon.toml - ") + kTitle, 15s);
  if (!w) Stop(program);
  ASSERT_TRUE(w.has_value()) << ReadFile(Log());
  x.RequestClose(*w);
  const std::optional<int> status = WaitFor(program, 10s);
  if (!status) Stop(program);
  ASSERT_TRUE(status.has_value()) << "closing asked or hung";
  EXPECT_EQ(*status, 0) << ReadFile(Log());
}

// Qt would act on QT_QPA_PLATFORM; the window must still open on the
// display whose lock keys the program drives. Qt's own options are not the
// program's: they are refused as unknown, and no window opens elsewhere.
TEST_F(ProgramWindow, OpensOnTheLockKeysDisplayWhateverQtIsTold) {
  {
    const pid_t program = StartProgram(server_.display(), "",
        {"-display", UnusedDisplay(), "-platform", "offscreen", "-qwindowgeometry", "10x10+0+0"});
    const std::optional<int> status = WaitFor(program, 10s);
    if (!status) Stop(program);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 2) << ReadFile(Log());
    EXPECT_NE(ReadFile(Log()).find("Try 'varnixcfg --help'"), std::string::npos) << ReadFile(Log());
  }
  for (const std::string qt_platform : {"offscreen", "wayland"}) {
    SCOPED_TRACE("QT_QPA_PLATFORM=" + qt_platform);
    const pid_t program = StartProgram(server_.display(), qt_platform);
    Observer x(server_.display());
    ASSERT_NE(x.dpy(), nullptr);
    const std::optional<Window> w = x.WaitForWindow(kTitle, 15s);
    if (!w) Stop(program);
    ASSERT_TRUE(w.has_value()) << ReadFile(Log());
    XWindowAttributes a;
    ASSERT_TRUE(XGetWindowAttributes(x.dpy(), *w, &a));
    EXPECT_EQ(a.width, 545);
    EXPECT_GT(a.height, 510 + varnix::MainFormLayout().status_height);
    x.RequestClose(*w);
    const std::optional<int> status = WaitFor(program, 10s);
    if (!status) Stop(program);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0) << ReadFile(Log());
  }
}

TEST_F(ProgramWindow, CloseDuringAReadTakesEffectWhenTheReadHasEnded) {
  const pid_t program = StartProgram(server_.display());
  Observer x(server_.display());
  ASSERT_NE(x.dpy(), nullptr);
  const std::optional<Window> w = x.WaitForWindow(kTitle, 15s);
  ASSERT_TRUE(w.has_value()) << ReadFile(Log());
  // "Read" at 24,408, 73 x 25 in the client area, below the menu bar. No
  // adapter answers: the read runs for some seconds until its strobe waits
  // have run out.
  XWindowAttributes a;
  ASSERT_TRUE(XGetWindowAttributes(x.dpy(), *w, &a));
  const int menu = a.height - 510 - varnix::MainFormLayout().status_height;
  x.Click(192 + 24 + 36, 124 + menu + 408 + 12);
  std::this_thread::sleep_for(300ms);
  x.RequestClose(*w);
  std::this_thread::sleep_for(1500ms);
  EXPECT_FALSE(WaitFor(program, 0ms).has_value()) << "ended in the middle of the read";
  EXPECT_TRUE(x.Mapped(*w));
  const std::optional<int> status = WaitFor(program, 40s);
  if (!status) Stop(program);
  ASSERT_TRUE(status.has_value()) << "still running long after the read";
  EXPECT_EQ(*status, 0) << ReadFile(Log());
}

TEST_F(ProgramWindow, NoDisplayEndsWithAMessageNotACrash) {
  struct Case {
    std::string display;
    const char* why;
  };
  const Case cases[] = {{"", "DISPLAY unset"}, {UnusedDisplay(), "no server there"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const pid_t program = StartProgram(c.display);
    const std::optional<int> status = WaitFor(program, 10s);
    if (!status) Stop(program);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 1);
    const std::string out = ReadFile(Log());
    EXPECT_NE(out.find("varnixcfg: "), std::string::npos) << out;
  }
}

// Without lock keys to drive, the window still opens, to edit, load and save
// configurations, with the reason in its status line and on the standard
// error; the program ends non-zero when it is closed.
TEST_F(ProgramWindow, DisplayWithoutXTestOpensTheWindowWithTheReasonAndEndsNonZero) {
  XvfbServer bare;
  std::string error;
  ASSERT_TRUE(bare.Start(error, {"-extension", "XTEST"})) << error;
  const pid_t program = StartProgram(bare.display());
  Observer x(bare.display());
  ASSERT_NE(x.dpy(), nullptr);
  const std::optional<Window> w = x.WaitForWindow(kTitle, 15s);
  ASSERT_TRUE(w.has_value()) << ReadFile(Log());
  XWindowAttributes a;
  ASSERT_TRUE(XGetWindowAttributes(x.dpy(), *w, &a));
  EXPECT_EQ(a.width, 545) << "the window itself, not a message box";
  EXPECT_GT(a.height, 510);
  x.RequestClose(*w);
  const std::optional<int> status = WaitFor(program, 10s);
  if (!status) Stop(program);
  ASSERT_TRUE(status.has_value()) << "the window did not close";
  EXPECT_EQ(*status, 1);
  const std::string out = ReadFile(Log());
  EXPECT_NE(out.find("varnixcfg: "), std::string::npos) << out;
  EXPECT_NE(out.find("XTest"), std::string::npos) << out;
}

}  // namespace
