#include "link/x11/x11_lock_keys.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace varnix {
namespace {

// The three lock keys as the link numbers them, with the X names that find
// their key and their indicator.
struct LockKeyName {
  std::uint8_t vk;
  KeySym keysym;
  const char* keysym_name;
  const char* indicator_name;
};
constexpr LockKeyName kLockKeys[3] = {
    {kVkNumLock, XK_Num_Lock, "Num_Lock", "Num Lock"},
    {kVkCapsLock, XK_Caps_Lock, "Caps_Lock", "Caps Lock"},
    {kVkScrollLock, XK_Scroll_Lock, "Scroll_Lock", "Scroll Lock"},
};
constexpr int kScrollIndex = 2;

int LockIndex(std::uint8_t vk) {
  for (int i = 0; i < 3; ++i) {
    if (kLockKeys[i].vk == vk) return i;
  }
  return -1;
}

// Modifiers that a lock key without one may be bound to; the first five
// (shift, lock, control, mod1, mod2) have fixed meanings.
constexpr int kFirstFreeModifier = Mod3MapIndex;
const char* const kModifierNames[8] = {"shift", "lock", "control", "mod1", "mod2", "mod3", "mod4", "mod5"};

// A set of modifier rows changed while a key is held down is refused with
// MappingBusy; a few retries cover a key that is just being released.
constexpr int kMappingBusyRetries = 50;
constexpr auto kMappingBusyPause = std::chrono::milliseconds(20);

// How long a press waits for the same key, held by someone else, to come up.
constexpr auto kHeldKeyWait = std::chrono::milliseconds(250);

// The selection that a program of ours owns for as long as it converses
// with the adapter: every program of ours on the display shares the same
// lock keys, and the server gives a selection to one client at a time (and
// takes it back when that client's connection goes, however it ends).
constexpr const char* kConversationSelection = "VARNIX_LOCK_KEYS_CONVERSATION";

// ---------------------------------------------------------------------------
// Lost connections. Xlib reports a broken connection through a process-wide
// handler whose default prints a message and exits, and then through a
// per-display exit handler whose default exits too. The backend must survive
// a lost display (a failed state read yields all zeros), so for its own
// connections both handlers return after marking the connection lost; Xlib
// then fails every later call on it without touching the socket. Connections
// of other code keep the handler that was installed before.

std::mutex g_watch_mutex;
struct WatchedDisplay {
  Display* display;
  bool* lost;
};
std::vector<WatchedDisplay> g_watched;
XIOErrorHandler g_previous_io_handler = nullptr;
XErrorHandler g_previous_error_handler = nullptr;
bool g_handlers_installed = false;

bool IsWatched(Display* display) {
  for (const WatchedDisplay& w : g_watched) {
    if (w.display == display) return true;
  }
  return false;
}

int OnIoError(Display* display) {
  XIOErrorHandler previous = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_watch_mutex);
    for (const WatchedDisplay& w : g_watched) {
      if (w.display == display) {
        *w.lost = true;
        return 0;
      }
    }
    previous = g_previous_io_handler;
  }
  if (previous != nullptr) return previous(display);
  std::_Exit(1);  // what Xlib itself would do
}

// A protocol error (BadValue and the like) on a backend request shows in
// that call's result; the default handler would print and exit.
int OnProtocolError(Display* display, XErrorEvent* event) {
  XErrorHandler previous = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_watch_mutex);
    if (IsWatched(display)) return 0;
    previous = g_previous_error_handler;
  }
  return previous != nullptr ? previous(display, event) : 0;
}

void OnIoErrorExit(Display*, void*) {}  // returning keeps the process alive

void Watch(Display* display, bool* lost) {
  std::lock_guard<std::mutex> lock(g_watch_mutex);
  if (!g_handlers_installed) {
    g_previous_io_handler = XSetIOErrorHandler(OnIoError);
    g_previous_error_handler = XSetErrorHandler(OnProtocolError);
    g_handlers_installed = true;
  }
  g_watched.push_back({display, lost});
  XSetIOErrorExitHandler(display, OnIoErrorExit, nullptr);
}

void Unwatch(Display* display, bool* lost) {
  std::lock_guard<std::mutex> lock(g_watch_mutex);
  std::erase_if(g_watched, [&](const WatchedDisplay& w) { return w.display == display && w.lost == lost; });
}

// ---------------------------------------------------------------------------
// The modifier map.

unsigned ModifiersOfKey(const XModifierKeymap* map, KeyCode keycode) {
  unsigned mods = 0;
  for (int m = 0; m < 8; ++m) {
    for (int k = 0; k < map->max_keypermod; ++k) {
      if (map->modifiermap[m * map->max_keypermod + k] == keycode) mods |= 1u << m;
    }
  }
  return mods;
}

bool ModifierRowEmpty(const XModifierKeymap* map, int modifier) {
  for (int k = 0; k < map->max_keypermod; ++k) {
    if (map->modifiermap[modifier * map->max_keypermod + k] != 0) return false;
  }
  return true;
}

int SetModifierMappingRetrying(Display* display, XModifierKeymap* map) {
  int result = MappingFailed;
  for (int attempt = 0; attempt < kMappingBusyRetries; ++attempt) {
    result = XSetModifierMapping(display, map);
    if (result != MappingBusy) break;
    std::this_thread::sleep_for(kMappingBusyPause);
  }
  return result;
}

// One indicator map as the XKB protocol carries it: 12 bytes.
void IndicatorMapWire(const XkbIndicatorMapRec& m, unsigned char wire[12]) {
  const unsigned char head[6] = {m.flags, m.which_groups, m.groups, m.which_mods, m.mods.mask, m.mods.real_mods};
  std::memcpy(wire, head, 6);
  const std::uint16_t vmods = m.mods.vmods;
  const std::uint32_t ctrls = m.ctrls;
  std::memcpy(&wire[6], &vmods, 2);
  std::memcpy(&wire[8], &ctrls, 4);
}

// Whether an indicator lights exactly while the modifiers key_mods are locked
// (or in effect, which a lock also makes them).
bool FollowsModifier(const XkbIndicatorMapRec& map, unsigned key_mods) {
  return (map.flags & XkbIM_NoAutomatic) == 0 && (map.which_mods & (XkbIM_UseLocked | XkbIM_UseEffective)) != 0 &&
         (map.mods.mask & key_mods) != 0;
}

