// Configuration files in the Windows program, end to end under wine: the
// command line of varnixcfg.exe (read, write, verify, its exit codes, the
// console it was started from) against varnix-emulator.exe, and loading and
// saving in the window by Ctrl+O and Ctrl+S with the system's file dialogs,
// by the context menu and by a dropped file, driven through window messages
// and the keyboard and mouse as a user would.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "form/configuration_load_save.h"
#include "form/form_layout.h"
#include "ui/win32/win32_text.h"
#include "win32_harness.h"

namespace varnix::win32test {
namespace {

using win32::Narrow;
using win32::Widen;

constexpr COLORREF kGreenRef = RGB(0, 128, 0);
constexpr DWORD kStartMs = 20000;
constexpr DWORD kCommandMs = 60000;
constexpr DWORD kTransactionMs = 30000;
constexpr DWORD kDialogMs = 10000;

// The emulator's start image: port 1 "MSX / Sharp MZ800" with pin 5 on power,
// arrows, Space, Return and GND; port 2 "Custom" with a to g.
constexpr const wchar_t* kImageHex = L"835251504F2C2801000405060708090A";

// A file as README shows one, written by hand: port 1 Atari with w, s, a, d
// and Space, port 2 Custom with the arrows.
constexpr std::string_view kGameFile = R"(# Moon patrol
format = "varnixcfg configuration"
version = 1

[Joy1]
type = "Atari / Commodore C64"
pin1 = { key = "w W", usage = 0x1A }
pin2 = { key = "s S", usage = 0x16 }
pin3 = { key = "a A", usage = 0x04 }
pin4 = { key = "d D", usage = 0x07 }
pin5 = "not used"
pin6 = { key = "Space", usage = 0x2C }
pin7 = "Power 5V"
pin9 = { key = "not used", usage = 0x00 }

[Joy2]
type = "Custom"
pin1 = "Up Arrow"
pin2 = "Down Arrow"
pin3 = "Left Arrow"
pin4 = "Right Arrow"
pin5 = "not used"
pin6 = "Return"
pin7 = "Escape"
pin9 = "Tab"
)";

// The game file with port 1 as MSX, whose pin 5 is on power and pin 9 GND
// whatever the file says.
std::string FixedPinFile() {
  std::string text(kGameFile);
  text.replace(text.find("Atari / Commodore C64"), 21, "MSX / Sharp MZ800");
  return text;
}

// The game file with an unknown key on line 8.
std::string RefusedFile() {
  std::string text(kGameFile);
  text.replace(text.find("\"s S\", usage = 0x16"), 19, "\"Hyper\"");
  return text;
}

class Win32Files : public ::testing::Test {
 protected:
  void TearDown() override {
    CloseProgramAndEmulator(app_, emulator_, false);
    for (const std::wstring& path : files_) DeleteFileW(path.c_str());
  }

  // A file of this test, removed at its end.
  std::wstring File(const std::wstring& name, std::string_view text = {}) {
    const std::wstring path = TempFilePath(name);
    files_.push_back(path);
    DeleteFileW(path.c_str());
    if (!text.empty()) {
      EXPECT_TRUE(WriteFileText(path, text));
    }
    return path;
  }

  void StartEmulator(const std::wstring& extra = L"") {
    state_file_ = File(L"state");
    const std::wstring exe = ProgramPath("VARNIX_EMULATOR_EXE", VARNIX_EMULATOR_PATH);
    ASSERT_TRUE(emulator_.Start(
        exe, std::wstring(L"--image ") + kImageHex + L" --state \"" + state_file_ + L"\" --log - " + extra, true));
    std::string line;
    ASSERT_TRUE(emulator_.ReadLine(line, kStartMs)) << "the emulator did not start";
    ASSERT_NE(line.find("start"), std::string::npos) << line;
  }

  // One run of varnixcfg.exe with its output (stdout and stderr) captured.
  struct Run {
    DWORD code = 99;
    std::string output;
  };
  Run Command(const std::wstring& args) {
    Run run;
    ChildProcess program;
    EXPECT_TRUE(program.Start(ProgramPath("VARNIX_APP_EXE", VARNIX_APP_PATH), args, true));
    EXPECT_TRUE(program.WaitExit(kCommandMs, run.code)) << "varnixcfg.exe " << Narrow(args) << " did not end";
    program.Kill();  // the pipe is drained to its end
    for (std::string line; program.ReadLine(line, 0);) run.output += line + "\n";
    return run;
  }

