// The exit watcher of the X11 backend (see below).
#pragma once

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace varnix::x11 {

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
//   would have), waits out the adapter's answer to the last pair, and
//   switches them off again;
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

  bool Start(const std::string& display_name, UndoPlan plan);

  // Tells the watcher that a conversation began or ended.
  void Tell(char message);

  // The changes were undone here: the watcher exits without acting.
  void Dismiss() { Stop(false); }
  // They could not be undone here (this connection was lost, perhaps not the
  // server): the watcher tries on its own connection before it exits.
  void Act() { Stop(true); }

  void Stop(bool act);

 private:
  void Send(char message);

  [[noreturn]] static void RunChild(int pipe_fd, int x_fd, const UndoPlan& plan);

  static bool WriteAll(int fd, const unsigned char* data, std::size_t size);

  // Reads what the server sends, in 32-byte units, past events and errors,
  // until a reply: its first 32 bytes and as much of the rest as fits go to
  // reply. False when none came within a few seconds or the connection closed.
  static bool ReadReply(int x_fd, unsigned char* reply, std::size_t capacity, std::size_t& length);

  // Gives each driven indicator its map from before, unless someone has
  // given it another one since (then that one is theirs and stays).
  static bool RestoreIndicators(int x_fd, const UndoPlan& plan);

  static void Undo(int x_fd, const UndoPlan& plan, bool in_conversation);

  void Close();

  Display* connection_ = nullptr;
  bool lost_ = false;
  UndoPlan plan_;
  pid_t pid_ = -1;
  int pipe_ = -1;
};

}  // namespace varnix::x11
