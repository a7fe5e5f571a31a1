// Replacing a file safely: only a regular file or a new name, through a
// temporary file that nobody can plant, keeping the old file's permissions
// and owner; and the check made before work whose result would be saved.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>

#ifndef _WIN32
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include "platform/file_io.h"
#ifndef _WIN32
#include "support/file_size_limit.h"
#endif
#include "support/test_folder.h"

namespace varnix {
namespace {

namespace fs = std::filesystem;

// The stream is a temporary, so it is flushed and closed at the end of the statement, and the
// bytes are in the file before the caller goes on. Existing content is replaced.
void Put(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

#ifndef _WIN32
// A set makes two snapshots comparable whatever order the folder is listed in. The iterator skips
// just "." and "..", so a leftover temporary file with a leading dot would show up too.
std::set<fs::path> Entries(const fs::path& dir) {
  std::set<fs::path> entries;
  for (const auto& entry : fs::directory_iterator(dir)) entries.insert(entry.path());
  return entries;
}

// A listening Unix socket at path; closed when the test ends.
struct SocketAt {
  explicit SocketAt(const fs::path& path) {
    fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    // Binding is what creates the socket's node in the folder, and that node is the target the
    // save has to refuse.
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << path;
  }
  // Closing the descriptor does not remove the node, which stays in the folder.
  ~SocketAt() { ::close(fd); }
  int fd = -1;
};

// Uses lstat, so a symbolic link is reported as itself and not as what it points to. If the call
// fails, the test is marked failed and a zeroed struct comes back.
struct stat StatOf(const fs::path& path) {
  struct stat st{};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st;
}

TEST(ReplaceFile, EveryKindOfTargetIsSavedSafelyOrRefusedUntouched) {
  test::TestFolder folder("varnix-replace");
  const fs::path dir = folder.path();
  // Giving a file to another user takes root, so the owner case both sets the owner and checks it
  // under this flag alone.
  const bool root = ::geteuid() == 0;
  // Declared outside the table because a prepare step fills it: the socket has to stay open
  // through the save and the check that follow.
  std::unique_ptr<SocketAt> socket;
  struct Case {
    const char* what;
    std::function<fs::path()> prepare;  // the path to save to
    bool saves;
    std::function<void(const fs::path&)> check;
  };
  // All cases share one folder, so each uses names of its own. The 250-character name (245 plus
  // ".toml") is close to the usual limit of 255, so a temporary name made by appending more than
  // five characters to it would not fit.
  const Case cases[] = {
      {"a private file stays private",
       [&] {
         Put(dir / "secret.toml", "old");
         fs::permissions(dir / "secret.toml", fs::perms::owner_read | fs::perms::owner_write);
         return dir / "secret.toml";
       },
       true,
       [](const fs::path& p) { EXPECT_EQ(StatOf(p).st_mode & 07777, 0600u); }},
      {"a group-writable file keeps its mode",
       [&] {
         // A new file gets 0666 less the umask, so with the common 022 it would be 0644. The chmod
         // that follows makes it 0664 whatever the umask is, and a save that just created a fresh
         // file would lose the group's write bit.
         Put(dir / "shared.toml", "old");
         ::chmod((dir / "shared.toml").c_str(), 0664);
         return dir / "shared.toml";
       },
       true,
       [](const fs::path& p) { EXPECT_EQ(StatOf(p).st_mode & 07777, 0664u); }},
      {"another user's file keeps its owner (where the process may give it)",
       [&] {
         Put(dir / "theirs.toml", "old");
         if (root) {
           // The two ids differ so that a mix-up of user and group would be seen.
           EXPECT_EQ(::chown((dir / "theirs.toml").c_str(), 4321, 4322), 0);
         }
         return dir / "theirs.toml";
       },
       true,
       [&](const fs::path& p) {
         // Without root the loop still checks that the save worked; just the ids go unchecked.
         if (!root) return;
         EXPECT_EQ(StatOf(p).st_uid, 4321u);
         EXPECT_EQ(StatOf(p).st_gid, 4322u);
       }},
      {"a name of 250 characters",
       [&] { return dir / (std::string(245, 'n') + ".toml"); },
       true,
       [](const fs::path& p) { EXPECT_EQ(test::FileText(p), "new"); }},
      {"links planted where a temporary file would go are never written through",
       [&] {
         Put(dir / "victim", "victim");
         Put(dir / "game.toml", "old");
         // Two names that are easy to guess, one with the process id and one with a leading dot,
         // both lead to the victim file. A save that opened either of them for writing would put
         // "new" into the victim.
         for (const std::string& name : {"game.toml.tmp." + std::to_string(::getpid()), std::string(".game.toml.tmp")})
           fs::create_symlink(dir / "victim", dir / name);
         return dir / "game.toml";
       },
       true,
       [&](const fs::path& p) {
         EXPECT_EQ(test::FileText(dir / "victim"), "victim");
         // symlink_status does not follow links, so a planted link moved into the target's place
         // would fail here.
         EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(p)));
       }},
      {"a hard link keeps the old content",
       [&] {
         Put(dir / "linked.toml", "old");
         // Both names share one inode. Writing in place would change the content under both, so
         // the old text under the second name shows that the save put a new file in place.
         fs::create_hard_link(dir / "linked.toml", dir / "other-name.toml");
         return dir / "linked.toml";
       },
       true,
       [&](const fs::path&) { EXPECT_EQ(test::FileText(dir / "other-name.toml"), "old"); }},
      {"a named pipe is refused",
       [&] {
         // Opening a pipe for writing normally blocks until a reader comes, and there is none
         // here, so the refusal has to come before such an open.
         EXPECT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
         return dir / "fifo";
       },
       false,
       [](const fs::path& p) { EXPECT_TRUE(S_ISFIFO(StatOf(p).st_mode)); }},
      {"a socket is refused",
       [&] {
         socket = std::make_unique<SocketAt>(dir / "sock");
         return dir / "sock";
       },
       false,
       [](const fs::path& p) { EXPECT_TRUE(S_ISSOCK(StatOf(p).st_mode)); }},
      {"a device node is refused (through a link to it too)",
       [&] {
         // The target's own entry is a link, so the refusal has to judge what the link leads to.
         fs::create_symlink("/dev/null", dir / "null-link");
         return dir / "null-link";
       },
       false,
       [](const fs::path&) { EXPECT_TRUE(S_ISCHR(StatOf("/dev/null").st_mode)); }},
      {"a folder is refused",
       [&] {
         fs::create_directories(dir / "folder.toml");
         return dir / "folder.toml";
       },
       false,
       [](const fs::path& p) { EXPECT_TRUE(fs::is_directory(p)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path path = c.prepare();
    // Taken after prepare, so that the files and links it made count as expected entries.
    std::set<fs::path> entries = Entries(dir);
    std::string reason;
    EXPECT_EQ(ReplaceFileContent(path.string(), "new", reason), c.saves) << reason;
    if (c.saves) {
      EXPECT_EQ(test::FileText(path), "new");
    } else {
      EXPECT_NE(reason.find("not a regular file"), std::string::npos) << reason;
    }
    // Adds the name for a case that saves to a new file; for a file that already existed the set
    // stays the same.
    if (c.saves) entries.insert(path);
    EXPECT_EQ(Entries(dir), entries) << "no temporary file may be left behind";
    c.check(path);
  }
}

TEST(ReplaceFile, ANewFileTakesTheUmaskOrTheModeAskedFor) {
  test::TestFolder folder("varnix-replace-new");
  // With umask 027 a plain new file gets 0666 & ~027 = 0640. The 0644 asked for would also shrink
  // to 0640 if it were merely passed to open, so finding 0644 shows it was set in full. The umask
  // belongs to the whole process and is put back before the checks.
  const mode_t saved = ::umask(027);
  std::string reason;
  EXPECT_TRUE(ReplaceFileContent(folder.PathOf("plain"), "x", reason)) << reason;
  EXPECT_TRUE(ReplaceFileContent(folder.PathOf("rule"), "x", reason, 0644)) << reason;
  ::umask(saved);
  EXPECT_EQ(StatOf(folder.PathOf("plain")).st_mode & 07777, 0640u);
  EXPECT_EQ(StatOf(folder.PathOf("rule")).st_mode & 07777, 0644u);
}

// A write that fails half-way (the file size limit, which binds root too)
// leaves the old file and no temporary one.
TEST(ReplaceFile, AWriteThatFailsLeavesTheOldFileAndNoTemporaryOne) {
  test::TestFolder folder("varnix-replace-fail");
  Put(folder.path() / "game.toml", "the old content");
  std::string reason;
  bool saved_ok = true;
  {
    const test::FileSizeLimit limit(4);
    ASSERT_TRUE(limit.in_force());
    saved_ok = ReplaceFileContent(folder.PathOf("game.toml"), std::string(100, 'x'), reason);
  }
  EXPECT_FALSE(saved_ok);
  EXPECT_FALSE(reason.empty());
  EXPECT_EQ(test::FileText(folder.path() / "game.toml"), "the old content");
  EXPECT_EQ(Entries(folder.path()), std::set<fs::path>{folder.path() / "game.toml"});
}
#endif

TEST(ReplaceFile, WhatCannotBeSavedIsToldBeforehand) {
  test::TestFolder folder("varnix-can-replace");
  const fs::path dir = folder.path();
  Put(dir / "plain-file", "x");
  Put(dir / "existing.toml", "x");
  fs::create_directories(dir / "folder");
  struct Case {
    fs::path path;
    bool ok;
    // Empty for the paths that can be saved: an empty string is found at position 0 of any text,
    // so those rows put no demand on the reason.
    const char* reason;  // a part of it
  };
  std::vector<Case> cases = {
      {dir / "new.toml", true, ""},
      {dir / "existing.toml", true, ""},
      {dir / "missing-folder" / "new.toml", false, "does not exist"},
      {dir / "folder", false, "not a regular file"},
      {"", false, "no file name"},
#ifndef _WIN32
      {dir / "plain-file" / "new.toml", false, "not a folder"},
      {"/dev/null", false, "not a regular file"},
#endif
  };
#ifndef _WIN32
  // Root is not held back by a folder's permission bits, so this case would be accepted there.
  if (::geteuid() != 0) {
    fs::create_directories(dir / "read-only");
    fs::permissions(dir / "read-only", fs::perms::owner_read | fs::perms::owner_exec);
    cases.push_back({dir / "read-only" / "new.toml", false, "cannot be written"});
  }
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    std::string reason;
    EXPECT_EQ(CanReplaceFile(c.path.string(), reason), c.ok) << reason;
    EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
  }
}

}  // namespace
}  // namespace varnix
