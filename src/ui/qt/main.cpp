// Start-up: the application object and its name, the lock keys of the X
// display, the one window Form1, and the event loop until it is closed.
#include <QApplication>
#include <QMessageBox>
#include <cstdio>
#include <memory>
#include <string>

#include "link/x11/x11_lock_keys.h"
#include "ui/qt/display_probe.h"
#include "ui/form_layout.h"
#include "ui/qt/app_icon.h"
#include "ui/qt/tform1.h"

int main(int argc, char** argv) {
  // The lock keys and the window must be on the same X display.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "xcb");

  std::string error;
  std::unique_ptr<varnix::X11LockKeys> keys = varnix::X11LockKeys::Open(nullptr, error);
  if (keys == nullptr) {
    std::fprintf(stderr, "varnixcfg: %s\n", error.c_str());
    // Qt's X11 platform ends the program when it cannot reach the display,
    // so the message box is only tried where a window can be shown.
    if (DisplayReachable()) {
      QApplication app(argc, argv);
      QMessageBox box(QMessageBox::Critical, QString::fromUtf8(varnix::MainFormLayout().caption.data()),
                      QString::fromStdString(error), QMessageBox::Ok);
      box.setWindowIcon(AppIcon());
      box.exec();
    }
    return 1;
  }

  QApplication app(argc, argv);
  // The name the system lists the running program under (on X11 the class
  // of WM_CLASS). Not the display name: Qt would append that to every
  // window title.
  const varnix::FormLayout& layout = varnix::MainFormLayout();
  QApplication::setApplicationName(QString::fromUtf8(layout.app_title.data(),
                                                     static_cast<qsizetype>(layout.app_title.size())));
  QApplication::setWindowIcon(AppIcon());

  TForm1 form(*keys);
  form.show();
  return QApplication::exec();
}
