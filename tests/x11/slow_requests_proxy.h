// A second way into the test display through which a client's requests reach
// the server one at a time, each a while after the one before: as on a busy
// machine, where the server may be descheduled between two requests that a
// client sent together and handle the second one many ms after the first.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace varnix::x11test {

class SlowRequestsProxy {
 public:
  // Listens on a display of its own (":N", unused) that leads to display
  // (":M" of a local server); nullptr with error when it cannot.
  static std::unique_ptr<SlowRequestsProxy> Start(const std::string& display, std::string& error);
  ~SlowRequestsProxy();
  SlowRequestsProxy(const SlowRequestsProxy&) = delete;
  SlowRequestsProxy& operator=(const SlowRequestsProxy&) = delete;

  // The display name to connect to.
  const std::string& display() const { return name_; }
  // From now on each request of every client is passed on this long after
  // the one before it (zero: at once).
  void SetGap(std::chrono::milliseconds gap) { gap_ms_ = static_cast<int>(gap.count()); }

 private:
  SlowRequestsProxy() = default;
  void Serve();
  void Relay(int client);

  std::string name_, socket_path_, server_path_;
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  std::atomic<int> gap_ms_{0};
  std::thread thread_;
};

}  // namespace varnix::x11test
