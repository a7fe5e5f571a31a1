#include "e2e_harness.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

namespace varnix::e2e {
namespace {

// In a child just forked: it is sent SIGTERM when the test or benchmark that
// started it ends in any way, killed or crashed included, so that no X
// server or program is left behind.
void EndWithParent(pid_t parent) {
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  // The signal is sent only for a parent that ends after the call. An orphan has been given
  // another parent by now, so the ids differ.
  if (::getppid() != parent) ::_exit(1);  // it ended before the line above
}

}  // namespace

// Keeps the fraction, so 1500 microseconds give 1.5; the result is negative when to is the earlier
// time.
double MsBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// --------------------------------------------------------------------------
// Child processes

std::optional<Child> Child::Start(const std::vector<std::string>& argv,
                                  const std::map<std::string, std::string>& env,
                                  const std::string& log_path, std::string& error) {
  if (argv.empty()) {
    error = "nothing to start";
    return std::nullopt;
  }
  // O_APPEND keeps what earlier runs wrote and lets standard output and error share the file
  // without overwriting each other. O_CLOEXEC closes this descriptor in the started program, while
  // the copies made by dup2 stay open.
  int out = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (out < 0) {
    error = "cannot open " + log_path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  // Everything the child needs is prepared before fork.
  std::vector<char*> args;
  // The pointers lead into the caller's strings, which stay in place until execve has used them.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> env_strings;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    std::string name = entry.substr(0, entry.find('='));
    // Names the caller gives are left out here, so that a variable does not appear twice.
    if (env.count(name) == 0) env_strings.push_back(entry);
  }
  // An empty value means unset: {"DISPLAY", ""} drops the inherited DISPLAY and adds nothing in
  // its place.
  for (const auto& [name, value] : env)
    if (!value.empty()) env_strings.push_back(name + "=" + value);
  std::vector<char*> envp;
  // The pointers are taken only once env_strings is complete, since adding an entry could move the
  // strings.
  for (std::string& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);

  // Read before the fork, so that the child can compare it with the parent it finds.
  const pid_t parent = ::getpid();
  // Both sides set the process group after this. Whichever runs first, the group exists before
  // Start returns and a later kill can reach it.
  pid_t pid = ::fork();
  if (pid < 0) {
    error = std::string("fork: ") + std::strerror(errno);
    ::close(out);
    return std::nullopt;
  }
  if (pid == 0) {
    ::setpgid(0, 0);  // its own group, so that a stop reaches its helpers too
    EndWithParent(parent);
    // A program that reads its standard input meets the end of the file instead of the test's
    // terminal.
    int null_in = ::open("/dev/null", O_RDONLY);
    ::dup2(null_in, 0);
    ::dup2(out, 1);
    ::dup2(out, 2);
    ::execve(args[0], args.data(), envp.data());
    // Reached only when execve failed. Start has already succeeded for the caller, who sees this
    // as status 127 with the reason in the log.
    std::fprintf(stderr, "cannot start %s: %s\n", args[0], std::strerror(errno));
    ::_exit(127);
  }
  ::setpgid(pid, pid);
  ::close(out);
  Child child;
  child.pid_ = pid;
  return child;
}

Child::Child(Child&& other) noexcept
    : pid_(other.pid_), status_(other.status_), max_rss_kb_(other.max_rss_kb_) {
  // With no pid the moved-from object's destructor leaves the process alone; otherwise it would
  // stop the one just handed over.
  other.pid_ = -1;
}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    // A process still held here is stopped first, or its pid would be lost and nothing would reap
    // it.
    if (pid_ > 0 && !status_) Stop();
    pid_ = other.pid_;
    status_ = other.status_;
    max_rss_kb_ = other.max_rss_kb_;
    other.pid_ = -1;
  }
  return *this;
}

// May block for as long as Stop does: the grace period and then up to five seconds more.
Child::~Child() {
  if (pid_ > 0 && !status_) Stop();
}

// Also reaps: if the process has ended, this call stores its status, and a later Wait or Stop
// returns it.
bool Child::running() {
  if (pid_ <= 0 || status_) return false;
  return !Wait(std::chrono::milliseconds(0));
}

