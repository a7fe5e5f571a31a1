#include "ui/win32/console_command.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cstdio>

#include "cli/command_line.h"
#include "cli/run_command.h"
#include "link/win32/win32_lock_keys.h"
#include "ui/win32/win32_text.h"

namespace varnix::win32 {
namespace {

// An output that the parent handed over: a pipe, a file, NUL. A program of
// the window subsystem started from a console without redirection gets none.
bool Redirected(DWORD which) {
  HANDLE h = GetStdHandle(which);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return false;
  SetLastError(NO_ERROR);
  return GetFileType(h) != FILE_TYPE_UNKNOWN || GetLastError() == NO_ERROR;
}

// The console that the program was started from, for as long as a command
// runs: the outputs that the parent left unset go to it, and its output
// takes UTF-8 (the program's text), which it gives back at the end.
class ParentConsole {
 public:
  ParentConsole() {
    out_ = Redirected(STD_OUTPUT_HANDLE) ? stdout : nullptr;
    err_ = Redirected(STD_ERROR_HANDLE) ? stderr : nullptr;
    if (!out_ || !err_) {
      // A program of the window subsystem gets no console of its own. Wine
      // gives it its parent's already; started from Explorer there is none.
      attached_ = AttachConsole(ATTACH_PARENT_PROCESS) != FALSE;
      if (!out_) out_ = own_out_ = OpenConsole(STD_OUTPUT_HANDLE, false);
      if (!err_) err_ = own_err_ = OpenConsole(STD_ERROR_HANDLE, true);
    }
    // With no console and nothing redirected the text goes nowhere; the
    // exit code still tells.
    if (!out_) out_ = stdout;
    if (!err_) err_ = stderr;

    DWORD mode = 0;
    const bool out_console = GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != FALSE;
    err_is_terminal_ = GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != FALSE;
    if (out_console || err_is_terminal_) {
      output_code_page_ = GetConsoleOutputCP();
      if (output_code_page_ != CP_UTF8) SetConsoleOutputCP(CP_UTF8);
    }
  }

  ~ParentConsole() { Release(); }
  ParentConsole(const ParentConsole&) = delete;
  ParentConsole& operator=(const ParentConsole&) = delete;

  std::FILE* out() const { return out_; }
  std::FILE* err() const { return err_; }
  bool err_is_terminal() const { return err_is_terminal_; }

  // Gives the console back as it was found.
  void Release() {
    if (out_) std::fflush(out_);
    if (err_) std::fflush(err_);
    if (output_code_page_ != 0 && output_code_page_ != CP_UTF8) SetConsoleOutputCP(output_code_page_);
    output_code_page_ = 0;
    for (std::FILE** own : {&own_out_, &own_err_}) {
      if (*own) std::fclose(*own);
      *own = nullptr;
    }
    out_ = stdout;
    err_ = stderr;
    if (attached_) FreeConsole();
    attached_ = false;
  }

 private:
  // A stream on the console's screen, also made the process's standard
  // handle which. (The C library's own stdout cannot be reopened on the
  // console everywhere: wine refuses to truncate CONOUT$.)
  static std::FILE* OpenConsole(DWORD which, bool unbuffered) {
    HANDLE console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_EXISTING, 0, nullptr);
    if (console == INVALID_HANDLE_VALUE) return nullptr;
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(console), _O_TEXT);
    if (fd < 0) {
      CloseHandle(console);
      return nullptr;
    }
    std::FILE* stream = _fdopen(fd, "w");
    if (!stream) {
      _close(fd);
      return nullptr;
    }
    if (unbuffered) std::setvbuf(stream, nullptr, _IONBF, 0);
    SetStdHandle(which, console);
    return stream;
  }

  bool attached_ = false;
  std::FILE* out_ = nullptr;
  std::FILE* err_ = nullptr;
  std::FILE* own_out_ = nullptr;
  std::FILE* own_err_ = nullptr;
  bool err_is_terminal_ = false;
  UINT output_code_page_ = 0;
};

}  // namespace

std::vector<std::string> CommandArguments() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::vector<std::string> args;
  for (int i = 0; argv && i < argc; ++i) args.push_back(Narrow(argv[i]));
  if (argv) LocalFree(argv);
  return args;
}

std::optional<int> RunConsoleCommand(const std::vector<std::string>& args) {
  ParentConsole console;
  // No --backend and no --device: Windows has one way to the lock keys.
  const cli::ParseOutcome parsed = cli::ParseCommandLine(args, {}, console.out(), console.err());
  if (!parsed.run) return parsed.exit_code;
  if (parsed.line.command == cli::Command::Window) {
    console.Release();
    return std::nullopt;
  }
  // The waits need no window: the backend reads the session's lock keys
  // itself, and the pump takes whatever reaches this thread's queue.
  Win32LockKeys keys;
  Win32EventPump pump;
  return cli::RunCommand(parsed.line, keys, pump, {console.out(), console.err(), console.err_is_terminal()});
}

}  // namespace varnix::win32