// ---------------------------------------------------------------------------
// The watcher: a child process that undoes this process's changes when it
// ends without running the destructor (SIGKILL, a crash). It holds a
// connection of its own, opened before the fork, and the read end of a pipe
// whose write end only this process holds; this process writes on it when a
// conversation begins and ends, and "done" when it has undone its changes
// itself. When the pipe reports end-of-file without "done", the process is
// gone, and the watcher acts at that time, on what the server has then:
// - it gives each indicator that the backend drove its map from before,
//   unless someone has given it another one meanwhile;
// - in the middle of a conversation it switches every lock off (unlocks the
//   modifiers that the three lock keys are on, as the transaction's ending
//   would have);
// - it reads the modifier map as it is now and removes from it exactly the
//   entries that the backend added, so that whatever the user changed in the
//   meantime stays; the modifiers of those entries are unlocked first (no key
//   could unlock them afterwards).
// It then waits for the reply that shows the server has handled all of it
// (a server drops the unread requests of a client that hung up) and exits.
// After the fork it calls nothing but system calls, and allocates nothing,
// so it is safe in a threaded program.

// What the watcher needs to know, prepared before the fork.
struct UndoPlan {
  // The indicators the backend drives, each with its map from before and
  // the map the backend gave it, as the protocol carries them.
  unsigned driven = 0;
  unsigned char original_maps[XkbNumIndicators][12] = {};
  unsigned char driven_maps[XkbNumIndicators][12] = {};
  int xkb_opcode = 0;
  KeyCode lock_keycodes[3] = {0, 0, 0};
  struct Entry {
    KeyCode keycode;
    int modifier;
  };
  Entry added[3] = {};
  int added_count = 0;
  bool in_conversation = false;
};

class ExitWatcher {
 public:
  // The pipe's messages.
  static constexpr char kDone = 'd';
  static constexpr char kConversationBegins = 'c';
  static constexpr char kConversationEnds = 'e';

  ExitWatcher() = default;
  ExitWatcher(const ExitWatcher&) = delete;
  ExitWatcher& operator=(const ExitWatcher&) = delete;
  ~ExitWatcher() { Dismiss(); }

  bool running() const { return pid_ > 0; }

  bool Start(const std::string& display_name, UndoPlan plan) {
    connection_ = XOpenDisplay(display_name.c_str());
    if (connection_ == nullptr) return false;
    Watch(connection_, &lost_);
    XSync(connection_, False);
    plan_ = std::move(plan);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
      Close();
      return false;
    }
    const int x_fd = ConnectionNumber(connection_);
    const pid_t pid = fork();
    if (pid < 0) {
      close(fds[0]);
      close(fds[1]);
      Close();
      return false;
    }
    if (pid == 0) RunChild(fds[0], x_fd, plan_);
    close(fds[0]);
    pid_ = pid;
    pipe_ = fds[1];
    return true;
  }

  // Tells the watcher that a conversation began or ended.
  void Tell(char message) {
    if (pid_ > 0) Send(message);
  }

  // The changes were undone here: the watcher exits without acting.
  void Dismiss() { Stop(false); }
  // They could not be undone here (this connection was lost, perhaps not the
  // server): the watcher tries on its own connection before it exits.
  void Act() { Stop(true); }

  void Stop(bool act) {
    if (pid_ > 0) {
      if (!act) Send(kDone);
      close(pipe_);
      pipe_ = -1;
      while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
      }
      pid_ = -1;
    }
    Close();
  }

 private:
  void Send(char message) {
    ssize_t n;
    do n = write(pipe_, &message, 1);
    while (n < 0 && errno == EINTR);
  }

  [[noreturn]] static void RunChild(int pipe_fd, int x_fd, const UndoPlan& plan) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    for (int sig : {SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGPIPE}) sigaction(sig, &ignore, nullptr);
    prctl(PR_SET_NAME, "varnix-lockwatch", 0, 0, 0);  // so that ps tells it from the program
    // Keep only the connection and the pipe, as descriptors 3 and 4, so that
    // the watcher holds none of the parent's other files open.
    const int high_x = fcntl(x_fd, F_DUPFD, 10);
    const int high_pipe = fcntl(pipe_fd, F_DUPFD, 10);
    if (high_x < 0 || high_pipe < 0) _exit(1);
    dup2(high_x, 3);
    dup2(high_pipe, 4);
    x_fd = 3;
    pipe_fd = 4;
#ifdef SYS_close_range
    if (syscall(SYS_close_range, 5u, ~0u, 0u) != 0)
