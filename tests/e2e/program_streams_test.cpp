// The real program with standard streams that cannot be written or were
// never open, and with files it must refuse before any backend: its exit
// status and its words, in a process of its own for each case.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <thread>

#include "support/test_folder.h"
#include "xvfb_server.h"

namespace varnix {
namespace {

using namespace std::chrono_literals;

// How the child's standard output is set up before the program starts.
enum class Out { File, DevFull, ClosedPipe, Closed };
// How its standard error is: to a file, or closed.
enum class Err { File, Closed };

struct Ran {
  int status = -1;  // exit status, 128 + signal, or -1 when it had to be killed
  std::string err;
};

Ran RunProgram(const std::vector<std::string>& args, Out out, Err err, const std::string& display,
               const test::TestFolder& folder, const char* program = VARNIX_PROGRAM_PATH) {
  const std::string err_path = folder.PathOf("stderr"), out_path = folder.PathOf("stdout");
  int pipe_fds[2] = {-1, -1};
  if (out == Out::ClosedPipe) {
    EXPECT_EQ(::pipe(pipe_fds), 0);
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int e = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int o = out == Out::DevFull ? ::open("/dev/full", O_WRONLY)
                  : out == Out::File  ? ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600)
                                      : -1;
    if (out == Out::ClosedPipe) {
      ::close(pipe_fds[0]);  // nobody reads: a write gets EPIPE, SIGPIPE being ignored
      ::dup2(pipe_fds[1], 1);
      ::signal(SIGPIPE, SIG_IGN);
    }
    if (o >= 0) ::dup2(o, 1);
    if (out == Out::Closed) ::close(1);
    if (err == Err::File) ::dup2(e, 2);
    else ::close(2);
    std::vector<char*> argv{const_cast<char*>(program)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (display.empty()) ::unsetenv("DISPLAY");
    else ::setenv("DISPLAY", display.c_str(), 1);
    ::unsetenv("WAYLAND_DISPLAY");
    ::execv(program, argv.data());
    ::_exit(127);
  }
  if (out == Out::ClosedPipe) {
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
  }
  Ran run;
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      run.err = test::FileText(err_path);
      return run;  // hung
    }
    std::this_thread::sleep_for(20ms);
  }
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.err = test::FileText(err_path);
  return run;
}

TEST(ProgramStreams, OutputThatCannotBeWrittenIsAFailureWithAMessage) {
  struct Case {
    std::vector<std::string> args;
    Out out;
    const char* reason;
    bool emulator = false;
  };
  const Case cases[] = {
      {{"keys"}, Out::DevFull, "No space left on device"},
      {{"--help"}, Out::DevFull, "No space left on device"},
      {{"read", "--help"}, Out::DevFull, "No space left on device"},
      {{"--version"}, Out::ClosedPipe, "Broken pipe"},
      {{"keys"}, Out::ClosedPipe, "Broken pipe"},
      {{"keys"}, Out::Closed, "Bad file descriptor"},
      {{"-V"}, Out::Closed, "Bad file descriptor"},
      {{"--help"}, Out::DevFull, "No space left on device", true},
      {{"--version"}, Out::Closed, "Bad file descriptor", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.reason + (c.emulator ? " (emulator)" : ""));
    test::TestFolder folder("varnix-streams");
    const Ran run = RunProgram(c.args, c.out, Err::File, "", folder, c.emulator ? VARNIX_EMULATOR_PATH : VARNIX_PROGRAM_PATH);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, std::string(c.emulator ? "varnix-emulator" : "varnixcfg") +
                           ": cannot write the standard output: " + c.reason + "\n");
  }
}

// The file is judged before any backend is looked for: with no display and
// no adapter, a bad file is still told as a bad file.
TEST(ProgramStreams, AFileIsJudgedBeforeTheBackend) {
  test::TestFolder folder("varnix-file-first");
  const std::string header = "format = \"varnixcfg configuration\"\nversion = 1\n";
  std::ofstream(folder.PathOf("bad.toml")) << header << "[Joy1]\npin1 = \"a A\n";
  std::ofstream(folder.PathOf("partial.toml")) << header << "[Joy1]\ntype = \"Custom\"\n[Joy2]\n";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string says;
  };
  const Case cases[] = {
      {{"write", folder.PathOf("bad.toml")}, 3,
       folder.PathOf("bad.toml") + ": line 4: a string is not closed: its closing quote is missing"},
      {{"verify", folder.PathOf("missing.toml")}, 3, folder.PathOf("missing.toml") + ": no such file"},
      {{"verify", folder.PathOf("partial.toml")}, 8, "Joy1 pin 1 has no choice: configuration incomplete"},
      {{"read", folder.PathOf("no-folder/out.toml")}, 3, "cannot save: the folder " + folder.PathOf("no-folder") + " does not exist"},
      {{"read", "/dev/null"}, 3, "/dev/null: cannot save: not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    const Ran run = RunProgram(c.args, Out::File, Err::File, "", folder);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
  }
}

// Started with standard output or error closed, the program's connection to
// the X display must not take their place: the Read runs to its ending
// (no adapter answers here) instead of hanging in the X stream.
TEST(ProgramStreams, ClosedStandardDescriptorsAreNeverTheDisplaysConnection) {
  x11test::XvfbServer server;
  std::string error;
  ASSERT_TRUE(server.Start(error)) << error;
  struct Case {
    const char* what;
    Out out;
    Err err;
  };
  const Case cases[] = {{"stdout closed", Out::Closed, Err::File}, {"stderr closed", Out::File, Err::Closed}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TestFolder folder("varnix-closed-fds");
    const Ran run = RunProgram({"--backend", "x11", "read"}, c.out, c.err, server.display(), folder);
    EXPECT_EQ(run.status, 5) << run.err;  // VARNIX not connected
    if (c.err == Err::File) {
      EXPECT_NE(run.err.find("varnixcfg: read: VARNIX not connected"), std::string::npos) << run.err;
    }
  }
}

}  // namespace
}  // namespace varnix