  FormProbe StartProgram() {
    EXPECT_TRUE(app_.Start(ProgramPath("VARNIX_APP_EXE", VARNIX_APP_PATH), L"", false));
    HWND form = FormProbe::WaitForForm(kStartMs);
    EXPECT_NE(form, nullptr) << "no window";
    return FormProbe(form);
  }

  // The message box that the window shows, its text, closed with OK.
  std::string MessageBoxSays() {
    HWND box = DialogProbe::WaitFor(app_.pid(), Widen(MainFormLayout().caption), kDialogMs);
    if (!box) return "(no message box)";
    const std::string text = DialogProbe::Text(box);
    DialogProbe::Press(box, IDOK);
    WaitUntil([&] { return !IsWindow(box); }, kDialogMs);
    return text;
  }

  // The file dialog with that title, given path.
  bool ChooseInDialog(std::string_view item, const std::wstring& path) {
    std::wstring title = Widen(item);
    while (!title.empty() && title.back() == L'.') title.pop_back();
    HWND dialog = DialogProbe::WaitFor(app_.pid(), title, kDialogMs);
    if (!dialog) return false;
    DialogProbe::ChooseFile(dialog, path);
    return WaitUntil([&] { return !IsWindow(dialog); }, kDialogMs);
  }

  ChildProcess app_, emulator_;
  std::wstring state_file_;
  std::vector<std::wstring> files_;
};

// ---- The command line ----

// What needs no adapter: help, version and usage errors, each with its exit
// code, and never a window.
TEST_F(Win32Files, CommandLineAnswersHelpVersionAndBadArgumentsWithoutAWindow) {
  const struct {
    const wchar_t* args;
    DWORD code;
    const char* says;
  } cases[] = {
      {L"--help", 0, "  or:  varnixcfg [OPTION]... read [FILE]"},
      {L"--version", 0, "varnixcfg 0.1.0"},
      {L"-V", 0, "varnixcfg 0.1.0"},
      {L"read --help", 0, "Usage: varnixcfg [OPTION]... read [FILE]"},
      {L"--frob", 2, "varnixcfg: unknown option '--frob'"},
      {L"--frob", 2, "Try 'varnixcfg --help' for more information."},
      {L"verify", 2, "varnixcfg: verify: FILE is missing"},
      {L"verify", 2, "Try 'varnixcfg verify --help' for more information."},
      {L"--backend x11 read", 2, "varnixcfg: unknown option '--backend'"},  // no other backend on Windows
      {L"keys", 0, "0x04  \"a A\"               or \"a\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Narrow(c.args));
    const Run run = Command(c.args);
    EXPECT_EQ(run.code, c.code);
    EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
    EXPECT_EQ(FindWindowW(L"TForm1", nullptr), nullptr);
  }
  const Run help = Command(L"--help");
  EXPECT_NE(help.output.find(" 7  verify: the adapter holds another configuration"), std::string::npos);
}

// read to a file and to the output, write it back changed and verified,
// verify a match, a mismatch that names the pin, and a bad file.
TEST_F(Win32Files, CommandLineReadsWritesAndVerifiesTheEmulator) {
  StartEmulator();
  const std::wstring saved = File(L"read.toml");
  Run run = Command(L"read \"" + saved + L"\"");
  ASSERT_EQ(run.code, 0u) << run.output;
  EXPECT_EQ(run.output, "varnixcfg: read: done\n");
  const std::string text = FileText(saved);
  EXPECT_NE(text.find("format = \"varnixcfg configuration\""), std::string::npos) << text;
  EXPECT_NE(text.find("type = \"MSX / Sharp MZ800\""), std::string::npos) << text;
  EXPECT_NE(text.find("pin6 = { key = \"Space\",         usage = 0x2C }"), std::string::npos) << text;

  // To the output, when no file is named: the same text.
  run = Command(L"read");
  ASSERT_EQ(run.code, 0u) << run.output;
  std::string expected = text;
  for (std::size_t at = 0; (at = expected.find("\r\n", at)) != std::string::npos;) expected.erase(at, 1);
  EXPECT_EQ(run.output, "varnixcfg: read: done\n" + expected);

  run = Command(L"verify \"" + saved + L"\"");
  EXPECT_EQ(run.code, 0u) << run.output;
  EXPECT_EQ(run.output, "varnixcfg: verify: done\n");

  // The hand-written file into the adapter, and verified after.
  const std::wstring game = File(L"game.toml", kGameFile);
  run = Command(L"write \"" + game + L"\"");
  EXPECT_EQ(run.code, 0u) << run.output;
  EXPECT_EQ(run.output, "varnixcfg: write: done\nvarnixcfg: verify: done\n");
  EXPECT_TRUE(WaitUntil(
      [&] { return FileText(state_file_) == "varnix-emulator state 1\n021a1604072c0100005251504f28292b\n"; }, 5000))
      << FileText(state_file_);

  // The adapter now differs from the first file at port 1's type.
  run = Command(L"verify \"" + saved + L"\"");
  EXPECT_EQ(run.code, 7u) << run.output;
  EXPECT_NE(run.output.find("varnixcfg: verify: Joy1 type differs: the adapter has \"Atari / Commodore C64\""),
            std::string::npos)
      << run.output;

  // A file refused: its name and line, and no transfer.
  const std::wstring refused = File(L"refused.toml", RefusedFile());
  run = Command(L"verify \"" + refused + L"\"");
  EXPECT_EQ(run.code, 3u) << run.output;
  EXPECT_EQ(run.output, "varnixcfg: " + Narrow(refused) + ": line 8: unknown key \"Hyper\" for Joy1 pin 2\n");
  run = Command(L"write \"" + File(L"missing.toml") + L"\"");
  EXPECT_EQ(run.code, 3u) << run.output;
}

TEST_F(Win32Files, CommandLineWithNoAdapterEndsNotConnected) {
  const Run run = Command(L"read");
  EXPECT_EQ(run.code, 5u);
  EXPECT_EQ(run.output, "varnixcfg: read: VARNIX not connected: no adapter answered\n"
                        "varnixcfg: Plug the adapter in, or start varnix-emulator.exe to try without one.\n");
}

// The test's own console, as cmd.exe's would be for the program: made once
// (wine ends a process that frees a console it made itself) and kept out of
// sight; this process's standard handles stay where they are.
class TestConsole {
 public:
  TestConsole() {
    if (!GetConsoleWindow()) {
      const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE), err = GetStdHandle(STD_ERROR_HANDLE),
                   in = GetStdHandle(STD_INPUT_HANDLE);
      FreeConsole();  // the one wine may have given it, without a screen
      AllocConsole();
      SetStdHandle(STD_OUTPUT_HANDLE, out);
      SetStdHandle(STD_ERROR_HANDLE, err);
      SetStdHandle(STD_INPUT_HANDLE, in);
      ShowWindow(GetConsoleWindow(), SW_HIDE);
    }
    screen_ = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, 0, nullptr);
    SetConsoleScreenBufferSize(screen_, COORD{400, 100});  // no line wraps
    DWORD cleared = 0;
    FillConsoleOutputCharacterW(screen_, L' ', 400 * 100, COORD{0, 0}, &cleared);
    SetConsoleCursorPosition(screen_, COORD{0, 0});
  }
  ~TestConsole() { CloseHandle(screen_); }
  TestConsole(const TestConsole&) = delete;
  TestConsole& operator=(const TestConsole&) = delete;