#endif
    {
      for (int fd = 5; fd < 65536; ++fd) close(fd);
    }
    const int null_fd = open("/dev/null", O_RDWR);
    if (null_fd >= 0) {
      dup2(null_fd, 0);
      dup2(null_fd, 1);
      dup2(null_fd, 2);
      if (null_fd > 4) close(null_fd);
    }
    bool in_conversation = plan.in_conversation;
    for (;;) {
      char byte;
      const ssize_t n = read(pipe_fd, &byte, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 || (n == 1 && byte == kDone)) _exit(0);
      if (n == 0) break;
      if (byte == kConversationBegins) in_conversation = true;
      if (byte == kConversationEnds) in_conversation = false;
    }
    const int flags = fcntl(x_fd, F_GETFL);
    if (flags >= 0) fcntl(x_fd, F_SETFL, flags & ~O_NONBLOCK);  // the connection was Xlib's, non-blocking
    Undo(x_fd, plan, in_conversation);
    _exit(0);
  }

  static bool WriteAll(int fd, const unsigned char* data, std::size_t size) {
    std::size_t sent = 0;
    while (sent < size) {
      const ssize_t w = write(fd, data + sent, size - sent);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;
      sent += static_cast<std::size_t>(w);
    }
    return true;
  }

  // Reads what the server sends, in 32-byte units, past events and errors,
  // until a reply: its first 32 bytes and as much of the rest as fits go to
  // reply. False when none came within a few seconds or the connection closed.
  static bool ReadReply(int x_fd, unsigned char* reply, std::size_t capacity, std::size_t& length) {
    constexpr int kReplyWaitMs = 3000;
    unsigned char unit[32];
    std::size_t have = 0;
    int waited_ms = 0;
    while (waited_ms < kReplyWaitMs) {
      pollfd p{x_fd, POLLIN, 0};
      const int r = poll(&p, 1, 100);
      if (r < 0 && errno == EINTR) continue;
      if (r == 0) {
        waited_ms += 100;
        continue;
      }
      if (r < 0) return false;
      const ssize_t n = read(x_fd, unit + have, sizeof unit - have);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      have += static_cast<std::size_t>(n);
      if (have < sizeof unit) continue;
      have = 0;
      if (unit[0] != 1) continue;  // an event or an error
      std::uint32_t extra_units;
      std::memcpy(&extra_units, &unit[4], 4);
      const std::size_t total = 32 + 4 * static_cast<std::size_t>(extra_units);
      std::memcpy(reply, unit, 32);
      std::size_t got = 32;
      while (got < total) {
        unsigned char sink[256];
        unsigned char* to = got < capacity ? reply + got : sink;
        std::size_t room = got < capacity ? std::min(capacity - got, total - got) : std::min(sizeof sink, total - got);
        const ssize_t m = read(x_fd, to, room);
        if (m < 0 && errno == EINTR) continue;
        if (m <= 0) return false;
        got += static_cast<std::size_t>(m);
      }
      length = std::min(total, capacity);
      return true;
    }
    return false;
  }

  // Gives each driven indicator its map from before, unless someone has
  // given it another one since (then that one is theirs and stays).
  static bool RestoreIndicators(int x_fd, const UndoPlan& plan) {
    if (plan.driven == 0) return true;
    const std::uint16_t three = 3, device = XkbUseCoreKbd;
    const std::uint32_t which = plan.driven;
    unsigned char get[12] = {};
    get[0] = static_cast<unsigned char>(plan.xkb_opcode);
    get[1] = 13;  // X_kbGetIndicatorMap
    std::memcpy(&get[2], &three, 2);
    std::memcpy(&get[4], &device, 2);
    std::memcpy(&get[8], &which, 4);
    if (!WriteAll(x_fd, get, sizeof get)) return false;
    unsigned char reply[32 + 12 * XkbNumIndicators];
    std::size_t length = 0;
    if (!ReadReply(x_fd, reply, sizeof reply, length)) return false;
    std::uint32_t listed;  // the maps follow in the order of these bits
    std::memcpy(&listed, &reply[8], 4);
    unsigned char set[12 + 12 * XkbNumIndicators] = {};
    std::size_t at = 32, out = 12;
    unsigned restore = 0;
    for (int bit = 0; bit < XkbNumIndicators; ++bit) {
      if ((listed & (1u << bit)) == 0) continue;
      if (at + 12 > length) break;
      if ((plan.driven & (1u << bit)) != 0 && std::memcmp(reply + at, plan.driven_maps[bit], 12) == 0) {
        restore |= 1u << bit;
        std::memcpy(set + out, plan.original_maps[bit], 12);
        out += 12;
      }
      at += 12;
    }
    if (restore == 0) return true;
    const std::uint16_t units = static_cast<std::uint16_t>(out / 4);
    set[0] = static_cast<unsigned char>(plan.xkb_opcode);
    set[1] = 14;  // X_kbSetIndicatorMap
    std::memcpy(&set[2], &units, 2);
    std::memcpy(&set[4], &device, 2);
    std::memcpy(&set[8], &restore, 4);
    return WriteAll(x_fd, set, out);
  }

  static void Undo(int x_fd, const UndoPlan& plan, bool in_conversation) {
    if (!RestoreIndicators(x_fd, plan)) return;
    // The modifier map as it is now: GetModifierMapping.
    const unsigned char get_map[4] = {119, 0, 1, 0};
    if (!WriteAll(x_fd, get_map, sizeof get_map)) return;
    // The reply: keycodes per modifier in byte 1, the eight rows from byte 32.
    unsigned char reply[32 + 8 * 255];
    std::size_t length = 0;
    if (!ReadReply(x_fd, reply, sizeof reply, length)) return;
    const int per_mod = reply[1];
    if (length < 32 + 8 * static_cast<std::size_t>(per_mod)) return;
    unsigned char* rows = reply + 32;
    auto mods_of = [&](KeyCode keycode) {
      unsigned mods = 0;
      for (int m = 0; m < 8; ++m)
        for (int k = 0; k < per_mod; ++k)
          if (keycode != 0 && rows[m * per_mod + k] == keycode) mods |= 1u << m;
      return mods;
    };
    unsigned unlock = 0;
    if (in_conversation)
      for (KeyCode keycode : plan.lock_keycodes) unlock |= mods_of(keycode);
    bool removed = false;
    for (int i = 0; i < plan.added_count; ++i) {
      const UndoPlan::Entry& e = plan.added[i];
      for (int k = 0; k < per_mod; ++k) {
        unsigned char& slot = rows[e.modifier * per_mod + k];
        if (slot != e.keycode) continue;
        slot = 0;
        removed = true;
        unlock |= 1u << e.modifier;
      }
    }
    if (unlock != 0) {
      // XKB LatchLockState on the core keyboard: the modifiers unlocked.
      unsigned char latch[16] = {};
      latch[0] = static_cast<unsigned char>(plan.xkb_opcode);
      latch[1] = 5;  // X_kbLatchLockState
      const std::uint16_t length_units = 4, device = XkbUseCoreKbd;
      std::memcpy(&latch[2], &length_units, 2);
      std::memcpy(&latch[4], &device, 2);
      latch[6] = static_cast<unsigned char>(unlock);  // affectModLocks
      if (!WriteAll(x_fd, latch, sizeof latch)) return;
    }
    if (removed) {
      // SetModifierMapping with the rows as they now are; it is refused
      // (MappingBusy) while a key of a changed row is down, so it is tried
      // again for a second or so.
      unsigned char set[4 + 8 * 255];
      const std::uint16_t length_units = static_cast<std::uint16_t>(1 + 2 * per_mod);
      set[0] = 118;  // X_SetModifierMapping
      set[1] = static_cast<unsigned char>(per_mod);
      std::memcpy(&set[2], &length_units, 2);
      std::memcpy(&set[4], rows, 8 * static_cast<std::size_t>(per_mod));
      for (int attempt = 0; attempt < 50; ++attempt) {
        if (!WriteAll(x_fd, set, 4 + 8 * static_cast<std::size_t>(per_mod))) return;
        unsigned char answer[32];
        std::size_t got = 0;
        if (!ReadReply(x_fd, answer, sizeof answer, got)) return;
        if (answer[1] != MappingBusy) break;
        const timespec pause{0, 20 * 1000 * 1000};
        nanosleep(&pause, nullptr);
      }
    }
    // GetInputFocus: its reply shows that the server has handled the rest.
    const unsigned char sync[4] = {43, 0, 1, 0};
    if (!WriteAll(x_fd, sync, sizeof sync)) return;
    unsigned char answer[32];
    std::size_t got = 0;
    ReadReply(x_fd, answer, sizeof answer, got);
  }

  void Close() {
    if (connection_ != nullptr) {
      XCloseDisplay(connection_);
      Unwatch(connection_, &lost_);
      connection_ = nullptr;
    }
  }

  Display* connection_ = nullptr;
  bool lost_ = false;
  UndoPlan plan_;
  pid_t pid_ = -1;
  int pipe_ = -1;
};

void Fail(std::string& error, std::string text) { error = std::move(text); }

std::string ModifierList(int first, int last) {
  std::string text;
  for (int m = first; m <= last; ++m) {
    if (!text.empty()) text += m == last ? " and " : ", ";
    text += kModifierNames[m];
  }
  return text;
}

