/*
 * Runs an Xvfb child process and learns its display number through a pipe. Start looks the program
 * up in PATH, forks, and reads the number the server writes to descriptor 3. The child's pid is
 * the shared state: it is set right after the fork, so a failed start can be cleaned up through
 * Stop, and it returns to -1 once Stop or Kill has dealt with the child.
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
#include <thread>

namespace varnix::x11test {
namespace {

constexpr int kStartTimeoutMs = 15000;

// An empty PATH entry means the current directory. The loop runs while start <= size so that a
// trailing one counts too: "/usr/bin:" has size 9, and the second round, at start 9, tries
// "./Xvfb". Returns an empty string when nothing executable is found.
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

// Polls every 5 ms and reaps the child. ECHILD counts as exited, since no such child is left to
// wait for.
bool WaitExited(pid_t pid, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    const pid_t r = waitpid(pid, nullptr, WNOHANG);
    if (r == pid || (r < 0 && errno == ECHILD)) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace

bool XvfbServer::Start(std::string& error, const std::vector<std::string>& extra_args) {
  Stop();
  const std::string xvfb = FindInPath("Xvfb");
  if (xvfb.empty()) {
    error = "Xvfb is not installed (Debian package xvfb): the X11 tests run their own X server";
    return false;
  }
  std::vector<std::string> args = {"Xvfb", "-displayfd", "3", "-noreset", "-nolisten", "tcp", "-screen", "0", "320x240x24"};
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  // These pointers refer into the strings of args, so args must not change before execv. Building
  // them before the fork leaves the child only system calls to make.
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    error = "cannot create a pipe for Xvfb";
    return false;
  }
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    error = "cannot fork to start Xvfb";
    return false;
  }
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlive the test
    dup2(fds[1], 3);                    // clears close-on-exec on 3
    const int null_fd = open("/dev/null", O_RDWR);
    if (null_fd >= 0) {
      dup2(null_fd, 0);
      dup2(null_fd, 1);
      dup2(null_fd, 2);
    }
    execv(xvfb.c_str(), argv.data());
    _exit(127);
  }
  // With the parent's write end closed, read returns 0 if the server dies early, and Start fails
  // at once instead of waiting out the timeout.
  close(fds[1]);
  pid_ = pid;
  // Xvfb writes its display number and a newline once it accepts clients.
  std::string number;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
  bool done = false;
  while (!done) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
    pollfd p{fds[0], POLLIN, 0};
    const int r = poll(&p, 1, static_cast<int>(left));
    // A signal only restarts the wait, with the remaining time computed afresh from the deadline.
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    char c;
    const ssize_t n = read(fds[0], &c, 1);
    if (n <= 0) break;
    if (c == '\n') done = true;
    else number += c;
  }
  close(fds[0]);
  if (!done || number.empty()) {
    Stop();
    error = "Xvfb (" + xvfb + ") did not report a display within " + std::to_string(kStartTimeoutMs / 1000) + " s";
    return false;
  }
  display_ = ":" + number;
  return true;
}

void XvfbServer::Stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  if (!WaitExited(pid_, 3000)) {
    kill(pid_, SIGKILL);
    WaitExited(pid_, 3000);
  }
  pid_ = -1;
}

void XvfbServer::Kill() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  WaitExited(pid_, 3000);
  pid_ = -1;
}

std::string UnusedDisplay() {
  for (int n = 200; n < 400; ++n) {
    struct stat st {};
    const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
    const std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
    // A number counts as free only when both its socket and its lock file cannot be found.
    if (stat(socket.c_str(), &st) != 0 && stat(lock.c_str(), &st) != 0) return ":" + std::to_string(n);
  }
  return ":399";
}

}  // namespace varnix::x11test
