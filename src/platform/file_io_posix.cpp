// Reading and replacing files on a POSIX system.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <random>

#include "platform/file_io.h"

namespace varnix {
namespace {

// The longest name of one folder entry. Linux and the BSDs say 255.
#ifdef NAME_MAX
constexpr std::size_t kNameMax = NAME_MAX;
#else
constexpr std::size_t kNameMax = 255;
#endif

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

std::string BaseOf(const std::string& path) {
  auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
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

constexpr const char* kNotRegular = "not a regular file (only a regular file or a new name is replaced)";

// What stands at path now: false with reason set when it must not be
// replaced; exists tells whether a regular file is there, st its details.
bool ReplaceableTarget(const std::string& path, bool& exists, struct stat& st, std::string& reason) {
  exists = false;
  if (path.empty()) {
    reason = "no file name";
    return false;
  }
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) {
      reason = kNotRegular;
      return false;
    }
    exists = true;
    return true;
  }
  // A missing folder, or a file where a folder should be: the folder's
  // check, or the creation, tells it.
  if (errno != ENOENT && errno != ENOTDIR) {
    reason = Errno();
    return false;
  }
  return true;
}

// The mode a new file gets: 0666 less the umask, as any program's new file.
// The umask is read where the system tells it without changing it.
mode_t NewFileMode() {
  if (int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC); fd >= 0) {
    char buffer[4096];
    const ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
    ::close(fd);
    if (n > 0) {
      buffer[n] = '\0';
      if (const char* line = std::strstr(buffer, "\nUmask:"))
        return static_cast<mode_t>(0666 & ~std::strtoul(line + 7, nullptr, 8));
    }
  }
  const mode_t mask = ::umask(022);
  ::umask(mask);
  return static_cast<mode_t>(0666 & ~mask);
}

// A name for the temporary file beside name: hidden, unpredictable, and
// never longer than a folder entry may be.
std::string TemporaryName(const std::string& name, std::mt19937& random) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string suffix = ".";
  for (int i = 0; i < 8; ++i) suffix += kLetters[random() % (sizeof kLetters - 1)];
  suffix += ".tmp";
  const std::size_t room = kNameMax - 1 - suffix.size();
  return "." + name.substr(0, room) + suffix;
}

// Makes the folder's entries durable; a folder that cannot be opened or
// synced still holds its files, so this is best effort.
void SyncFolder(const std::string& folder) {
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    (void)::fsync(dir);
    ::close(dir);
  }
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

bool CanReplaceFile(const std::string& named, std::string& reason) {
  const std::string path = FollowLinks(named);
  bool exists = false;
  struct stat st{};
  if (!ReplaceableTarget(path, exists, st, reason)) return false;
  const std::string folder = FolderOf(path);
  struct stat dir{};
  if (::stat(folder.c_str(), &dir) != 0) {
    reason = errno == ENOENT ? "the folder " + folder + " does not exist" : folder + ": " + Errno();
    return false;
  }
  if (!S_ISDIR(dir.st_mode)) {
    reason = folder + " is not a folder";
    return false;
  }
  if (::access(folder.c_str(), W_OK | X_OK) != 0) {
    reason = "the folder " + folder + " cannot be written: " + Errno();
    return false;
  }
  return true;
}

bool ReplaceFileContent(const std::string& named, const std::string& content, std::string& reason,
                        int new_file_permissions) {
  const std::string path = FollowLinks(named);
  bool exists = false;
  struct stat old{};
  if (!ReplaceableTarget(path, exists, old, reason)) return false;
  const std::string folder = FolderOf(path);

  // Made exclusively and never through a link: a name that someone has
  // planted (a link to another file) is never written through, only
  // skipped for another. Private until it holds the old file's owner and
  // permissions, so that nobody can open it meanwhile.
  std::mt19937 random(std::random_device{}());
  std::string temp;
  int fd = -1;
  const mode_t create_mode = exists ? 0600 : (new_file_permissions >= 0 ? 0600 : NewFileMode());
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = folder + "/" + TemporaryName(BaseOf(path), random);
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, create_mode);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    reason = Errno();
    return false;
  }
  bool ok = true;
  std::string why;
  if (exists) {
    // The owner first: a change of owner clears the set-id bits, which the
    // mode then gives back. A user who may not give the file away keeps it,
    // and the group too where that is not theirs to give.
    if (::fchown(fd, old.st_uid, old.st_gid) != 0 && ::fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0) {
      // The new file stays the user's own, as any file they make.
    }
    if (::fchmod(fd, old.st_mode & 07777) != 0) ok = false, why = Errno();
  } else if (new_file_permissions >= 0) {
    if (::fchmod(fd, static_cast<mode_t>(new_file_permissions)) != 0) ok = false, why = Errno();
  }
  if (ok && !(WriteAll(fd, content) && ::fsync(fd) == 0)) ok = false, why = Errno();
  if (::close(fd) != 0 && ok) ok = false, why = Errno();
  if (ok) SyncFolder(folder);
  if (ok && ::rename(temp.c_str(), path.c_str()) != 0) ok = false, why = Errno();
  if (!ok) {
    ::unlink(temp.c_str());
    reason = why;
    return false;
  }
  SyncFolder(folder);  // the rename itself
  return true;
}

}  // namespace varnix