// Polls, looking at the process before the clock, so a timeout of zero still checks once. An empty
// result on timeout leaves the process running, and Wait can be called again.
std::optional<int> Child::Wait(std::chrono::milliseconds timeout) {
  if (status_) return status_;
  if (pid_ <= 0) return std::nullopt;
  auto end = Clock::now() + timeout;
  for (;;) {
    int status = 0;
    rusage usage{};
    // wait4 also gives the resource usage, from which the peak memory is kept; after reaping,
    // /proc no longer has it.
    pid_t r = ::wait4(pid_, &status, WNOHANG, &usage);
    if (r == pid_) {
      // An exit status is kept as it is, and a death by signal becomes 128 plus its number, as in
      // a shell: SIGKILL, 9, gives 137.
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      max_rss_kb_ = usage.ru_maxrss;
      // Whatever the process left behind in its group goes with it.
      ::kill(-pid_, SIGKILL);
      return status_;
    }
    // wait4 returns 0 while the process runs. An interrupted call is tried again; any other error
    // means there is nothing to wait for.
    if (r < 0 && errno != EINTR) return std::nullopt;
    if (Clock::now() >= end) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// Asks first and forces later: SIGTERM goes to the process alone, so that it can end its helpers
// itself, and SIGKILL to the whole group once the grace period is over. A process that has already
// ended just gives its stored status.
int Child::Stop(std::chrono::milliseconds grace) {
  if (status_) return *status_;
  if (pid_ <= 0) return -1;
  ::kill(pid_, SIGTERM);
  if (auto s = Wait(grace)) return *s;
  ::kill(-pid_, SIGKILL);
  ::kill(pid_, SIGKILL);
  return Wait(std::chrono::milliseconds(5000)).value_or(-1);
}

// Adds up the time on the CPU of the threads alive now, from the first number in each schedstat,
// in nanoseconds: 1500000000 counts as 1.5. Threads that have ended are no longer listed, so their
// time is missing. The result is 0 when the process is gone.
double ProcessCpuSeconds(pid_t pid) {
  std::string dir = "/proc/" + std::to_string(pid) + "/task";
  DIR* d = ::opendir(dir.c_str());
  if (!d) return 0;
  double total = 0;
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream in(dir + "/" + e->d_name + "/schedstat");
    unsigned long long ns = 0;
    // A thread may end between the listing and this read; it then adds nothing.
    if (in >> ns) total += static_cast<double>(ns) / 1e9;
  }
  ::closedir(d);
  return total;
}

// The peak resident memory so far, which can be asked only while the process exists; afterwards
// the result is 0.
long ProcessPeakRssKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    // The number starts after the six characters of the label, and strtol skips the blanks and
    // stops at the unit: "VmHWM:  5120 kB" gives 5120.
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

// --------------------------------------------------------------------------
// The X server

std::optional<XServer> XServer::Start(std::string& error,
                                      const std::vector<std::string>& extra_args) {
  XServer server;
  x11test::XvfbServer::Options options;
  // A depth of 24 gives eight bits to each colour, which the pixel readers below count on when
  // they shift by 16 and 8.
  options.screen = "1024x768x24";
  options.extra_args = extra_args;
  if (!server.server_.Start(error, options)) return std::nullopt;
  return server;
}

// --------------------------------------------------------------------------
// The driver

struct XDriver::Impl {
  Display* dpy = nullptr;
  Window root = 0;
  Window helper = 0;  // receives the clipboard's contents
  // Both arrays are in the order Num, Caps, Scroll, and ReadLocks fills its fields by the same
  // index.
  Atom indicator_atoms[3] = {0, 0, 0};
  KeyCode lock_codes[3] = {0, 0, 0};
};

namespace {

// Xlib's default handler ends the process on an error. A window can vanish between being listed
// and being asked about, and with this handler such a call merely fails.
int IgnoreErrors(Display*, XErrorEvent*) { return 0; }

// A window's title is title, or names a file before it ("*game.toml -
// VARNIX configuration settings").
bool TitleMatches(const std::string& name, const std::string& title) {
  if (name == title) return true;
  return name.size() > title.size() + 1 && name.compare(name.size() - title.size(), title.size(), title) == 0 &&
         name[name.size() - title.size() - 1] == ' ';
}

std::optional<Window> FindByTitle(Display* dpy, Window w, const std::string& title) {
  char* name = nullptr;
  if (XFetchName(dpy, w, &name) && name) {
    bool match = TitleMatches(name, title);
    XFree(name);
    XWindowAttributes attrs;
    if (match && XGetWindowAttributes(dpy, w, &attrs) && attrs.map_state == IsViewable) return w;
  }
  Window root_return, parent;
  Window* children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(dpy, w, &root_return, &parent, &children, &count)) return std::nullopt;
  std::optional<Window> found;
  for (unsigned i = 0; i < count && !found; ++i) found = FindByTitle(dpy, children[i], title);
  if (children) XFree(children);
  return found;
}

}  // namespace

