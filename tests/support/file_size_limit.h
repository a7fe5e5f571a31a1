// A write that fails half-way, as a full disk fails it: while a FileSizeLimit
// lives, no file this process writes may grow past the given size (the file
// size limit, which binds root too), and a write past it fails instead of
// raising SIGXFSZ. Both are put back as they were when it goes. POSIX only.
#pragma once

#include <sys/resource.h>

#include <csignal>

namespace varnix::test {

class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    rlimit small = saved_;
    small.rlim_cur = bytes;
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    in_force_ = ::setrlimit(RLIMIT_FSIZE, &small) == 0;
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, old_handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  // False when the limit could not be set (the writes then go through).
  bool in_force() const { return in_force_; }

 private:
  rlimit saved_{};
  void (*old_handler_)(int) = SIG_DFL;
  bool in_force_ = false;
};

}  // namespace varnix::test
