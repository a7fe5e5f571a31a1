// A preloaded library (LD_PRELOAD) that gives the real varnixcfg a simulated
// input device with the emulated adapter behind it, on a machine whose
// kernel has none: the program's open, ioctl, read, write, poll and close of
// /dev/input nodes, and its listing of /dev/input, are answered by the
// simulated kernel, which here follows the real monotonic clock. Every
// other call goes to the system. Each simulated descriptor is backed by a
// real one (an eventfd), so its number is the program's own.
//
// Set by environment:
//   VARNIX_SHIM_IMAGE  the adapter's image, 32 hexadecimal digits (default zeros)
//   VARNIX_SHIM_STATE  a file that gets the image, as 32 digits, after each write
//   VARNIX_SHIM_DELAY  the adapter's answer delay in ms
//   VARNIX_SHIM_DENY   "1": the node is root-only (open gives EACCES)
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "sim/kernel/adapter_device.h"
#include "sim/kernel/simulated_input.h"

namespace {

using namespace varnix;

template <typename F>
F Next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

std::uint32_t RealNowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(ts.tv_sec) * 1000u +
                                    static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u);
}

AdapterConfig ConfigFromEnvironment() {
  AdapterConfig config;
  if (const char* hex = std::getenv("VARNIX_SHIM_IMAGE"); hex && std::strlen(hex) == 32)
    for (int i = 0; i < 16; ++i) {
      const char pair[3] = {hex[2 * i], hex[2 * i + 1], 0};
      config.image[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(std::strtoul(pair, nullptr, 16));
    }
  if (const char* delay = std::getenv("VARNIX_SHIM_DELAY")) config.answer_delay_ms = static_cast<std::uint32_t>(std::atoi(delay));
  return config;
}

struct Shim {
  Shim() : input(RealNowMs()), adapter(ConfigFromEnvironment()) {
    SimDeviceModel model;
    const char* deny = std::getenv("VARNIX_SHIM_DENY");
    model.permitted = !(deny && std::strcmp(deny, "1") == 0);
    adapter.Plug(input, model);
    if (const char* state = std::getenv("VARNIX_SHIM_STATE")) {
      const std::string path = state;
      adapter.adapter().OnWrite([path](const Image& image) {
        if (std::FILE* f = std::fopen(path.c_str(), "w")) {
          for (std::uint8_t b : image) std::fprintf(f, "%02X", b);
          std::fputc('\n', f);
          std::fclose(f);
        }
      });
    }
  }
  SimulatedInput input;
  SimAdapterDevice adapter;
  std::map<int, int> fds;  // real descriptor -> simulated one
  std::vector<std::string> listing;
  std::size_t listed = 0;
  dirent entry{};
};

std::recursive_mutex mutex;
Shim* shim = nullptr;  // made at the first touch of /dev/input, never freed

Shim& TheShim() {
  if (!shim) shim = new Shim();
  shim->input.AdvanceTo(RealNowMs());
  return *shim;
}

bool IsInputPath(const char* path) { return std::strncmp(path, "/dev/input", 10) == 0; }

// The simulated descriptor behind fd, or -1.
int Simulated(int fd) {
  if (!shim) return -1;
  auto it = shim->fds.find(fd);
  return it == shim->fds.end() ? -1 : it->second;
}

template <typename T>
T Fail(long r) {
  errno = static_cast<int>(-r);
  return static_cast<T>(-1);
}

int OpenInput(const char* path) {
  std::lock_guard lock(mutex);
  Shim& s = TheShim();
  const int sim = s.input.Open(path);
  if (sim < 0) return Fail<int>(sim);
  const int real = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (real < 0) {
    s.input.Close(sim);
    return -1;
  }
  s.fds[real] = sim;
  return real;
}

char fake_dir;  // the DIR* handed out for /dev/input

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  mode_t mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list ap;
    va_start(ap, flags);
    mode = va_arg(ap, mode_t);
    va_end(ap);
  }
  if (IsInputPath(path)) return OpenInput(path);
  static auto real = Next<int (*)(const char*, int, ...)>("open");
  return real(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  mode_t mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list ap;
    va_start(ap, flags);
    mode = va_arg(ap, mode_t);
    va_end(ap);
  }
  if (IsInputPath(path)) return OpenInput(path);
  static auto real = Next<int (*)(const char*, int, ...)>("open64");
  return real(path, flags, mode);
}

int ioctl(int fd, unsigned long request, ...) {
  va_list ap;
  va_start(ap, request);
  void* arg = va_arg(ap, void*);
  va_end(ap);
  {
    std::lock_guard lock(mutex);
    const int sim = Simulated(fd);
    if (sim >= 0) {
      const int r = TheShim().input.Ioctl(sim, request, arg);
      return r < 0 ? Fail<int>(r) : r;
    }
  }
  static auto real = Next<int (*)(int, unsigned long, void*)>("ioctl");
  return real(fd, request, arg);
}