// Cannot report a failure directly: without a display, XTest or XKB it returns early and leaves
// impl_ null, so callers check ok() first.
XDriver::XDriver(const std::string& display) {
  Display* dpy = XOpenDisplay(display.c_str());
  if (!dpy) return;
  int event, error, major, minor;
  if (!XTestQueryExtension(dpy, &event, &error, &major, &minor)) {
    XCloseDisplay(dpy);
    return;
  }
  // The versions go in as those compiled against and come back as the server's.
  int opcode, xkb_event, xkb_error, xkb_major = XkbMajorVersion, xkb_minor = XkbMinorVersion;
  if (!XkbQueryExtension(dpy, &opcode, &xkb_event, &xkb_error, &xkb_major, &xkb_minor)) {
    XCloseDisplay(dpy);
    return;
  }
  // The handler holds for the whole process, not only for this connection.
  XSetErrorHandler(IgnoreErrors);
  impl_ = new Impl;
  impl_->dpy = dpy;
  impl_->root = DefaultRootWindow(dpy);
  // Never mapped: it only gives the clipboard's owner a window to deliver to.
  impl_->helper = XCreateSimpleWindow(dpy, impl_->root, 0, 0, 1, 1, 0, 0, 0);
  const char* names[3] = {"Num Lock", "Caps Lock", "Scroll Lock"};
  const char* keys[3] = {"Num_Lock", "Caps_Lock", "Scroll_Lock"};
  for (int i = 0; i < 3; ++i) {
    // The indicators are named with a space and the keysyms with an underscore, hence two lists. A
    // key code of 0 means that the keyboard has no such key.
    impl_->indicator_atoms[i] = XInternAtom(dpy, names[i], False);
    impl_->lock_codes[i] = XKeysymToKeycode(dpy, XStringToKeysym(keys[i]));
  }
  display_ = dpy;
}

XDriver::~XDriver() {
  if (impl_) {
    XDestroyWindow(impl_->dpy, impl_->helper);
    XCloseDisplay(impl_->dpy);
    delete impl_;
  }
}