  bool usable() const { return GetConsoleWindow() != nullptr && screen_ != INVALID_HANDLE_VALUE; }

  // Starts varnixcfg.exe as a console starts a program of the window
  // subsystem: no standard handles.
  bool Start(const std::wstring& args, PROCESS_INFORMATION& info) const {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    const std::wstring exe = ProgramPath("VARNIX_APP_EXE", VARNIX_APP_PATH);
    std::wstring command = L"\"" + exe + L"\" " + args;
    return CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                          &info) != FALSE;
  }
  // Waits for it to end; its exit code.
  static DWORD Finish(PROCESS_INFORMATION& info) {
    DWORD code = 99;
    if (WaitForSingleObject(info.hProcess, kCommandMs) == WAIT_OBJECT_0) GetExitCodeProcess(info.hProcess, &code);
    CloseHandle(info.hProcess);
    CloseHandle(info.hThread);
    return code;
  }
  DWORD Run(const std::wstring& args) const {
    PROCESS_INFORMATION info{};
    return Start(args, info) ? Finish(info) : 99;
  }

  // The lines on the screen so far.
  std::vector<std::string> Lines() const {
    CONSOLE_SCREEN_BUFFER_INFO buffer{};
    GetConsoleScreenBufferInfo(screen_, &buffer);
    std::vector<std::string> lines;
    for (SHORT y = 0; y < buffer.dwCursorPosition.Y; ++y) {
      std::wstring line(static_cast<std::size_t>(buffer.dwSize.X), L' ');
      DWORD got = 0;
      ReadConsoleOutputCharacterW(screen_, line.data(), buffer.dwSize.X, COORD{0, y}, &got);
      line.erase(line.find_last_not_of(L' ') + 1);
      lines.push_back(Narrow(line));
    }
    return lines;
  }

 private:
  HANDLE screen_ = INVALID_HANDLE_VALUE;
};

