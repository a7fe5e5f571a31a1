/*
 * Relays X11 connections from a socket of its own to the real server's, holding back the client's
 * requests on the way. Start binds the socket and launches Serve, which accepts clients and gives
 * each a thread running Relay. Relay cuts the client's byte stream into whole messages with
 * WholeMessage and sends them on singly, while the server's bytes return uncut. The threads share
 * the gap, an atomic reread before each message, and the wake pipe, by which the destructor stops
 * them before it closes the descriptors.
 */
#include "slow_requests_proxy.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

namespace varnix::x11test {
namespace {

bool Address(const std::string& path, sockaddr_un& address) {
  address = {};
  address.sun_family = AF_UNIX;
  // The path must leave room for its terminating zero, which the copy below includes.
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

// Loops because send may take only part of the data; MSG_NOSIGNAL turns a closed peer into a false
// return instead of a SIGPIPE that would end the whole test program.
bool SendAll(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// The length of the first whole message in buf (the connection setup first,
// whose first byte tells the byte order, then requests), 0 while it is not
// all there.
std::size_t WholeMessage(const std::vector<std::uint8_t>& buf, bool setup_done, bool& little) {
  if (buf.empty()) return 0;
  // Only the setup's first byte carries the order; later calls rely on the caller keeping little
  // unchanged.
  if (!setup_done) little = buf[0] == 'l';
  auto u16 = [&](std::size_t at) {
    return little ? static_cast<std::size_t>(buf[at] | (buf[at + 1] << 8))
                  : static_cast<std::size_t>((buf[at] << 8) | buf[at + 1]);
  };
  std::size_t size = 0;
  if (!setup_done) {
    if (buf.size() < 12) return 0;
    // The two strings after the 12-byte header are each padded to a multiple of 4: lengths 18 and
    // 16 give 12 + 20 + 16 = 48.
    size = 12 + ((u16(6) + 3) & ~std::size_t{3}) + ((u16(8) + 3) & ~std::size_t{3});
  } else {
    if (buf.size() < 4) return 0;
    // Request lengths count 4-byte units, header included.
    size = u16(2) * 4;
    if (size == 0) {  // a big request: the length follows in 32 bits
      if (buf.size() < 8) return 0;
      size = (little ? (std::size_t{buf[4]} | std::size_t{buf[5]} << 8 | std::size_t{buf[6]} << 16 |
                        std::size_t{buf[7]} << 24)
                     : (std::size_t{buf[4]} << 24 | std::size_t{buf[5]} << 16 | std::size_t{buf[6]} << 8 |
                        std::size_t{buf[7]})) * 4;
    }
  }
  return buf.size() >= size ? size : 0;
}

}  // namespace

std::unique_ptr<SlowRequestsProxy> SlowRequestsProxy::Start(const std::string& display, std::string& error) {
  std::unique_ptr<SlowRequestsProxy> proxy(new SlowRequestsProxy);
  // For ":99.0" this leaves "99.0", and the next line drops the screen part, giving X99.
  const std::string number = display.substr(display.find(':') + 1);
  proxy->server_path_ = "/tmp/.X11-unix/X" + number.substr(0, number.find('.'));
  proxy->listen_fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (proxy->listen_fd_ < 0 || pipe(proxy->wake_) != 0) {
    error = std::string("socket: ") + std::strerror(errno);
    return nullptr;
  }
  for (int n = 700; n < 800 && proxy->name_.empty(); ++n) {
    const std::string path = "/tmp/.X11-unix/X" + std::to_string(n);
    struct stat st;
    sockaddr_un address;
    // An existing entry, even a dangling link, marks the number as taken.
    if (lstat(path.c_str(), &st) == 0 || !Address(path, address)) continue;
    if (bind(proxy->listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) continue;
    proxy->socket_path_ = path;
    proxy->name_ = ":" + std::to_string(n);
  }
  if (proxy->name_.empty() || listen(proxy->listen_fd_, 1) != 0) {
    error = "no display number free for the proxy in /tmp/.X11-unix";
    return nullptr;
  }
  // The thread keeps a raw pointer, which stays valid when the unique_ptr is moved, since the
  // destructor joins the thread.
  proxy->thread_ = std::thread([p = proxy.get()] { p->Serve(); });
  return proxy;
}

SlowRequestsProxy::~SlowRequestsProxy() {
  if (wake_[1] >= 0) {
    // Nobody reads this byte, so the pipe stays readable and the one write wakes Serve and every
    // Relay.
    const ssize_t ignored = write(wake_[1], "x", 1);  // ends Serve
    (void)ignored;
  }
  if (thread_.joinable()) thread_.join();
  if (!socket_path_.empty()) unlink(socket_path_.c_str());
  for (int fd : {listen_fd_, wake_[0], wake_[1]})
    if (fd >= 0) close(fd);
}

void SlowRequestsProxy::Serve() {
  std::vector<std::thread> relays;
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0 && errno != EINTR) break;
    if (fds[1].revents != 0) break;
    // Also the way on after an interrupted poll, which leaves revents at zero.
    if (fds[0].revents == 0) continue;
    const int client = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client >= 0) relays.emplace_back([this, client] { Relay(client); });
  }
  for (std::thread& relay : relays) relay.join();
}

void SlowRequestsProxy::Relay(int client) {
  const int server = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address;
  if (server < 0 || !Address(server_path_, address) ||
      connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(client);
    if (server >= 0) close(server);
    return;
  }
  std::vector<std::uint8_t> pending;  // the client's, not yet passed on
  bool setup_done = false, little = true;
  std::uint8_t chunk[65536];
  for (bool open = true; open;) {
    pollfd fds[3] = {{client, POLLIN, 0}, {server, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (poll(fds, 3, -1) < 0 && errno != EINTR) break;
    if (fds[2].revents != 0) break;
    if (fds[1].revents != 0) {
      const ssize_t n = recv(server, chunk, sizeof chunk, 0);
      open = n > 0 && SendAll(client, chunk, static_cast<std::size_t>(n));
    }
    if (open && fds[0].revents != 0) {
      const ssize_t n = recv(client, chunk, sizeof chunk, 0);
      open = n > 0;
      if (open) pending.insert(pending.end(), chunk, chunk + n);
      // One recv may bring several requests or a part of one; an incomplete tail stays in pending
      // for the next round. With a gap of 50, three requests received together leave after about
      // 50, 100 and 150 ms. The setup is never delayed.
      for (std::size_t size; open && (size = WholeMessage(pending, setup_done, little)) > 0;) {
        const int gap = gap_ms_.load();
        if (setup_done && gap > 0) std::this_thread::sleep_for(std::chrono::milliseconds(gap));
        open = SendAll(server, pending.data(), size);
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(size));
        setup_done = true;
      }
    }
  }
  close(client);
  close(server);
}

}  // namespace varnix::x11test