// Owns a modifier map from Xlib.
struct ModifierMap {
  XModifierKeymap* map;
  explicit ModifierMap(XModifierKeymap* m) : map(m) {}
  ModifierMap(const ModifierMap&) = delete;
  ModifierMap& operator=(const ModifierMap&) = delete;
  ~ModifierMap() {
    if (map != nullptr) XFreeModifiermap(map);
  }
};

int BitIndex(unsigned bit) {
  int index = 0;
  while (index < 31 && (1u << index) != bit) ++index;
  return index;
}

}  // namespace

// ---------------------------------------------------------------------------

struct X11LockKeys::Impl {
  // Indicator changes kept for NextIndicatorChange beyond this are dropped,
  // oldest first, so that a caller that never follows them holds no memory.
  static constexpr std::size_t kMaxQueuedChanges = 4096;

  struct Binding {
    int lock;  // index into kLockKeys
    KeyCode keycode;
    int modifier;
  };

  Display* display = nullptr;
  bool lost = false;
  std::string name;
  std::string last_error;
  int xkb_opcode = 0;
  int xkb_event_base = 0;
  KeyCode keycodes[3] = {0, 0, 0};
  unsigned indicator_bits[3] = {0, 0, 0};
  std::vector<Binding> bindings;
  // Indicators that followed no modifier of their key and are driven by its
  // lock while the backend lives, with their maps from before.
  unsigned driven_indicators = 0;
  XkbIndicatorMapRec original_maps[XkbNumIndicators] = {};
  XkbIndicatorMapRec driven_maps[XkbNumIndicators] = {};  // as the server has them from the backend
  // An indicator change as notified: the state right after it, and the
  // serial of the last request of ours the server had handled when it sent
  // the notification.
  struct Change {
    unsigned long serial;
    unsigned state;
  };
  std::deque<Change> changes;  // oldest first

  // The link's state reads answer from what is known where they can: the
  // state from the last read that asked the server, brought up to date by the
  // notifications that arrived after its reply (the server sends them in
  // order, so the state is one the server had), and by this connection's own
  // toggles that are not notified yet (see awaiting_own_toggle). Asking the
  // server again is needed whenever the keyboard map changed.
  bool known_valid = false;
  unsigned known_state = 0;
  unsigned long known_serial = 0;  // the request whose reply gave known_state
  // The held-key check before a press (see SendKey) is needed only for a key
  // that someone else may still hold. A lock switches on when its key goes
  // down and off when its key comes up, so an indicator seen switching off
  // shows its key up, whoever pressed it; one seen switching on under the
  // serial of this connection's own press (the server applies a fake key
  // event before it handles any further request) shows this connection's
  // press, whose release followed it. A switch on by anyone else, or no
  // change seen since Open, leaves the check due. This keeps the check (a
  // round trip to the server) off the link's pairs: each strobe press
  // follows the other side's switching the strobe off.
  unsigned long own_press_serial[3] = {0, 0, 0};
  bool others_may_hold[3] = {true, true, true};
  // A state read right after this connection's own key events shows them
  // without asking the server: a press and release of a lock key that no one
  // else holds toggles its lock, and the server applies it before it handles
  // any further request of this connection. Until the toggle's notification
  // comes (under the serial of its press when it switches on, of its release,
  // which directly follows, when it switches off), the read shows the known
  // state with that lock flipped. A press that may not have toggled (the key
  // stayed held by someone else), a second press of the key before the first
  // is notified, a press whose release has not gone out, or a toggle not
  // notified in good time leaves the read to the server.
  static constexpr auto kOwnToggleWait = std::chrono::milliseconds(20);
  bool awaiting_own_toggle[3] = {false, false, false};
  bool press_open[3] = {false, false, false};
  std::chrono::steady_clock::time_point own_press_time[3]{};
  bool own_toggle_unsure = false;
  ExitWatcher watcher;
  // The window that owns the conversation selection, made at the first
  // conversation; None before.
  Window conversation_window = None;
  Atom conversation_atom = None;
  bool in_conversation = false;

  // Who pressed the lock keys, where the server says so (XInput 2: each raw
  // key press names the device it came from). Every client's XTest events
  // come from the one XTest keyboard, this connection's and an emulator's
  // alike; a real adapter is a keyboard of its own. Within a conversation
  // the presses of the lock keys must come from this connection and from
  // the adapter only: a press from any other keyboard is a disturbance.
  // Which one the adapter is follows from what answers: XTest presses beyond
  // this connection's own mean an emulator on the XTest keyboard (then no
  // other keyboard may press); otherwise the one other keyboard that pressed
  // in an undisturbed conversation is the adapter, and two others in one
  // conversation are one too many.
  int xi_opcode = -1;  // -1: no XInput 2, sources unknown
  std::set<int> xtest_devices;
  unsigned own_presses = 0;    // this conversation's presses sent through XTest
  unsigned xtest_presses = 0;  // lock-key presses from the XTest keyboard seen
  std::set<int> other_sources;
  int adapter_device = -1;     // learnt from an undisturbed conversation
  bool adapter_on_xtest = false;

  void FindXtestDevices() {
    xtest_devices.clear();
    int count = 0;
    XIDeviceInfo* info = XIQueryDevice(display, XIAllDevices, &count);
    for (int i = 0; info != nullptr && i < count; ++i) {
      if (info[i].use == XISlaveKeyboard && std::strstr(info[i].name, "XTEST") != nullptr)
        xtest_devices.insert(info[i].deviceid);
    }
    if (info != nullptr) XIFreeDeviceInfo(info);
  }

  void SelectRawLockPresses() {
    int event_base = 0, error_base = 0, opcode = 0;
    if (!XQueryExtension(display, "XInputExtension", &opcode, &event_base, &error_base)) return;
    int major = 2, minor = 0;
    if (XIQueryVersion(display, &major, &minor) != Success || major < 2) return;
    // Raw presses once each, through the master keyboard (the slave's copy
    // names the same source); devices coming and going through any device.
    unsigned char raw_bits[XIMaskLen(XI_LASTEVENT)] = {};
    unsigned char hierarchy_bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(raw_bits, XI_RawKeyPress);
    XISetMask(hierarchy_bits, XI_HierarchyChanged);
    XIEventMask masks[2] = {{XIAllMasterDevices, static_cast<int>(sizeof raw_bits), raw_bits},
                            {XIAllDevices, static_cast<int>(sizeof hierarchy_bits), hierarchy_bits}};
    XISelectEvents(display, DefaultRootWindow(display), masks, 2);
    xi_opcode = opcode;
    FindXtestDevices();
  }