// Started from a console with nothing redirected (as from cmd.exe), the
// program writes into that console, UTF-8 file names and all, and leaves its
// code page as it was.
TEST_F(Win32Files, CommandLineWritesIntoTheConsoleItWasStartedFrom) {
  TestConsole console;
  ASSERT_TRUE(console.usable());
  const UINT code_page = GetConsoleOutputCP();
  EXPECT_EQ(console.Run(L"--version"), 0u);
  const std::wstring refused = File(L"refused-\u00fc.toml", RefusedFile());
  EXPECT_EQ(console.Run(L"verify \"" + refused + L"\""), 3u);
  const std::vector<std::string> expected{
      "varnixcfg 0.1.0", "varnixcfg: " + Narrow(refused) + ": line 8: unknown key \"Hyper\" for Joy1 pin 2"};
  EXPECT_EQ(console.Lines(), expected);
  EXPECT_EQ(GetConsoleOutputCP(), code_page);
}

// ---- The window ----

// Ctrl+O opens the system's dialog and loads the file chosen; Ctrl+Shift+S
// saves what the window shows where the user says, and the saved file loads
// back the same.
TEST_F(Win32Files, ShortcutsLoadAndSaveThroughTheFileDialogs) {
  FormProbe probe = StartProgram();
  ASSERT_NE(probe.form(), nullptr);
  const std::wstring game = File(L"game.toml", kGameFile);
  probe.CtrlKey('O');
  ASSERT_TRUE(ChooseInDialog(kOpenConfigurationItem, game));
  ASSERT_TRUE(WaitUntil([&] { return probe.Index("Joy1Type") == 2; }, kDialogMs));
  EXPECT_EQ(probe.Text("CB11"), "w W");
  EXPECT_EQ(probe.Text("CB12"), "s S");
  EXPECT_EQ(probe.Index("CB15"), 0);
  EXPECT_FALSE(probe.Enabled("CB15"));
  EXPECT_EQ(probe.Index("CB17"), 1);  // "Power 5V"
  EXPECT_EQ(probe.Text("CB29"), "Tab");
  EXPECT_TRUE(DialogProbe::NoneFor(app_.pid(), Widen(MainFormLayout().caption), 500)) << "a file with no notes says nothing";
  const std::vector<int> loaded = probe.Selections();

  // Saved under a name without its extension: the dialog adds it.
  const std::wstring saved = File(L"saved.toml");
  probe.CtrlKey('S', true);
  ASSERT_TRUE(ChooseInDialog(kSaveConfigurationItem, saved.substr(0, saved.size() - 5)));
  ASSERT_TRUE(WaitUntil([&] { return !FileText(saved).empty(); }, kDialogMs));
  EXPECT_NE(FileText(saved).find("pin9 = { key = \"Tab\","), std::string::npos) << FileText(saved);

  // Another setup in the window, then the saved one back.
  probe.Type("Joy1Type", L"cu");
  probe.Type("CB21", L"z");
  ASSERT_NE(probe.Selections(), loaded);
  probe.CtrlKey('O');
  ASSERT_TRUE(ChooseInDialog(kOpenConfigurationItem, saved));
  EXPECT_TRUE(WaitUntil([&] { return probe.Selections() == loaded; }, kDialogMs));
}

// The context menu's two items, chosen with the keyboard; a note from
// loading (a pin that the type fixes) is listed in a message box.
TEST_F(Win32Files, ContextMenuOpensAndSavesAndLoadingTellsItsNotes) {
  FormProbe probe = StartProgram();
  ASSERT_NE(probe.form(), nullptr);
  const std::wstring fixed = File(L"fixed.toml", FixedPinFile());
  const RECT label = probe.ClientRect("Label2");  // a label: the click reaches the window
  ASSERT_TRUE(probe.ChooseFromContextMenu(label.left + 2, label.top + 2, 0)) << "no context menu";
  ASSERT_TRUE(ChooseInDialog(kOpenConfigurationItem, fixed));
  const std::string file = Narrow(fixed);
  // Pin 7's supply line, free under Atari, is turned away by MSX's profile.
  EXPECT_EQ(MessageBoxSays(), file + ": Joy1 pin 5: fixed at \"Power 5V\" by MSX / Sharp MZ800, not \"not used\"\n" +
                                  file + ": Joy1 pin 9: fixed at \"GND\" by MSX / Sharp MZ800, not \"not used\"\n" +
                                  file + ": Joy1 pin 7: set to \"not used\" by MSX / Sharp MZ800, not \"Power 5V\" (0x01)");
  EXPECT_EQ(probe.Index("Joy1Type"), 3);
  EXPECT_EQ(probe.Text("CB19"), "GND");
  EXPECT_EQ(probe.Text("CB11"), "w W");

  const std::wstring saved = File(L"menu.toml");
  ASSERT_TRUE(probe.ChooseFromContextMenu(label.left + 2, label.top + 2, 1));
  ASSERT_TRUE(ChooseInDialog(kSaveConfigurationItem, saved));
  ASSERT_TRUE(WaitUntil([&] { return !FileText(saved).empty(); }, kDialogMs));
  EXPECT_NE(FileText(saved).find("type = \"MSX / Sharp MZ800\""), std::string::npos);
}