// Returns the window's origin in root coordinates, the ones Click and Pixel take. A window that
// vanishes before its position is read is looked for again until the timeout.
std::optional<Point> XDriver::WaitForWindow(const std::string& title,
                                            std::chrono::milliseconds timeout) {
  if (!impl_) return std::nullopt;
  auto end = Clock::now() + timeout;
  while (Clock::now() < end) {
    if (auto w = FindByTitle(impl_->dpy, impl_->root, title)) {
      int x = 0, y = 0;
      Window child;
      if (XTranslateCoordinates(impl_->dpy, *w, impl_->root, 0, 0, &x, &y, &child)) {
        // The window's own top-level may hold the client area at an offset
        // (a frame drawn by the toolkit); the client is the biggest child
        // only when there is one, so the window's origin is used as it is.
        return Point{x, y};
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::nullopt;
}

int XDriver::WindowHeight(const std::string& title) {
  if (!impl_) return 0;
  const auto w = FindByTitle(impl_->dpy, impl_->root, title);
  XWindowAttributes attrs;
  return w && XGetWindowAttributes(impl_->dpy, *w, &attrs) ? attrs.height : 0;
}

namespace {

void AllByTitle(Display* dpy, Window w, const std::string& title, std::vector<Window>& found) {
  char* name = nullptr;
  if (XFetchName(dpy, w, &name) && name) {
    const bool match = TitleMatches(name, title);
    XFree(name);
    XWindowAttributes attrs;
    if (match && XGetWindowAttributes(dpy, w, &attrs) && attrs.map_state == IsViewable) found.push_back(w);
  }
  Window root_return, parent;
  Window* children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(dpy, w, &root_return, &parent, &children, &count)) return;
  for (unsigned i = 0; i < count; ++i) AllByTitle(dpy, children[i], title, found);
  if (children) XFree(children);
}

}  // namespace

// Waits for at least count windows of that title before moving one: with one already open, a count
// of 2 keeps it from moving the old window before the new one shows. Both waits share one
// deadline.
bool XDriver::MoveNewestWindow(const std::string& title, int count, Point to, std::chrono::milliseconds timeout) {
  if (!impl_) return false;
  const auto end = Clock::now() + timeout;
  while (Clock::now() < end) {
    std::vector<Window> found;
    AllByTitle(impl_->dpy, impl_->root, title, found);
    if (static_cast<int>(found.size()) >= count) {
      // The root's children are in stacking order, bottom first: the newest
      // window, mapped last, is on top.
      XMoveWindow(impl_->dpy, found.back(), to.x, to.y);
      XSync(impl_->dpy, False);
      int x = -1, y = -1;
      Window child;
      while (Clock::now() < end) {
        // The position is read back, since a window manager may handle the move later than XSync
        // returns.
        if (XTranslateCoordinates(impl_->dpy, found.back(), impl_->root, 0, 0, &x, &y, &child) && x == to.x &&
            y == to.y)
          return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

bool XDriver::WaitForFocus(const std::string& title, std::chrono::milliseconds timeout) {
  if (!impl_) return false;
  const auto end = Clock::now() + timeout;
  while (Clock::now() < end) {
    // The server may also answer None or PointerRoot, which are not windows; the walk up to the
    // root then ends at once and the focus is asked for again.
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(impl_->dpy, &focus, &revert);
    // The focus may be on the top-level window or on one inside it.
    for (Window w = focus; w != 0 && w != PointerRoot && w != impl_->root;) {
      // The search starts at w, so it returns w only if w itself carries the title; a match
      // further down is a different window.
      if (FindByTitle(impl_->dpy, w, title) == w) return true;
      Window root_return = 0, parent = 0;
      Window* children = nullptr;
      unsigned count = 0;
      if (!XQueryTree(impl_->dpy, w, &root_return, &parent, &children, &count)) break;
      if (children) XFree(children);
      w = parent;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Takes a visible child of the root with override_redirect set, the mark of windows that bypass
// the window manager, as menus do. It does not tell one such window from another.
bool XDriver::WaitForPopup(std::chrono::milliseconds timeout) {
  if (!impl_) return false;
  const auto end = Clock::now() + timeout;
  while (Clock::now() < end) {
    Window root_return = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    bool shown = false;
    if (XQueryTree(impl_->dpy, impl_->root, &root_return, &parent, &children, &count)) {
      for (unsigned i = 0; i < count && !shown; ++i) {
        XWindowAttributes attrs;
        shown = XGetWindowAttributes(impl_->dpy, children[i], &attrs) && attrs.map_state == IsViewable &&
                attrs.override_redirect;
      }
      if (children) XFree(children);
    }
    if (shown) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Sends the request a window manager sends when its close button is pressed. The program decides
// what to do with it, and this call does not wait for the window to go.
void XDriver::CloseWindow(const std::string& title) {
  if (!impl_) return;
  auto w = FindByTitle(impl_->dpy, impl_->root, title);
  if (!w) return;
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = *w;
  e.xclient.message_type = XInternAtom(impl_->dpy, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(impl_->dpy, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(impl_->dpy, *w, False, NoEventMask, &e);
  XSync(impl_->dpy, False);
}

void XDriver::Click(Point p, unsigned button) {
  if (!impl_) return;
  // The button events carry no position and happen where the pointer is, so it has to move first.
  XTestFakeMotionEvent(impl_->dpy, DefaultScreen(impl_->dpy), p.x, p.y, CurrentTime);
  XTestFakeButtonEvent(impl_->dpy, button, True, CurrentTime);
  XTestFakeButtonEvent(impl_->dpy, button, False, CurrentTime);
  XSync(impl_->dpy, False);
}

void XDriver::Key(const std::string& keysym_name, bool control) {
  if (!impl_) return;
  KeySym sym = XStringToKeysym(keysym_name.c_str());
  KeyCode code = XKeysymToKeycode(impl_->dpy, sym);
  if (code == 0) return;
  // Shift is needed when the symbol is on the key's second level only: "A" finds "a" on the first
  // and "A" on the second, while "a" matches the first at once.
  bool shift = XkbKeycodeToKeysym(impl_->dpy, code, 0, 0) != sym &&
               XkbKeycodeToKeysym(impl_->dpy, code, 0, 1) == sym;
  KeyCode shift_code = XKeysymToKeycode(impl_->dpy, XK_Shift_L);
  KeyCode control_code = XKeysymToKeycode(impl_->dpy, XK_Control_L);
  // The modifiers go down before the key and come up after it in reverse order, so none stays
  // pressed for the next call.
  if (control) XTestFakeKeyEvent(impl_->dpy, control_code, True, CurrentTime);
  if (shift) XTestFakeKeyEvent(impl_->dpy, shift_code, True, CurrentTime);
  XTestFakeKeyEvent(impl_->dpy, code, True, CurrentTime);
  XTestFakeKeyEvent(impl_->dpy, code, False, CurrentTime);
  if (shift) XTestFakeKeyEvent(impl_->dpy, shift_code, False, CurrentTime);
  if (control) XTestFakeKeyEvent(impl_->dpy, control_code, False, CurrentTime);
  XSync(impl_->dpy, False);
}

// A letter or digit is its own keysym name, but punctuation has names such as "slash", which Key
// needs.
void XDriver::Type(const std::string& text) {
  for (char c : text) {
    std::string name;
    if (c == ' ') name = "space";
    else if (c == '/') name = "slash";
    else if (c == '-') name = "minus";
    else if (c == '.') name = "period";
    else if (c == ',') name = "comma";
    else name = std::string(1, c);
    Key(name);
    // Lets the toolkit handle each key before the next, as a typist would.
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
  }
}

// Reads the screen as shown, with whatever window is on top at that point. The value is split as
// red, green, blue: 0x008000 gives 0, 128, 0.
Rgb XDriver::Pixel(Point p) {
  if (!impl_) return {};
  XImage* image = XGetImage(impl_->dpy, impl_->root, p.x, p.y, 1, 1, AllPlanes, ZPixmap);
  if (!image) return {};
  unsigned long v = XGetPixel(image, 0, 0);
  XDestroyImage(image);
  return Rgb{static_cast<std::uint8_t>((v >> 16) & 255), static_cast<std::uint8_t>((v >> 8) & 255),
             static_cast<std::uint8_t>(v & 255)};
}

bool XDriver::ShowsDarkText(Point at, int width, int height) {
  if (!impl_ || width <= 0 || height <= 0) return false;
  XImage* image = XGetImage(impl_->dpy, impl_->root, at.x, at.y, width, height, AllPlanes, ZPixmap);
  if (!image) return false;
  bool dark = false;
  for (int y = 0; y < height && !dark; ++y)
    for (int x = 0; x < width && !dark; ++x) {
      const unsigned long v = XGetPixel(image, x, y);
      // All three colours must be below 80, so a dark grey of 30, 30, 30 counts and a blue of 0,
      // 0, 128 does not. One such pixel is enough.
      dark = ((v >> 16) & 255) < 80 && ((v >> 8) & 255) < 80 && (v & 255) < 80;
    }
  XDestroyImage(image);
  return dark;
}

GaugeLook XDriver::Gauge(Point at, int width, int height) {
  GaugeLook look;
  if (!impl_) return look;
  // A row a few pixels below the top edge: inside the border, above the
  // percentage text centred on the bar.
  int row = at.y + std::max(3, height / 6);
  XImage* image = XGetImage(impl_->dpy, impl_->root, at.x, row, width, 1, AllPlanes, ZPixmap);
  if (!image) return look;
  // Each colour may be off by up to 24, so slight shading still matches.
  auto near = [](Rgb a, Rgb b) {
    return std::abs(a.r - b.r) <= 24 && std::abs(a.g - b.g) <= 24 && std::abs(a.b - b.b) <= 24;
  };
  int first = -1, last = -1, filled = 0;
  std::map<int, int> counts;  // 0 navy, 1 green, 2 red
  const Rgb colours[3] = {kNavy, kGreen, kRed};
  for (int x = 0; x < width; ++x) {
    unsigned long v = XGetPixel(image, x, 0);
    Rgb c{static_cast<std::uint8_t>((v >> 16) & 255), static_cast<std::uint8_t>((v >> 8) & 255),
          static_cast<std::uint8_t>(v & 255)};
    bool white = near(c, kWhite);
    int kind = -1;
    for (int k = 0; k < 3; ++k)
      if (near(c, colours[k])) kind = k;
    // The field runs from the first to the last pixel that is white or a fill colour, which leaves
    // the border out without knowing its width.
    if (white || kind >= 0) {
      if (first < 0) first = x;
      last = x;
    }
    if (white) look.drawn = true;
    if (kind >= 0) {
      ++filled;
      ++counts[kind];
    }
  }
  XDestroyImage(image);
  if (first < 0) return look;
  look.drawn = true;
  int field = last - first + 1;
  // The filled share, rounded to the nearest percent: 50 filled pixels in a field of 148 are 33.8
  // and give 34.
  look.progress = static_cast<int>((100.0 * filled) / field + 0.5);
  int best = -1, best_count = 0;
  // The most frequent fill colour wins, so a few stray pixels do not decide; in a tie the lower
  // index stays.
  for (auto [kind, count] : counts)
    if (count > best_count) best = kind, best_count = count;
  if (best >= 0) look.color = colours[best];
  return look;
}

// With no owner the clipboard has nothing to give, until a program copies something.
void XDriver::ClearClipboard() {
  if (!impl_) return;
  XSetSelectionOwner(impl_->dpy, XInternAtom(impl_->dpy, "CLIPBOARD", False), None, CurrentTime);
  XSync(impl_->dpy, False);
}

// The text belongs to the program that copied it. This asks that owner to write it as UTF-8 into a
// property of the helper window, and waits for the notice that it has.
std::optional<std::string> XDriver::Clipboard(std::chrono::milliseconds timeout) {
  if (!impl_) return std::nullopt;
  Display* dpy = impl_->dpy;
  Atom clipboard = XInternAtom(dpy, "CLIPBOARD", False);
  Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
  Atom target = XInternAtom(dpy, "VARNIX_E2E_PASTE", False);
  auto ask = [&] {
    // Removes what an earlier request left, so that only the new answer can be read.
    XDeleteProperty(dpy, impl_->helper, target);
    XConvertSelection(dpy, clipboard, utf8, target, impl_->helper, CurrentTime);
    XFlush(dpy);
  };
  ask();
  auto end = Clock::now() + timeout;
  while (Clock::now() < end) {
    XEvent e;
    // Takes just this kind of event for the helper window and does not block, so the loop keeps to
    // its deadline.
    if (XCheckTypedWindowEvent(dpy, impl_->helper, SelectionNotify, &e)) {
      // No owner yet: on a busy machine the program may not have taken the
      // copy's keys yet (ClearClipboard makes sure no older text answers).
      if (e.xselection.property == None) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ask();
        continue;
      }
      Atom type;
      int format;
      unsigned long count, after;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(dpy, impl_->helper, target, 0, 1 << 20, True, AnyPropertyType, &type,
                             &format, &count, &after, &data) != Success)
        return std::nullopt;
      std::string text(reinterpret_cast<char*>(data), count);
      if (data) XFree(data);
      return text;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return std::nullopt;
}

// Selects everything in the focused control and copies it, so the selection and the clipboard are
// changed afterwards.
std::optional<std::string> XDriver::CopyFocusedText(std::chrono::milliseconds timeout) {
  ClearClipboard();  // so that only this copy's text can answer
  Key("a", true);
  Key("c", true);
  return Clipboard(timeout);
}

Locks XDriver::ReadLocks() {
  Locks locks;
  if (!impl_) return locks;
  bool* fields[3] = {&locks.num, &locks.caps, &locks.scroll};
  for (int i = 0; i < 3; ++i) {
    Bool on = False;
    int index = 0;
    // Asks for the indicator by name, since its index depends on the keyboard map. One that is not
    // found leaves its field as it was.
    if (XkbGetNamedIndicator(impl_->dpy, impl_->indicator_atoms[i], &index, &on, nullptr, nullptr))
      *fields[i] = on != False;
  }
  return locks;
}

bool XDriver::AnyLockKeyDown() {
  if (!impl_) return false;
  char keys[32];
  XQueryKeymap(impl_->dpy, keys);
  // The key map has one bit for each key code: code 77 is bit 5 of byte 9. Code 0 stands for a
  // lock key the keyboard lacks and is skipped.
  for (KeyCode code : impl_->lock_codes)
    if (code != 0 && (keys[code / 8] & (1 << (code % 8)))) return true;
  return false;
}

}  // namespace varnix::e2e
