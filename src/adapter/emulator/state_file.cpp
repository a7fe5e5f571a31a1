/*
 * Keeps the adapter's image on disk as two lines of text, a fixed header and 32 hex digits.
 * Loading accepts only the exact bytes FormatStateFile would produce, and tells a missing file
 * from a refused one. Saving writes a temporary file, syncs it and renames it over the target, so
 * a reader finds the old content or the new, not a mixture. Saving does not look at what it
 * replaces, so a caller that must spare a foreign file has to load first.
 */
#include "adapter/emulator/state_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "adapter/emulator/emulator_options.h"

namespace varnix {
namespace {

// A state file is 57 bytes; anything much longer is certainly not one.
constexpr std::size_t kMaxStateFileBytes = 4096;

std::string Errno() { return std::strerror(errno); }

bool WriteAll(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    // A write may take only part of the data: if 20 of 57 bytes went out, the next turn sends the
    // remaining 37 from offset 20.
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// "a/b" gives "a", "/b" gives "/", and a bare "b" gives ".".
std::string FolderOf(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

std::string FormatStateFile(const Image& image) {
  return std::string(kStateFileHeader) + "\n" + ImageToHex(image) + "\n";
}

std::optional<Image> ParseStateFile(const std::string& content) {
  const std::string header = std::string(kStateFileHeader) + "\n";
  // The 33 is 32 digits and the final newline. The size is tested first, so back() and the substr
  // below have the characters they need.
  if (content.size() != header.size() + 33 || content.compare(0, header.size(), header) != 0 ||
      content.back() != '\n')
    return std::nullopt;
  std::string hex = content.substr(header.size(), 32);
  auto image = ParseImageHex(hex);
  // Upper-case digits parse, but this program never writes them.
  if (!image || ImageToHex(*image) != hex) return std::nullopt;
  return image;
}

StateLoad LoadStateFile(const std::string& path, Image& image, std::string& error) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // Only a file that does not exist counts as Missing; one that is there but cannot be opened is
    // Refused, so it is not mistaken for a fresh start.
    if (errno == ENOENT) return StateLoad::Missing;
    error = "cannot open the state file " + path + ": " + Errno();
    return StateLoad::Refused;
  }
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    error = "the state file " + path + " is not a regular file";
    return StateLoad::Refused;
  }
  std::string content;
  char buffer[1024];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = "cannot read the state file " + path + ": " + Errno();
      ::close(fd);
      return StateLoad::Refused;
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
    // Reading ends at 5120 bytes at most, and content this long then fails the exact size test in
    // ParseStateFile.
    if (content.size() > kMaxStateFileBytes) break;
  }
  ::close(fd);
  auto parsed = ParseStateFile(content);
  if (!parsed) {
    error = "the file " + path +
            " is not a state file of varnix-emulator (it holds something this program did not "
            "write); refusing to use or overwrite it";
    return StateLoad::Refused;
  }
  image = *parsed;
  return StateLoad::Loaded;
}

bool SaveStateFile(const std::string& path, const Image& image, std::string& error) {
  // In the target's own folder, because rename cannot cross file systems; the process id keeps two
  // running emulators from sharing one temporary file.
  std::string temp = path + ".tmp." + std::to_string(::getpid());
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = "cannot write the state file " + path + ": " + Errno();
    return false;
  }
  bool ok = WriteAll(fd, FormatStateFile(image)) && ::fsync(fd) == 0;
  // Taken before close and unlink, which may change errno.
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
    error = "cannot write the state file " + path + ": " + why;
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