// A dropped file loads; a refused one says why (its name and line) and
// leaves the window as it was; more than one file at once is not taken.
// The drop's block is written into the program's memory from here, which
// wine accepts as the system's own and Windows would not.
TEST_F(Win32Files, DroppedFileLoadsAndARefusedOneChangesNothing) {
  if (!UnderWine()) GTEST_SKIP() << "a drop made by another process is only accepted by wine";
  FormProbe probe = StartProgram();
  ASSERT_NE(probe.form(), nullptr);
  const std::wstring game = File(L"game.toml", kGameFile);
  probe.Drop(app_.pid(), {game});
  ASSERT_TRUE(WaitUntil([&] { return probe.Index("Joy1Type") == 2; }, kDialogMs));
  EXPECT_EQ(probe.Text("CB24"), "Right Arrow");
  const std::vector<int> before = probe.Selections();
  const std::string log = probe.Text("Memo1");

  const std::wstring refused = File(L"refused.toml", RefusedFile());
  probe.Drop(app_.pid(), {refused});
  EXPECT_EQ(MessageBoxSays(), Narrow(refused) + ": line 8: unknown key \"Hyper\" for Joy1 pin 2");
  EXPECT_EQ(probe.Selections(), before);
  EXPECT_EQ(probe.Text("Memo1"), log);

  probe.Drop(app_.pid(), {File(L"one.toml", FixedPinFile()), File(L"two.toml", FixedPinFile())});
  EXPECT_EQ(MessageBoxSays(), "Drop one configuration file at a time.");
  EXPECT_EQ(probe.Selections(), before);
}

// While a transaction runs nothing loads: a drop and the shortcut are told
// to wait in a box that the transfer does not wait for, and it ends well.
TEST_F(Win32Files, NothingLoadsWhileATransactionRuns) {
  if (!UnderWine()) GTEST_SKIP() << "a drop made by another process is only accepted by wine";
  StartEmulator(L"--delay 30");  // a read of a few seconds
  FormProbe probe = StartProgram();
  ASSERT_NE(probe.form(), nullptr);
  probe.Click("ButtonRead");
  ASSERT_TRUE(WaitUntil([&] { return !probe.Enabled("ButtonRead"); }, 5000));
  probe.Drop(app_.pid(), {File(L"game.toml", kGameFile)});
  HWND notice = DialogProbe::WaitFor(app_.pid(), Widen(MainFormLayout().caption), kDialogMs);
  ASSERT_NE(notice, nullptr) << "the drop was not refused";
  EXPECT_EQ(DialogProbe::Text(notice), kNotDuringTransfer);
  EXPECT_EQ(GetWindow(notice, GW_OWNER), nullptr) << "the window must not wait for it";
  EXPECT_FALSE(probe.Enabled("ButtonRead")) << "the transaction had ended before the notice: no test";
  probe.CtrlKey('O');  // told already: no second notice, and no dialog
  ASSERT_TRUE(probe.WaitForTransaction("GaugeRead", kTransactionMs));
  EXPECT_EQ(probe.Color("GaugeRead"), kGreenRef);
  EXPECT_EQ(probe.Log().back(), "END.");
  EXPECT_EQ(probe.Index("Joy1Type"), 3) << "the read's configuration, not the file's";
  EXPECT_TRUE(DialogProbe::NoneFor(app_.pid(), L"Open configuration", 500));
  DialogProbe::Press(notice, IDOK);
  EXPECT_TRUE(WaitUntil([&] { return !IsWindow(notice); }, kDialogMs));
}

}  // namespace
}  // namespace varnix::win32test
