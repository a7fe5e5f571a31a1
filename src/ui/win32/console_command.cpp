#include "ui/win32/console_command.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cstdio>
#include <memory>
#include <string>
#include <utility>

#include "cli/before_backend.h"
#include "cli/command_line.h"
#include "cli/run_command.h"
#include "link/stop_request.h"
#include "link/win32/win32_key_source.h"
#include "link/win32/win32_lock_keys.h"
#include "ui/win32/win32_text.h"

namespace varnix::win32 {
namespace {

// An output that the parent handed over: a pipe, a file, NUL. A program of
// the window subsystem started from a console without redirection gets none
// (or, under wine, the console itself, which counts as none).
bool Redirected(DWORD which) {
  HANDLE h = GetStdHandle(which);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return false;
  DWORD mode = 0;
  if (GetConsoleMode(h, &mode)) return false;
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
      // Both to the console: one stream, so that they reach it in the order
      // they were written.
      own_ = OpenConsole();
      if (own_) {
        for (auto [stream, which] : {std::pair{&out_, STD_OUTPUT_HANDLE}, std::pair{&err_, STD_ERROR_HANDLE}}) {
          if (*stream) continue;
          *stream = own_;
          SetStdHandle(which, own_handle_);
        }
      }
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
    if (own_) std::fclose(own_);
    own_ = nullptr;
    out_ = stdout;
    err_ = stderr;
    if (attached_) FreeConsole();
    attached_ = false;
  }

 private:
  // A stream on the console's screen. (The C library's own stdout cannot be
  // reopened on the console everywhere: wine refuses to truncate CONOUT$.)
  // In binary mode, so that the library passes the UTF-8 bytes through as
  // they are (wine's would decode them in the ANSI code page) for the
  // console, set to UTF-8, to decode; it starts a new line at a line feed by
  // itself. Buffered, so that a character's bytes reach it in one write (the
  // console decodes each write apart): the progress bar and the printed
  // configuration flush it, and so does the end.
  std::FILE* OpenConsole() {
    HANDLE console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_EXISTING, 0, nullptr);
    if (console == INVALID_HANDLE_VALUE) return nullptr;
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(console), _O_BINARY);
    if (fd < 0) {
      CloseHandle(console);
      return nullptr;
    }
    std::FILE* stream = _fdopen(fd, "wb");
    if (!stream) {
      _close(fd);
      return nullptr;
    }
    std::setvbuf(stream, nullptr, _IOFBF, kConsoleBuffer);
    own_handle_ = console;
    return stream;
  }

  static constexpr std::size_t kConsoleBuffer = 64 * 1024;

  bool attached_ = false;
  std::FILE* out_ = nullptr;
  std::FILE* err_ = nullptr;
  std::FILE* own_ = nullptr;  // the console's stream, when one of them goes there
  HANDLE own_handle_ = nullptr;
  bool err_is_terminal_ = false;
  UINT output_code_page_ = 0;
};

// Ctrl+C, Ctrl+Break or the console closed while a command runs: the
// transaction ends as "stopped", with the lock keys released and nothing half
// written, as a signal ends it on Linux.
StopRequest g_stop;
HANDLE g_command_done = nullptr;
// How long a closing console waits for the stop to take effect; the system
// ends the program after 5 s.
constexpr DWORD kCloseWaitMs = 4000;

BOOL WINAPI OnConsoleStop(DWORD event) {
  g_stop.Request();
  // A closed console, a log-off, a shutdown: the program ends as soon as
  // this returns, so it returns only once the command has ended.
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && g_command_done)
    WaitForSingleObject(g_command_done, kCloseWaitMs);
  return TRUE;
}

}  // namespace

std::vector<std::string> CommandArguments() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::vector<std::string> args;
  for (int i = 0; argv && i < argc; ++i) args.push_back(Narrow(argv[i]));
  if (argv) LocalFree(argv);
  return args;
}

std::optional<int> RunConsoleCommand(const std::vector<std::string>& args, std::string& window_file) {
  ParentConsole console;
  // No --backend and no --device: Windows has one way to the lock keys.
  const cli::ParseOutcome parsed = cli::ParseCommandLine(args, {}, console.out(), console.err());
  if (!parsed.run) return cli::CheckOutput(console.out(), console.err(), parsed.exit_code);
  if (parsed.line.command == cli::Command::Window) {
    window_file = parsed.line.file;
    console.Release();
    return std::nullopt;
  }
  const cli::Console streams{console.out(), console.err(), console.err_is_terminal()};
  if (const std::optional<int> done = cli::RunBeforeBackend(parsed.line, streams))
    return cli::CheckOutput(console.out(), console.err(), *done);
  // The waits need no window: the backend reads the session's lock keys
  // itself, and the pump takes whatever reaches this thread's queue.
  Win32LockKeys keys;
  Win32EventPump pump;
  g_command_done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(OnConsoleStop, TRUE);
  // The joystick tester hears the session's keys.
  const cli::KeySourceOpener open_keys = [](std::string&) { return std::make_unique<Win32KeySource>(); };
  const int code = cli::CheckOutput(console.out(), console.err(),
                                    cli::RunCommand(parsed.line, keys, pump, streams, &g_stop, open_keys));
  console.Release();
  if (g_command_done) SetEvent(g_command_done);
  // Stopped: the code that Windows gives a program that Ctrl+C ended.
  return g_stop.requested() ? static_cast<int>(STATUS_CONTROL_C_EXIT) : code;
}

}  // namespace varnix::win32
