// The Windows program: one window, no command line, nothing kept between runs.
#include <windows.h>

#include "ui/form_layout.h"
#include "ui/win32/application.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  varnix::win32::TApplication application(instance);
  varnix::win32::Application = &application;
  application.Initialize();
  application.SetTitle(varnix::MainFormLayout().app_title);
  application.CreateForm();
  return application.Run();
}