  void OnRawEvent(XGenericEventCookie& cookie) {
    if (cookie.extension != xi_opcode || !XGetEventData(display, &cookie)) return;
    if (cookie.evtype == XI_HierarchyChanged) {
      FindXtestDevices();
    } else if (cookie.evtype == XI_RawKeyPress && in_conversation) {
      const auto* raw = static_cast<const XIRawEvent*>(cookie.data);
      const bool lock_key = std::find(std::begin(keycodes), std::end(keycodes), raw->detail) != std::end(keycodes);
      if (lock_key) {
        if (xtest_devices.count(raw->sourceid) != 0) {
          ++xtest_presses;
        } else {
          other_sources.insert(raw->sourceid);
        }
      }
    }
    XFreeEventData(display, &cookie);
  }

  bool ForeignXtestPresses() const { return xtest_presses > own_presses; }

  // The server reports every indicator change in its order, so the backend
  // sees what a look now and then can miss: in a conversation only this
  // connection raises the strobe (the adapter only clears it), and while the
  // strobe is down only this connection changes Num Lock and Caps Lock (the
  // adapter places its pairs under a raised strobe, before it clears it). A
  // change that breaks either, not made by this connection's own press
  // (notified under that press's serial or its release's), is someone
  // else's, whatever keyboard it came from.
  bool order_broken = false;
  void JudgeChange(int lock, bool on, unsigned state_after, unsigned long serial) {
    if (serial == own_press_serial[lock] || serial == own_press_serial[lock] + 1) return;
    const bool strobe_up = (state_after & indicator_bits[kScrollIndex]) != 0;
    if (lock == kScrollIndex ? on : !strobe_up) order_broken = true;
  }

  bool PressedByOthers() const {
    if (order_broken) return true;
    if (other_sources.empty()) return false;
    if (other_sources.size() > 1) return true;
    if (adapter_on_xtest || ForeignXtestPresses()) return true;
    return adapter_device >= 0 && *other_sources.begin() != adapter_device;
  }

  void StartTrackingSources() {
    own_presses = xtest_presses = 0;
    other_sources.clear();
    order_broken = false;
  }

  // What the conversation taught about the adapter, once it ended undisturbed.
  void LearnAdapter() {
    if (PressedByOthers()) return;
    if (ForeignXtestPresses() && other_sources.empty()) adapter_on_xtest = true;
    if (!ForeignXtestPresses() && other_sources.size() == 1) adapter_device = *other_sources.begin();
  }

  ~Impl() {
    if (display == nullptr) return;
    if (!CheckLost()) {
      Unbind();
      watcher.Dismiss();
    } else {
      watcher.Act();
    }
    XCloseDisplay(display);
    Unwatch(display, &lost);
  }

  unsigned our_mask() const { return indicator_bits[0] | indicator_bits[1] | indicator_bits[2]; }

  bool CheckLost() {
    if (lost && last_error.empty()) last_error = "lost the connection to display " + name;
    return lost;
  }

  bool ReadIndicators(unsigned& state) {
    state = 0;
    if (CheckLost()) return false;
    const Status status = XkbGetIndicatorState(display, XkbUseCoreKbd, &state);
    if (CheckLost() || status != Success) {
      state = 0;
      return false;
    }
    return true;
  }

  // The link's state read: from what is known where it can (see known_valid
  // and awaiting_own_toggle), else from the server. Either way the changes
  // queued so far are then seen, so that WaitForChange waits for a change
  // after this read.
  bool ReadForLink(unsigned& state) {
    state = 0;
    Drain();
    if (CheckLost()) return false;
    if (known_valid && OwnTogglesKnown()) {
      state = known_state ^ UnnotifiedOwnToggles();
      changes.clear();
      return true;
    }
    const unsigned long serial = NextRequest(display);
    own_toggle_unsure = false;
    std::fill(std::begin(awaiting_own_toggle), std::end(awaiting_own_toggle), false);
    if (!ReadIndicators(state)) {
      known_valid = false;
      return false;
    }
    known_valid = true;
    known_state = state;
    known_serial = serial;
    // Notifications that came in with the reply are applied now: the newer
    // ones change known_state, the older ones are in state already.
    Drain();
    std::erase_if(changes, [&](const Change& c) { return c.serial < serial; });
    if (CheckLost()) {
      state = 0;
      return false;
    }
    return true;
  }

  // Whether the known state and this connection's own toggles still to be
  // notified give the state (see awaiting_own_toggle).
  bool OwnTogglesKnown() const {
    if (own_toggle_unsure) return false;
    const auto now = std::chrono::steady_clock::now();
    for (int i = 0; i < 3; ++i) {
      if (press_open[i]) return false;
      if (awaiting_own_toggle[i] && now - own_press_time[i] >= kOwnToggleWait) return false;
    }
    return true;
  }

  unsigned UnnotifiedOwnToggles() const {
    unsigned bits = 0;
    for (int i = 0; i < 3; ++i)
      if (awaiting_own_toggle[i]) bits |= indicator_bits[i];
    return bits;
  }

  LockState ToLockState(unsigned state) const {
    LockState s;
    s.num = (state & indicator_bits[0]) != 0;
    s.caps = (state & indicator_bits[1]) != 0;
    s.scroll = (state & indicator_bits[2]) != 0;
    return s;
  }

