// The Windows program: with no arguments (or a configuration file) the
// window, nothing kept between runs; with a command the command line, in the
// console it was started from.
#include <windows.h>

#include "form/form_layout.h"
#include "ui/win32/application.h"
#include "ui/win32/console_command.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  std::string file;  // "varnixcfg.exe game.toml": opened in the window
  if (const std::vector<std::string> args = varnix::win32::CommandArguments(); args.size() > 1)
    if (const std::optional<int> code = varnix::win32::RunConsoleCommand(args, file)) return *code;

  varnix::win32::TApplication application(instance);
  varnix::win32::Application = &application;
  application.Initialize();
  application.SetTitle(varnix::MainFormLayout().app_title);
  application.CreateForm();
  if (!file.empty()) application.OpenAtStart(file);
  return application.Run();
}
