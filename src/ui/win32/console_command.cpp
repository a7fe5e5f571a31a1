#include "ui/win32/console_command.h"

#include <windows.h>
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
// runs: stdout and stderr bound to it where the parent left them unset, its
// output taking UTF-8 (the program's text) and the terminal sequences that
// the progress bar uses. What it changes of the parent's console it gives
// back at the end.
class ParentConsole {
 public:
  ParentConsole() {
    const bool out_redirected = Redirected(STD_OUTPUT_HANDLE);
    const bool err_redirected = Redirected(STD_ERROR_HANDLE);
    // Started from Explorer or by a program without a console, there is none
    // to attach to: the outputs go where the parent sent them, if anywhere.
    attached_ = AttachConsole(ATTACH_PARENT_PROCESS) != FALSE;
    if (attached_) {
      if (!out_redirected) Bind(stdout, STD_OUTPUT_HANDLE);
      if (!err_redirected) Bind(stderr, STD_ERROR_HANDLE);
    }
    const bool out_console = IsConsole(STD_OUTPUT_HANDLE);
    err_console_ = IsConsole(STD_ERROR_HANDLE) ? GetStdHandle(STD_ERROR_HANDLE) : nullptr;
    if (out_console || err_console_) {
      output_code_page_ = GetConsoleOutputCP();
      if (output_code_page_ != CP_UTF8) SetConsoleOutputCP(CP_UTF8);
    }
    // The progress bar clears its line with a terminal sequence: without
    // the console's support for them (before Windows 10) stderr gets the
    // plain lines that a log gets.
    if (err_console_ && GetConsoleMode(err_console_, &err_mode_)) {
      err_is_terminal_ =
          (err_mode_ & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
          SetConsoleMode(err_console_, err_mode_ | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    }
  }

  ~ParentConsole() { Release(); }
  ParentConsole(const ParentConsole&) = delete;
  ParentConsole& operator=(const ParentConsole&) = delete;

  bool err_is_terminal() const { return err_is_terminal_; }

  // Gives the console back as it was found.
  void Release() {
    std::fflush(stdout);
    std::fflush(stderr);
    if (err_console_) SetConsoleMode(err_console_, err_mode_);
    if (output_code_page_ != 0 && output_code_page_ != CP_UTF8) SetConsoleOutputCP(output_code_page_);
    err_console_ = nullptr;
    output_code_page_ = 0;
    if (attached_) FreeConsole();
    attached_ = false;
  }

 private:
  static bool IsConsole(DWORD which) {
    DWORD mode = 0;
    HANDLE h = GetStdHandle(which);
    return h != nullptr && h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode);
  }

  // The C stream and the process's standard handle both to the console.
  static void Bind(std::FILE* stream, DWORD which) {
    if (!std::freopen("CONOUT$", "w", stream)) return;
    if (stream == stderr) std::setvbuf(stream, nullptr, _IONBF, 0);
    HANDLE console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_EXISTING, 0, nullptr);
    if (console != INVALID_HANDLE_VALUE) SetStdHandle(which, console);
  }

  bool attached_ = false;
  HANDLE err_console_ = nullptr;
  DWORD err_mode_ = 0;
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
  const cli::ParseOutcome parsed = cli::ParseCommandLine(args, {}, stdout, stderr);
  if (!parsed.run) return parsed.exit_code;
  if (parsed.line.command == cli::Command::Window) {
    console.Release();
    return std::nullopt;
  }
  // The waits need no window: the backend reads the session's lock keys
  // itself, and the pump takes whatever reaches this thread's queue.
  Win32LockKeys keys;
  Win32EventPump pump;
  return cli::RunCommand(parsed.line, keys, pump, {stdout, stderr, console.err_is_terminal()});
}

}  // namespace varnix::win32