  // Moves every event that has arrived into the queue of changes.
  void Drain() {
    bool modifiers_changed = false;
    while (!CheckLost() && XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == xkb_event_base + XkbEventCode) {
        const auto* xkb = reinterpret_cast<const XkbEvent*>(&event);
        if (xkb->any.xkb_type == XkbIndicatorStateNotify) {
          // Sent before the reply of known_serial (an older serial): that
          // reply holds it already.
          if (xkb->any.serial >= known_serial) known_state = xkb->indicators.state;
          for (int i = 0; i < 3; ++i) {
            if ((xkb->indicators.changed & indicator_bits[i]) == 0) continue;
            const bool on = (xkb->indicators.state & indicator_bits[i]) != 0;
            if (in_conversation) JudgeChange(i, on, xkb->indicators.state, xkb->any.serial);
            others_may_hold[i] = on && xkb->any.serial != own_press_serial[i];
            if (xkb->any.serial == own_press_serial[i] || xkb->any.serial == own_press_serial[i] + 1) {
              awaiting_own_toggle[i] = false;
            }
          }
          if ((xkb->indicators.changed & our_mask()) != 0) {
            if (changes.size() >= kMaxQueuedChanges) changes.pop_front();
            changes.push_back({xkb->any.serial, xkb->indicators.state});
          }
        } else {
          known_valid = false;
        }
      } else if (event.type == GenericEvent) {
        OnRawEvent(event.xcookie);
      } else if (event.type == MappingNotify) {
        known_valid = false;
        std::fill(std::begin(others_may_hold), std::end(others_may_hold), true);
        if (event.xmapping.request == MappingModifier) modifiers_changed = true;
        XRefreshKeyboardMapping(&event.xmapping);
      }
    }
    // Another backend that had bound a lock key may have gone and unbound it.
    std::string ignored;
    if (modifiers_changed && !CheckLost()) EnsureLocksLight(ignored);
  }

  // Makes every lock key light its indicator: binds a key that is on no
  // modifier to a free one (as `xmodmap -e "add mod3 = Scroll_Lock"` would),
  // and makes an indicator that follows no modifier of its key follow the
  // key's lock. Runs at start and whenever the modifier map changes, and
  // keeps the watcher's undo up to date. False with a reason when it cannot.
  bool EnsureLocksLight(std::string& error) {
    known_valid = false;  // what it changes may change what lights
    const std::string on = " on display " + name;
    auto fail = [&](std::string text) {
      error = CheckLost() ? last_error : std::move(text);
      return false;
    };

    ModifierMap current(XGetModifierMapping(display));
    if (current.map == nullptr) return fail("cannot read the modifier map" + on);
    // A binding that someone else removed is no longer ours to undo.
    std::erase_if(bindings, [&](const Binding& b) {
      return (ModifiersOfKey(current.map, b.keycode) & (1u << b.modifier)) == 0;
    });
    std::vector<Binding> added;
    for (int i = 0; i < 3; ++i) {
      if (ModifiersOfKey(current.map, keycodes[i]) != 0) continue;
      int modifier = kFirstFreeModifier;
      while (modifier < 8 && !ModifierRowEmpty(current.map, modifier)) ++modifier;
      if (modifier == 8) {
        return fail(std::string(kLockKeys[i].keysym_name) + " is on no modifier" + on + " and " +
                    ModifierList(kFirstFreeModifier, 7) + " are all in use, so it cannot be bound to one");
      }
      current.map = XInsertModifiermapEntry(current.map, keycodes[i], modifier);
      added.push_back({i, keycodes[i], modifier});
    }
    if (!added.empty()) {
      const int result = SetModifierMappingRetrying(display, current.map);
      if (result != MappingSuccess) {
        return fail(std::string("cannot bind ") + kLockKeys[added.front().lock].keysym_name + " to " +
                    kModifierNames[added.front().modifier] + on +
                    (result == MappingBusy ? ": a key stays held down" : ": the server refused the modifier map"));
      }
      bindings.insert(bindings.end(), added.begin(), added.end());
    }

    // Each indicator must follow its key's locked modifier. One that does
    // not (a keymap whose Scroll Lock indicator shows something else) is made
    // to, for as long as the backend lives.
    std::unique_ptr<XkbDescRec, void (*)(XkbDescPtr)> desc(XkbGetMap(display, 0, XkbUseCoreKbd),
                                                             [](XkbDescPtr d) { XkbFreeKeyboard(d, 0, True); });
    if (desc == nullptr || XkbGetIndicatorMap(display, XkbAllIndicatorsMask, desc.get()) != Success ||
        desc->indicators == nullptr) {
      return fail("cannot read the indicator map" + on);
    }
    unsigned key_mods[3];
    unsigned drive = 0;
    for (int i = 0; i < 3; ++i) {
      key_mods[i] = ModifiersOfKey(current.map, keycodes[i]);
      const int bit = BitIndex(indicator_bits[i]);
      XkbIndicatorMapRec& map = desc->indicators->maps[bit];
      if (FollowsModifier(map, key_mods[i])) continue;
      if ((driven_indicators & (1u << bit)) == 0) original_maps[bit] = map;
      const unsigned char mod = static_cast<unsigned char>(key_mods[i] & (~key_mods[i] + 1));  // the lowest one
      map.flags = static_cast<unsigned char>(map.flags & ~XkbIM_NoAutomatic);
      map.which_groups = 0;
      map.groups = 0;
      map.which_mods = XkbIM_UseLocked;
      map.mods.real_mods = mod;
      map.mods.vmods = 0;
      map.mods.mask = mod;
      map.ctrls = 0;
      drive |= 1u << bit;
    }
    if (drive != 0) {
      // Reading through XkbGetMap may leave the description on the core
      // keyboard's own id; a map set through that id is stored but never
      // lights the indicator (measured on Xvfb), one set through the core
      // keyboard's alias works.
      desc->device_spec = XkbUseCoreKbd;
      XkbSetIndicatorMap(display, drive, desc.get());
      driven_indicators |= drive;
      if (XkbGetIndicatorMap(display, drive, desc.get()) != Success) return fail("cannot read the indicator map" + on);
      for (int bit = 0; bit < XkbNumIndicators; ++bit)
        if ((drive & (1u << bit)) != 0) driven_maps[bit] = desc->indicators->maps[bit];
      for (int i = 0; i < 3; ++i) {
        if (FollowsModifier(desc->indicators->maps[BitIndex(indicator_bits[i])], key_mods[i])) continue;
        return fail(std::string("the \"") + kLockKeys[i].indicator_name + "\" indicator" + on +
                    " cannot be made to follow the " + kLockKeys[i].keysym_name + " key");
      }
    }
    if (!added.empty() || drive != 0) RestartWatcher();
    if (CheckLost()) return fail("");
    return true;
  }

  // Gives the watcher what it needs to undo the present bindings and driven
  // indicators, and to switch the locks off, should this process die
  // without its destructor. Without a watcher (it could not start) the
  // changes simply stay.
  void RestartWatcher() {
    watcher.Dismiss();
    UndoPlan plan;
    plan.driven = driven_indicators;
    for (int bit = 0; bit < XkbNumIndicators; ++bit) {
      if ((driven_indicators & (1u << bit)) == 0) continue;
      IndicatorMapWire(original_maps[bit], plan.original_maps[bit]);
      IndicatorMapWire(driven_maps[bit], plan.driven_maps[bit]);
    }
    plan.xkb_opcode = xkb_opcode;
    for (int i = 0; i < 3; ++i) plan.lock_keycodes[i] = keycodes[i];
    for (const Binding& b : bindings) {
      if (plan.added_count == 3) break;
      plan.added[plan.added_count++] = {b.keycode, b.modifier};
    }
    plan.in_conversation = in_conversation;
    watcher.Start(name, std::move(plan));
  }

  // Sleeps until the connection has data or timeout_ms pass (negative: no limit).
  void WaitReadable(int timeout_ms) {
    const auto start = std::chrono::steady_clock::now();
    XFlush(display);  // a press still in the buffer (see SendKey)
    // Flushing also reads what has come in: events it queued would not wake
    // the poll, which would then sleep its whole time with them at hand.
    if (XEventsQueued(display, QueuedAlready) > 0) return;
    pollfd fd{ConnectionNumber(display), POLLIN, 0};
    for (;;) {
      int left = timeout_ms;
      if (timeout_ms > 0) {
        const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        left = std::max(0, timeout_ms - static_cast<int>(spent.count()));
      }
      const int r = poll(&fd, 1, left);
      if (r < 0 && errno == EINTR) continue;
      return;
    }
  }

  bool KeyDown(KeyCode keycode) {
    char keys[32] = {};
    XQueryKeymap(display, keys);
    return (keys[keycode / 8] & (1 << (keycode % 8))) != 0;
  }

  void SendKey(int index, bool press) {
    if (CheckLost()) return;
    // Every client's XTest events come from one device, so a press of a key
    // that another client (the emulated adapter on the same display) still
    // holds would count as a key repeat and toggle nothing. Its release
    // follows at once; wait for it, within reason. The server is asked only
    // when the notifications received so far leave it open (see
    // others_may_hold): a key whose indicator was last seen switching off,
    // or switching on by this connection's own press, is up (that release
    // went before this press on the same connection), and anyone else's
    // later press would have changed the indicator again.
    if (press) Drain();
    bool held = false;
    if (press && others_may_hold[index]) {
      const auto deadline = std::chrono::steady_clock::now() + kHeldKeyWait;
      while ((held = KeyDown(keycodes[index])) && !CheckLost() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      if (CheckLost()) return;
    }
    if (press) {
      if (in_conversation) ++own_presses;
      others_may_hold[index] = false;
      own_press_serial[index] = NextRequest(display);
      if (awaiting_own_toggle[index] || held) own_toggle_unsure = true;
      awaiting_own_toggle[index] = true;
      own_press_time[index] = std::chrono::steady_clock::now();
    }
    press_open[index] = press;
    XTestFakeKeyEvent(display, keycodes[index], press ? True : False, CurrentTime);
    // A press goes out with its release, which follows at once (waits and
    // state reads flush too): the key is then held for the shortest time, so
    // that the other side's held-key check rarely has to wait. XFlush is
    // enough for this connection's next state read: the server handles a
    // connection's requests in order and applies a fake key event before it
    // reads the next request. Other connections see the change through the
    // indicator notification that it causes.
    if (!press) XFlush(display);
    CheckLost();
  }

  // Takes the conversation selection unless another client holds it. Of two
  // programs that ask at once the server gives it to the one that asked
  // last, and each then reads back who owns it: exactly one goes on.
  bool TakeConversation() {
    if (CheckLost()) return true;  // every call does nothing: the transaction ends as with no adapter
    if (conversation_window == None) {
      XSetWindowAttributes attributes{};
      conversation_window = XCreateWindow(display, DefaultRootWindow(display), -1, -1, 1, 1, 0, CopyFromParent,
                                          InputOnly, CopyFromParent, 0, &attributes);
      conversation_atom = XInternAtom(display, kConversationSelection, False);
    }
    const Window owner = XGetSelectionOwner(display, conversation_atom);
    if (CheckLost()) return true;
    if (owner != None && owner != conversation_window) return false;
    XSetSelectionOwner(display, conversation_atom, conversation_window, CurrentTime);
    const bool ours = XGetSelectionOwner(display, conversation_atom) == conversation_window;
    if (ours) {
      Drain();  // what happened before the conversation is not its business
      in_conversation = true;
      StartTrackingSources();
      watcher.Tell(ExitWatcher::kConversationBegins);
    }
    return ours || CheckLost();
  }

  void GiveConversationBack() {
    if (in_conversation) {
      Drain();
      LearnAdapter();
      watcher.Tell(ExitWatcher::kConversationEnds);
    }
    in_conversation = false;
    if (CheckLost() || conversation_window == None) return;
    if (XGetSelectionOwner(display, conversation_atom) == conversation_window)
      XSetSelectionOwner(display, conversation_atom, None, CurrentTime);
    XFlush(display);
  }

  // Undoes Open's bindings: unlocks their modifiers (nothing else could any
  // more) and removes exactly the entries that Open added.
  void Unbind() {
    if (driven_indicators != 0) {
      std::unique_ptr<XkbDescRec, void (*)(XkbDescPtr)> desc(XkbGetMap(display, 0, XkbUseCoreKbd),
                                                               [](XkbDescPtr d) { XkbFreeKeyboard(d, 0, True); });
      if (desc != nullptr && XkbGetIndicatorMap(display, driven_indicators, desc.get()) == Success &&
          desc->indicators != nullptr) {
        // An indicator that someone has given another map meanwhile keeps it.
        unsigned restore = 0;
        for (int bit = 0; bit < XkbNumIndicators; ++bit) {
          if ((driven_indicators & (1u << bit)) == 0) continue;
          unsigned char now[12], ours[12];
          IndicatorMapWire(desc->indicators->maps[bit], now);
          IndicatorMapWire(driven_maps[bit], ours);
          if (std::memcmp(now, ours, 12) != 0) continue;
          desc->indicators->maps[bit] = original_maps[bit];
          restore |= 1u << bit;
        }
        desc->device_spec = XkbUseCoreKbd;  // see EnsureLocksLight
        if (restore != 0) XkbSetIndicatorMap(display, restore, desc.get());
      }
      driven_indicators = 0;
    }
    if (bindings.empty()) {
      XSync(display, False);
      return;
    }
    unsigned mods = 0;
    for (const Binding& b : bindings) mods |= 1u << b.modifier;
    XkbStateRec state{};
    if (XkbGetState(display, XkbUseCoreKbd, &state) == Success && (state.locked_mods & mods) != 0) {
      XkbLockModifiers(display, XkbUseCoreKbd, mods, 0);
    }
    XModifierKeymap* map = XGetModifierMapping(display);
    if (map != nullptr) {
      for (const Binding& b : bindings) map = XDeleteModifiermapEntry(map, b.keycode, b.modifier);
      SetModifierMappingRetrying(display, map);
      XFreeModifiermap(map);
    }
    XSync(display, False);
    bindings.clear();
  }
};

