/*
 * Runs an X server as a child process, learns its display number through a pipe and later ends and
 * reaps it. Start stops a server already held, prepares the arguments, forks, and then waits until
 * the number arrives, the pipe closes or the time runs out. The state that counts is pid_: above 0
 * there is a child still to be reaped, and Stop and Kill set it to -1, so calling them again does
 * nothing. display_ keeps its last value after a stop.
 */
#include "xvfb_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>

namespace varnix::x11test {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kStartTimeoutMs = 15000;

// An empty element of PATH means the current directory. The loop condition is <= so that a
// trailing one counts too: "/usr/bin:" tries /usr/bin and then ".".
std::string FindInPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string candidate = dirs.substr(start, end - start);
    if (candidate.empty()) candidate = ".";
    candidate += "/" + program;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return {};
}

// Polls rather than blocks, so a child that does not end cannot hang the caller. ECHILD counts as
// exited, as there is no child left to wait for.
bool WaitExited(pid_t pid, int timeout_ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    const pid_t r = waitpid(pid, nullptr, WNOHANG);
    if (r == pid || (r < 0 && errno == ECHILD)) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Reads the display number that Xvfb writes, with a newline, once it
// accepts clients; empty if it does not within the time.
std::string ReadDisplayNumber(int fd) {
  std::string number;
  const auto deadline = Clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
  for (;;) {
    // Worked out anew for each byte, so the limit covers the whole number and not each read.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return {};
    pollfd p{fd, POLLIN, 0};
    const int r = poll(&p, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return {};
    char c;
    const ssize_t n = read(fd, &c, 1);
    // End of file means that the server ended before reporting, so the failure shows at once.
    if (n <= 0) return {};
    if (c == '\n') return number;
    number += c;
  }
}

std::string ReadLog(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

// The source is left with -1, so its destructor does not stop the server that has moved here.
XvfbServer::XvfbServer(XvfbServer&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), display_(std::move(other.display_)) {}

XvfbServer& XvfbServer::operator=(XvfbServer&& other) noexcept {
  if (this != &other) {
    Stop();
    pid_ = std::exchange(other.pid_, -1);
    display_ = std::move(other.display_);
  }
  return *this;
}

bool XvfbServer::Start(std::string& error, const std::vector<std::string>& extra_args) {
  Options options;
  options.extra_args = extra_args;
  return Start(error, options);
}

bool XvfbServer::Start(std::string& error, const Options& options) {
  Stop();
  const bool own = options.command.empty();
  // With the command {"wrapper", "Xwayland"}, messages name Xwayland while PATH is searched for
  // wrapper.
  const std::string name = own ? "Xvfb" : options.command.back();
  const std::string first = own ? "Xvfb" : options.command.front();
  const std::string xvfb = first.find('/') == std::string::npos ? FindInPath(first) : first;
  if (xvfb.empty()) {
    error = own ? "Xvfb is not installed (Debian package xvfb): the tests run their own X server"
                : first + " is not installed";
    return false;
  }
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    error = "cannot create a pipe for " + name + ": " + std::strerror(errno);
    return false;
  }
  // What the server says goes to a file of its own, shown if it fails.
  char log_path[] = "/tmp/varnix-xvfb-XXXXXX";
  const int log_fd = mkostemp(log_path, O_CLOEXEC);
  const int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  // Everything the child needs is prepared before fork.
  std::vector<std::string> args = own ? std::vector<std::string>{"Xvfb"} : options.command;
  const std::vector<std::string> common = {"-displayfd", std::to_string(fds[1]), "-noreset", "-nolisten", "tcp"};
  args.insert(args.end(), common.begin(), common.end());
  if (own) args.insert(args.end(), {"-screen", "0", options.screen});
  args.insert(args.end(), options.extra_args.begin(), options.extra_args.end());
  std::vector<char*> argv;
  // These pointers lead into the strings of args, which must stay unchanged until execv.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGTERM);  // never outlive the test
    if (getppid() != parent) _exit(1);  // it ended before the line above
    fcntl(fds[1], F_SETFD, 0);          // the one descriptor Xvfb inherits
    if (null_fd >= 0) dup2(null_fd, 0);
    if (log_fd >= 0) {
      dup2(log_fd, 1);
      dup2(log_fd, 2);
    }
    execv(xvfb.c_str(), argv.data());
    // Reached only if execv fails. _exit skips the exit handlers and buffered output copied from
    // the parent.
    _exit(127);
  }
  // Saved now because the close calls below may overwrite errno.
  const int fork_errno = errno;
  // The parent must give up its write end: while it is open, the death of the server would bring
  // no end of file, and the read would last the full 15 seconds.
  close(fds[1]);
  if (null_fd >= 0) close(null_fd);
  if (log_fd >= 0) close(log_fd);
  if (pid < 0) {
    close(fds[0]);
    unlink(log_path);
    error = "cannot fork to start " + name + ": " + std::strerror(fork_errno);
    return false;
  }
  setpgid(pid, pid);  // also here, so that it holds before either side goes on
  pid_ = pid;
  const std::string number = ReadDisplayNumber(fds[0]);
  close(fds[0]);
  if (number.empty()) {
    // Before the log is read, so that the server has stopped writing to it.
    Kill();
    error = name + " (" + xvfb + ") did not report a display within " + std::to_string(kStartTimeoutMs / 1000) +
            " s: " + ReadLog(log_path);
    unlink(log_path);
    return false;
  }
  unlink(log_path);
  display_ = ":" + number;
  return true;
}

void XvfbServer::Stop() {
  if (pid_ <= 0) return;
  // The server alone is asked first and has 3 seconds to end in good order. After that the
  // negative pid kills its whole group, whose id is the server's pid because of setpgid in Start.
  kill(pid_, SIGTERM);
  if (!WaitExited(pid_, 3000)) {
    kill(-pid_, SIGKILL);
    kill(pid_, SIGKILL);
    WaitExited(pid_, 3000);
  }
  pid_ = -1;
}

void XvfbServer::Kill() {
  if (pid_ <= 0) return;
  kill(-pid_, SIGKILL);
  kill(pid_, SIGKILL);
  WaitExited(pid_, 3000);
  pid_ = -1;
}

std::string UnusedDisplay() {
  // A number counts as unused when it has neither a socket nor a lock file. If 200 has either and
  // 201 has none, the answer is ":201".
  for (int n = 200; n < 400; ++n) {
    struct stat st {};
    const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
    const std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
    if (stat(socket.c_str(), &st) != 0 && stat(lock.c_str(), &st) != 0) return ":" + std::to_string(n);
  }
  return ":399";
}

}  // namespace varnix::x11test