ssize_t read(int fd, void* buffer, size_t size) {
  {
    std::lock_guard lock(mutex);
    const int sim = Simulated(fd);
    if (sim >= 0) {
      const long r = TheShim().input.Read(sim, buffer, size);
      return r < 0 ? Fail<ssize_t>(r) : r;
    }
  }
  static auto real = Next<ssize_t (*)(int, void*, size_t)>("read");
  return real(fd, buffer, size);
}

ssize_t write(int fd, const void* buffer, size_t size) {
  {
    std::lock_guard lock(mutex);
    const int sim = Simulated(fd);
    if (sim >= 0) {
      const long r = TheShim().input.Write(sim, buffer, size);
      return r < 0 ? Fail<ssize_t>(r) : r;
    }
  }
  static auto real = Next<ssize_t (*)(int, const void*, size_t)>("write");
  return real(fd, buffer, size);
}

int close(int fd) {
  {
    std::lock_guard lock(mutex);
    const int sim = Simulated(fd);
    if (sim >= 0) {
      TheShim().input.Close(sim);
      shim->fds.erase(fd);
    }
  }
  static auto real = Next<int (*)(int)>("close");
  return real(fd);
}

int poll(pollfd* fds, nfds_t n, int timeout_ms) {
  static auto real = Next<int (*)(pollfd*, nfds_t, int)>("poll");
  bool any = false;
  {
    std::lock_guard lock(mutex);
    for (nfds_t i = 0; i < n && !any; ++i) any = Simulated(fds[i].fd) >= 0;
  }
  if (!any) return real(fds, n, timeout_ms);
  // Only simulated descriptors are expected here (the backend waits on its
  // devices alone); a real one among them is reported as not ready.
  const std::uint32_t end = RealNowMs() + static_cast<std::uint32_t>(timeout_ms < 0 ? 1 << 30 : timeout_ms);
  for (;;) {
    std::uint32_t wake;
    {
      std::lock_guard lock(mutex);
      Shim& s = TheShim();
      std::vector<KernelPollFd> sim;
      std::vector<nfds_t> which;
      for (nfds_t i = 0; i < n; ++i) {
        fds[i].revents = 0;
        const int f = Simulated(fds[i].fd);
        if (f < 0) continue;
        sim.push_back({f, fds[i].events, 0});
        which.push_back(i);
      }
      const int ready = s.input.Poll(sim, 0);
      for (std::size_t k = 0; k < sim.size(); ++k) fds[which[k]].revents = sim[k].revents;
      const std::uint32_t now = RealNowMs();
      if (ready != 0 || static_cast<std::int32_t>(now - end) >= 0) return ready < 0 ? Fail<int>(ready) : ready;
      wake = end;
      if (auto due = s.input.NextPeerDeadline())
        if (static_cast<std::int32_t>(*due - wake) < 0) wake = static_cast<std::int32_t>(*due - now) > 0 ? *due : now + 1;
    }
    const std::uint32_t now = RealNowMs();
    const std::uint32_t ms = static_cast<std::int32_t>(wake - now) > 0 ? wake - now : 0;
    const timespec pause{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    nanosleep(&pause, nullptr);
  }
}

DIR* opendir(const char* path) {
  if (std::strcmp(path, "/dev/input") == 0) {
    std::lock_guard lock(mutex);
    Shim& s = TheShim();
    if (s.input.ListDirectory(path, s.listing) < 0) {
      errno = ENOENT;
      return nullptr;
    }
    s.listed = 0;
    return reinterpret_cast<DIR*>(&fake_dir);
  }
  static auto real = Next<DIR* (*)(const char*)>("opendir");
  return real(path);
}

dirent* readdir(DIR* dir) {
  if (dir == reinterpret_cast<DIR*>(&fake_dir)) {
    std::lock_guard lock(mutex);
    if (shim->listed >= shim->listing.size()) return nullptr;
    std::memset(&shim->entry, 0, sizeof shim->entry);
    std::snprintf(shim->entry.d_name, sizeof shim->entry.d_name, "%s", shim->listing[shim->listed++].c_str());
    return &shim->entry;
  }
  static auto real = Next<dirent* (*)(DIR*)>("readdir");
  return real(dir);
}

dirent64* readdir64(DIR* dir) {
  if (dir == reinterpret_cast<DIR*>(&fake_dir)) return reinterpret_cast<dirent64*>(readdir(dir));
  static auto real = Next<dirent64* (*)(DIR*)>("readdir64");
  return real(dir);
}

int closedir(DIR* dir) {
  if (dir == reinterpret_cast<DIR*>(&fake_dir)) return 0;
  static auto real = Next<int (*)(DIR*)>("closedir");
  return real(dir);
}

}  // extern "C"