// ---------------------------------------------------------------------------

std::unique_ptr<X11LockKeys> X11LockKeys::Open(const char* display_name, std::string& error) {
  error.clear();
  std::string name;
  if (display_name != nullptr && *display_name != '\0') {
    name = display_name;
  } else {
    const char* env = std::getenv("DISPLAY");
    if (env == nullptr) {
      Fail(error, "DISPLAY is not set: there is no X display to use the lock keys on");
      return nullptr;
    }
    if (*env == '\0') {
      Fail(error, "DISPLAY is empty: there is no X display to use the lock keys on");
      return nullptr;
    }
    name = env;
  }

  Display* display = XOpenDisplay(name.c_str());
  if (display == nullptr) {
    Fail(error, "cannot open display " + name +
                    ": no X server answers there, or it refuses this user (check DISPLAY, that the server runs, "
                    "and that it lets you connect)");
    return nullptr;
  }
  auto impl = std::make_unique<Impl>();
  impl->display = display;
  impl->name = name;
  Watch(display, &impl->lost);
  const std::string on = " on display " + name;
  auto lost = [&]() {
    if (!impl->CheckLost()) return false;
    Fail(error, impl->last_error);
    return true;
  };

  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) {
    if (!lost()) Fail(error, "no XTest extension" + on + ": it is needed to press the lock keys");
    return nullptr;
  }
  int opcode = 0;
  if (!XQueryExtension(display, "XKEYBOARD", &opcode, &event_base, &error_base)) {
    if (!lost()) Fail(error, "no XKB extension" + on + ": it is needed to read the lock indicators");
    return nullptr;
  }
  major = XkbMajorVersion;
  minor = XkbMinorVersion;
  if (!XkbLibraryVersion(&major, &minor)) {
    Fail(error, "XKB version mismatch: built for " + std::to_string(XkbMajorVersion) + "." +
                    std::to_string(XkbMinorVersion) + ", the Xlib in use has " + std::to_string(major) + "." +
                    std::to_string(minor));
    return nullptr;
  }
  major = XkbMajorVersion;
  minor = XkbMinorVersion;
  if (!XkbQueryExtension(display, &opcode, &event_base, &error_base, &major, &minor)) {
    if (!lost())
      Fail(error, "XKB version mismatch" + on + ": the server has " + std::to_string(major) + "." +
                      std::to_string(minor) + ", this program needs " + std::to_string(XkbMajorVersion) + "." +
                      std::to_string(XkbMinorVersion));
    return nullptr;
  }
  impl->xkb_opcode = opcode;
  impl->xkb_event_base = event_base;

  for (int i = 0; i < 3; ++i) {
    impl->keycodes[i] = XKeysymToKeycode(display, kLockKeys[i].keysym);
    if (lost()) return nullptr;
    if (impl->keycodes[i] == 0) {
      Fail(error, std::string("no ") + kLockKeys[i].keysym_name + " key in the keyboard map" + on);
      return nullptr;
    }
  }

  // The indicators, by name: their positions differ between keymaps.
  std::unique_ptr<XkbDescRec, void (*)(XkbDescPtr)> desc(XkbGetMap(display, 0, XkbUseCoreKbd),
                                                           [](XkbDescPtr d) { XkbFreeKeyboard(d, 0, True); });
  if (desc == nullptr || XkbGetNames(display, XkbIndicatorNamesMask, desc.get()) != Success ||
      desc->names == nullptr) {
    if (!lost()) Fail(error, "cannot read the indicator names" + on);
    return nullptr;
  }
  for (int i = 0; i < 3; ++i) {
    const Atom atom = XInternAtom(display, kLockKeys[i].indicator_name, True);
    for (int bit = 0; atom != None && bit < XkbNumIndicators; ++bit) {
      if (desc->names->indicators[bit] == atom) impl->indicator_bits[i] = 1u << bit;
    }
    if (lost()) return nullptr;
    if (impl->indicator_bits[i] == 0) {
      Fail(error, std::string("no \"") + kLockKeys[i].indicator_name + "\" indicator" + on);
      return nullptr;
    }
  }

  if (!impl->EnsureLocksLight(error)) return nullptr;
  // With nothing bound there is still a conversation's locks to switch off.
  if (!impl->watcher.running()) impl->RestartWatcher();

  XkbSelectEventDetails(display, XkbUseCoreKbd, XkbIndicatorStateNotify, XkbAllIndicatorsMask, XkbAllIndicatorsMask);
  impl->SelectRawLockPresses();
  XSync(display, False);
  if (lost()) return nullptr;
  return std::unique_ptr<X11LockKeys>(new X11LockKeys(std::move(impl)));
}

