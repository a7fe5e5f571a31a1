// The emulator loops' clock and log: milliseconds since the loop started,
// on the monotonic clock, and log lines that open with them.
#pragma once

#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>

namespace varnix {

class LoopClock {
 public:
  std::uint32_t Ms() const { return static_cast<std::uint32_t>(Elapsed().count() / 1000); }
  double MsExact() const { return static_cast<double>(Elapsed().count()) / 1000.0; }

 private:
  std::chrono::microseconds Elapsed() const {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start_);
  }
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// Writes nothing when it has no file.
class LoopLog {
 public:
  LoopLog(std::FILE* file, const LoopClock& clock) : file_(file), clock_(clock) {}
  __attribute__((format(printf, 2, 3))) void Line(const char* format, ...) {
    if (!file_) return;
    std::fprintf(file_, "%10.3f  ", clock_.MsExact());
    std::va_list args;
    va_start(args, format);
    std::vfprintf(file_, format, args);
    va_end(args);
    std::fputc('\n', file_);
    std::fflush(file_);
  }

 private:
  std::FILE* file_;
  const LoopClock& clock_;
};

}  // namespace varnix
