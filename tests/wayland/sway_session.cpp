/*
 * Runs a headless sway and its clients from command lines that drop to an unprivileged user with
 * an emptied environment, all inside one temporary folder per process. Prepare must come first: it
 * sets root_ and dir_, which the command builder, the launchers and the socket lookups read.
 * StartSway then yields a socket name that callers hand to each client as WAYLAND_DISPLAY. Output
 * is exchanged through log files in the folder, so WindowShown searches the text swaymsg left
 * there.
 */
#include "sway_session.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace varnix::e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string Which(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const fs::path p = fs::path(dir) / name;
    if (::access(p.c_str(), X_OK) == 0) return p.string();
  }
  return {};
}

std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

SwaySession::~SwaySession() {
  // The children go before the folder that holds their logs and sockets. An empty dir_ means
  // Prepare returned before choosing one.
  children_.clear();
  if (!dir_.empty()) fs::remove_all(dir_);
}

std::string SwaySession::Prepare(const std::vector<std::string>& tools, const std::vector<std::string>& reach) {
  for (const char* tool : {"sway", "swaymsg", "env", "test"})
    if (Which(tool).empty()) return std::string(tool) + " is not installed (Debian: sway)";
  for (const std::string& tool : tools)
    if (Which(tool).empty()) return tool + " is not installed";
  root_ = ::geteuid() == 0;
  if (root_ && Which("setpriv").empty()) return "setpriv is needed to leave root";
  dir_ = fs::temp_directory_path() / ("varnix-sway-" + std::to_string(::getpid()));
  fs::remove_all(dir_);
  fs::create_directories(dir_ / "run");
  // Clients running as nobody create files here too, such as grim's screenshot, so the folder is
  // open to every user whatever the umask.
  fs::permissions(dir_, fs::perms::all);
  if (root_) {
    const passwd* nobody = ::getpwnam("nobody");
    if (nobody == nullptr) return "there is no user nobody to run sway as";
    if (::chown((dir_ / "run").c_str(), nobody->pw_uid, nobody->pw_gid) != 0)
      return "the runtime directory cannot be given to nobody";
  }
  fs::permissions(dir_ / "run", fs::perms::owner_all);
  std::ofstream(dir_ / "config") << "output HEADLESS-1 resolution 900x700\nxwayland disable\n";
  if (!reach.empty()) {
    std::vector<std::string> check = {"test"};
    check.insert(check.end(), reach.begin(), reach.end());
    // Run as the target user, since root's own access would prove nothing. With reach {"-x",
    // program, "-a", "-r", shim}, reach[1] is the program's path.
    if (Run(AsUser(check, {}), "access.out") != 0)
      return "the unprivileged user cannot reach " + reach[reach.size() > 1 ? 1 : 0];
  }
  fs::permissions(dir_ / "config", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  return {};
}

std::vector<std::string> SwaySession::AsUser(std::vector<std::string> command,
                                             const std::vector<std::string>& env) const {
  std::vector<std::string> argv;
  if (root_) argv = {Which("setpriv"), "--reuid=nobody", "--regid=nogroup", "--clear-groups"};
  argv.push_back(Which("env"));
  argv.push_back("-i");
  argv.push_back("HOME=" + dir_.string());
  argv.push_back("XDG_RUNTIME_DIR=" + (dir_ / "run").string());
  argv.push_back("PATH=/usr/bin:/bin");
  argv.insert(argv.end(), env.begin(), env.end());
  // Looked up here with the tests' own PATH, because the child sees just /usr/bin:/bin. The
  // command must have at least one element.
  command[0] = command[0].find('/') == std::string::npos ? Which(command[0]) : command[0];
  argv.insert(argv.end(), command.begin(), command.end());
  return argv;
}

// The reference points into children_, so a later Start may invalidate it.
Child& SwaySession::Start(const std::vector<std::string>& argv, const std::string& log) {
  std::string error;
  auto child = Child::Start(argv, {}, (dir_ / log).string(), error);
  if (!child) {
    std::ofstream(dir_ / log, std::ios::app) << "cannot start: " << error << "\n";
    // An empty Child keeps back() valid after a failed start; the reason is in the log.
    children_.emplace_back();
  } else {
    children_.push_back(std::move(*child));
  }
  return children_.back();
}

int SwaySession::Run(const std::vector<std::string>& argv, const std::string& log) {
  std::string error;
  auto child = Child::Start(argv, {}, (dir_ / log).string(), error);
  if (!child) return -1;
  return child->Wait(20s).value_or(-1);
}

std::string SwaySession::IpcSocket() const {
  for (const auto& entry : fs::directory_iterator(dir_ / "run"))
    if (entry.path().filename().string().rfind("sway-ipc.", 0) == 0) return entry.path().string();
  return {};
}

std::string SwaySession::Socket() const {
  for (const auto& entry : fs::directory_iterator(dir_ / "run")) {
    const std::string name = entry.path().filename().string();
    // Takes wayland-1 but passes over the wayland-1.lock beside it.
    if (name.rfind("wayland-", 0) == 0 && name.find(".lock") == std::string::npos) return name;
  }
  return {};
}

std::string SwaySession::StartSway() {
  Start(AsUser({"sway", "-c", (dir_ / "config").string()},
               {"WLR_BACKENDS=headless", "WLR_LIBINPUT_NO_DEVICES=1", "WLR_RENDERER=pixman"}),
        "sway.out");
  std::string wayland;
  // About 10 s at most: 100 rounds of 100 ms, ending at the first socket seen.
  for (int i = 0; i < 100 && wayland.empty(); ++i) {
    std::this_thread::sleep_for(100ms);
    wayland = Socket();
  }
  return wayland;
}

bool SwaySession::WindowShown(const std::string& wayland, const std::string& title) {
  for (int i = 0; i < 100; ++i) {
    std::this_thread::sleep_for(100ms);
    // The status is ignored, as a failed query just leads to another round. Each may itself take
    // up to 20 s, so the rounds can outlast 10 s.
    Run(AsUser({"swaymsg", "-t", "get_tree"}, {"WAYLAND_DISPLAY=" + wayland, "SWAYSOCK=" + IpcSocket()}), "tree.out");
    if (Log("tree.out").find(title) != std::string::npos) return true;
  }
  return false;
}

}  // namespace varnix::e2e