X11LockKeys::X11LockKeys(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

X11LockKeys::~X11LockKeys() = default;

void X11LockKeys::GetKeyboardState(KeyboardState& state) {
  state.fill(0);
  unsigned indicators = 0;
  if (!impl_->ReadForLink(indicators)) return;
  for (int i = 0; i < 3; ++i) state[kLockKeys[i].vk] = (indicators & impl_->indicator_bits[i]) != 0 ? 1 : 0;
}

void X11LockKeys::KeybdEvent(std::uint8_t vk, std::uint8_t, std::uint32_t flags) {
  const int index = LockIndex(vk);
  if (index < 0) return;
  impl_->SendKey(index, (flags & kKeyEventKeyUp) == 0);
}

bool X11LockKeys::BeginConversation() { return impl_->TakeConversation(); }

void X11LockKeys::EndConversation() { impl_->GiveConversationBack(); }

bool X11LockKeys::Disturbed() {
  if (!impl_->in_conversation || impl_->CheckLost()) return false;
  return impl_->PressedByOthers();
}

std::uint32_t X11LockKeys::GetTickCount() {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch());
  return static_cast<std::uint32_t>(ms.count());
}

void X11LockKeys::WaitForChange(std::uint32_t max_ms) {
  const int timeout = static_cast<int>(std::min<std::uint32_t>(max_ms, 1u << 30));
  if (impl_->CheckLost()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(timeout));
    return;
  }
  // Other events (a keymap change) do not end the wait early.
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    impl_->Drain();
    if (!impl_->changes.empty() || impl_->CheckLost()) break;
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    const int left = timeout - static_cast<int>(spent.count());
    if (left <= 0) break;
    impl_->WaitReadable(left);
  }
  impl_->changes.clear();
}

bool X11LockKeys::ReadLocks(LockState& state) {
  unsigned indicators = 0;
  const bool ok = impl_->ReadIndicators(indicators);
  state = impl_->ToLockState(indicators);
  return ok;
}

void X11LockKeys::Toggle(std::uint8_t vk) {
  const int index = LockIndex(vk);
  if (index < 0) return;
  impl_->SendKey(index, true);
  impl_->SendKey(index, false);
}

bool X11LockKeys::NextIndicatorChange(LockState& state, int timeout_ms) {
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    impl_->Drain();
    if (!impl_->changes.empty()) {
      state = impl_->ToLockState(impl_->changes.front().state);
      impl_->changes.pop_front();
      return true;
    }
    if (impl_->CheckLost()) return false;
    int left = -1;
    if (timeout_ms >= 0) {
      const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
      left = timeout_ms - static_cast<int>(spent.count());
      if (left <= 0) return false;
    }
    impl_->WaitReadable(left);
  }
}

bool X11LockKeys::connected() const { return !impl_->CheckLost(); }

const std::string& X11LockKeys::last_error() const {
  impl_->CheckLost();
  return impl_->last_error;
}

const std::string& X11LockKeys::display_name() const { return impl_->name; }

bool X11LockKeys::bound_scroll_lock() const {
  for (const Impl::Binding& b : impl_->bindings) {
    if (b.lock == kScrollIndex) return true;
  }
  return false;
}

}  // namespace varnix
