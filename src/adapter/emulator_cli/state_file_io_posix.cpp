// The state file on a POSIX system.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "adapter/emulator_cli/state_file_io.h"

namespace varnix {
namespace {

std::string Errno() { return std::strerror(errno); }

bool WriteAll(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::string FolderOf(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The file that path names once every symbolic link on the way to it is
// followed (a link to a link, a link relative to its own folder, a link to
// a file yet to be made): replacing that file, and not the link, keeps the
// link pointing where the user put it. Gives path itself past 40 links.
std::string FollowLinks(const std::string& path) {
  std::string at = path;
  for (int i = 0; i < 40; ++i) {
    struct stat st{};
    if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return at;
    char target[4096];
    const ssize_t n = ::readlink(at.c_str(), target, sizeof target);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof target) return at;
    const std::string next(target, static_cast<std::size_t>(n));
    at = next[0] == '/' ? next : FolderOf(at) + "/" + next;
  }
  return path;
}

}  // namespace

SmallFileRead ReadSmallFile(const std::string& path, std::size_t limit, std::string& content,
                            std::string& reason) {
  // Non-blocking, so that a named pipe or a device is opened without waiting
  // for a writer and then refused as not a regular file; reads of a regular
  // file do not heed the flag.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return SmallFileRead::Missing;
    reason = Errno();
    return SmallFileRead::CannotOpen;
  }
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return SmallFileRead::NotRegular;
  }
  content.clear();
  char buffer[1024];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      reason = Errno();
      ::close(fd);
      return SmallFileRead::CannotRead;
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
    if (content.size() > limit) break;
  }
  ::close(fd);
  return SmallFileRead::Read;
}

bool ReplaceFileContent(const std::string& named, const std::string& content, std::string& reason) {
  const std::string path = FollowLinks(named);
  std::string temp = path + ".tmp." + std::to_string(::getpid());
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    reason = Errno();
    return false;
  }
  bool ok = WriteAll(fd, content) && ::fsync(fd) == 0;
  std::string why = ok ? "" : Errno();
  if (::close(fd) != 0 && ok) {
    ok = false;
    why = Errno();
  }
  if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
    ok = false;
    why = Errno();
  }
  if (!ok) {
    ::unlink(temp.c_str());
    reason = why;
    return false;
  }
  // Make the rename itself durable; a folder that cannot be opened or synced
  // still holds the new file, so this is best effort.
  int dir = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    (void)::fsync(dir);
    ::close(dir);
  }
  return true;
}

}  // namespace varnix
