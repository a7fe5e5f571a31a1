/*
 * Runs a child process that repairs the X server's state when its parent ends without doing so.
 * The parent opens a separate connection, forks, and reports the bounds of conversations as single
 * bytes on a pipe. The child reads until a done byte, on which it just exits, or end-of-file, on
 * which it runs the undo. There it writes the X protocol by hand on the socket, since Xlib could
 * allocate memory or take locks.
 */
#include "link/x11/x11_exit_watcher.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "link/x11/x11_error_watch.h"
#include "link/x11/x11_names.h"

namespace varnix::x11 {

bool ExitWatcher::Start(const std::string& display_name, UndoPlan plan) {
  connection_ = XOpenDisplay(display_name.c_str());
  if (connection_ == nullptr) return false;
  Watch(connection_, &lost_);
  // The round trip leaves no unsent request in Xlib's buffer and no reply under way, so the
  // child's raw bytes start on a request boundary.
  XSync(connection_, False);
  plan_ = std::move(plan);
  int fds[2];
  // Close-on-exec, so that a program the parent runs later does not inherit the write end and hold
  // back the end-of-file.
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

void ExitWatcher::Tell(char message) {
  if (pid_ > 0) Send(message);
}

void ExitWatcher::Stop(bool act) {
  if (pid_ > 0) {
    // The done byte must go before the close, so that the child reads it ahead of end-of-file.
    // With act set, the bare close looks to the child like the parent's death, and it runs the
    // undo.
    if (!act) Send(kDone);
    close(pipe_);
    pipe_ = -1;
    // The child is reaped before Close touches the connection, as both processes share its socket.
    // When the child acts, this blocks until its undo is over.
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }
  Close();
}

void ExitWatcher::Send(char message) {
  ssize_t n;
  do n = write(pipe_, &message, 1);
  while (n < 0 && errno == EINTR);
}

void ExitWatcher::RunChild(int pipe_fd, int x_fd, const UndoPlan& plan) {
  // Ctrl-C at a terminal goes to the whole foreground process group, so without this the watcher
  // could die together with the program it cleans up after.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  for (int sig : {SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGPIPE}) sigaction(sig, &ignore, nullptr);
  prctl(PR_SET_NAME, "varnix-lockwatch", 0, 0, 0);  // so that ps tells it from the program
  // Keep only the connection and the pipe, as descriptors 3 and 4, so that
  // the watcher holds none of the parent's other files open.
  const int high_x = fcntl(x_fd, F_DUPFD, 10);
  const int high_pipe = fcntl(pipe_fd, F_DUPFD, 10);
  if (high_x < 0 || high_pipe < 0) _exit(1);
  // Both were first copied to 10 or above, since either may already be 3 or 4: with the pipe on 3,
  // copying the connection there directly would have closed the pipe.
  dup2(high_x, 3);
  dup2(high_pipe, 4);
  x_fd = 3;
  pipe_fd = 4;
#ifdef SYS_close_range
  // The child's inherited copy of the pipe's write end must not survive this setup: while it
  // stayed open, the read below would never report end-of-file.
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
    // Zero bytes means that no write end is open any more, and only that leads to the undo. A read
    // error exits without touching the server.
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

bool ExitWatcher::WriteAll(int fd, const unsigned char* data, std::size_t size) {
  std::size_t sent = 0;
  while (sent < size) {
    const ssize_t w = write(fd, data + sent, size - sent);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    sent += static_cast<std::size_t>(w);
  }
  return true;
}

bool ExitWatcher::ReadReply(int x_fd, unsigned char* reply, std::size_t capacity, std::size_t& length) {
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
    // The first byte is 1 for a reply and 0 for an error, so a request that fails brings no reply
    // here and the wait runs out.
    if (unit[0] != 1) continue;  // an event or an error
    std::uint32_t extra_units;
    std::memcpy(&extra_units, &unit[4], 4);
    // The length field counts 4-byte units beyond the first 32 bytes: a modifier map with 2
    // keycodes per modifier has 16 bytes of rows, so 4 units and a total of 48.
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

bool ExitWatcher::RestoreIndicators(int x_fd, const UndoPlan& plan) {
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
  // The read offset passes over each listed map, while the write offset grows only by those put
  // back. With bits 0 and 2 listed, the maps lie at 32 and 44; if only bit 2 still has its driven
  // map, its original goes to offset 12 and restore is 4.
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

// The locks are released before the added entries are taken out, and a round trip comes last. A
// failed write, or a missing reply on the way there, gives up the rest.
void ExitWatcher::Undo(int x_fd, const UndoPlan& plan, bool in_conversation) {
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
  // Gives the modifiers a keycode is on as a mask: found in row 4 alone, it yields 0x10. Zero
  // marks an empty slot and matches nothing.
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
  // The rows are edited in place and later sent back whole, so other entries go through unchanged.
  // An added entry that is already gone sets neither removed nor a bit in unlock.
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
    // The byte after this one, the new lock values, stays zero, which is what makes this an
    // unlock.
    latch[6] = static_cast<unsigned char>(unlock);  // affectModLocks
    if (!WriteAll(x_fd, latch, sizeof latch)) return;
    if (in_conversation) {
      // The adapter may be answering the last pair as the program died, and
      // its presses switch a lock back on a few ms after this: wait them
      // out, as a transaction's ending does, and switch them off again,
      // while the bindings still make every lock key light (and unlock).
      const timespec answer{kAdapterAnswerWaitMs / 1000, (kAdapterAnswerWaitMs % 1000) * 1000L * 1000L};
      timespec left{};
      for (timespec wait = answer; nanosleep(&wait, &left) != 0 && errno == EINTR;) wait = left;
      if (!WriteAll(x_fd, latch, sizeof latch)) return;
    }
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
      // Byte 1 is the status: success and outright refusal both end the tries.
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

void ExitWatcher::Close() {
  if (connection_ != nullptr) {
    // XCloseDisplay syncs with the server and can meet a broken connection there, so the display
    // must still be watched at that point.
    XCloseDisplay(connection_);
    Unwatch(connection_, &lost_);
    connection_ = nullptr;
  }
}

}  // namespace varnix::x11
