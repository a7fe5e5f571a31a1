// Debian's sway, headless, for the tests on a Wayland compositor: it refuses
// to run as root, so it and every client of it run as an unprivileged user
// (nobody, when the tests run as root) with only the environment given, in a
// folder and a runtime directory of their own. With no input devices its
// seat has no keyboard and no pointer.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "harness/e2e_harness.h"

namespace varnix::e2e {

// The path of a program in PATH, empty when it is not there.
std::string Which(const std::string& name);
// A file's whole content, empty when it cannot be read.
std::string Slurp(const std::filesystem::path& path);

class SwaySession {
 public:
  SwaySession() = default;
  SwaySession(const SwaySession&) = delete;
  SwaySession& operator=(const SwaySession&) = delete;
  // Ends the children, then removes the folder.
  ~SwaySession();

  // Makes the folder; the reason to skip when a tool is missing or when the
  // unprivileged user fails `test reach...` (a build tree under /root, for
  // one, it cannot reach), empty when all is ready.
  std::string Prepare(const std::vector<std::string>& tools, const std::vector<std::string>& reach);

  // A command as the unprivileged user, with only the given environment
  // (besides HOME, XDG_RUNTIME_DIR and PATH); a bare name is looked up in PATH.
  std::vector<std::string> AsUser(std::vector<std::string> command, const std::vector<std::string>& env) const;
  // Starts a child whose output goes to the folder's file log; it ends with the session.
  Child& Start(const std::vector<std::string>& argv, const std::string& log);
  // Runs a command to its end (20 s at most); its status, -1 when it did not end.
  int Run(const std::vector<std::string>& argv, const std::string& log);
  // What a child wrote to its log.
  std::string Log(const std::string& log) const { return Slurp(dir_ / log); }

  // Starts sway; the name of its Wayland socket, empty when it did not come up.
  std::string StartSway();
  // sway's own socket for swaymsg.
  std::string IpcSocket() const;
  // Whether sway lists a window of that title within a few seconds.
  bool WindowShown(const std::string& wayland, const std::string& title);

  const std::filesystem::path& dir() const { return dir_; }
  bool root() const { return root_; }
  // The user's name, for the X server's access list.
  std::string user() const { return root_ ? "nobody" : ""; }
  std::vector<Child>& children() { return children_; }

 private:
  std::string Socket() const;

  bool root_ = false;
  std::filesystem::path dir_;
  std::vector<Child> children_;
};

}  // namespace varnix::e2e
