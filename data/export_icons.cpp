// Writes the program's icon, as the window draws it, into a freedesktop icon
// theme folder: DIR/hicolor/NxN/apps/varnixcfg.png for each size N given. Run
// by the build (cmake/packaging.cmake names the sizes), so that the installed
// icons are the window's own picture.
#include <QDir>
#include <cstdio>
#include <cstdlib>

#include "ui/qt/app_icon.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s DIR SIZE...\n", argv[0]);
    return 2;
  }
  // Painting into an image needs no display and no application object.
  for (int i = 2; i < argc; ++i) {
    const int size = std::atoi(argv[i]);
    if (size < 16 || size > 1024) {
      std::fprintf(stderr, "%s: not an icon size: %s\n", argv[0], argv[i]);
      return 2;
    }
    const QString folder = QStringLiteral("%1/hicolor/%2x%2/apps").arg(QString::fromLocal8Bit(argv[1])).arg(size);
    if (!QDir().mkpath(folder) || !varnix::qt::DrawAppIcon(size).save(folder + QStringLiteral("/varnixcfg.png"), "PNG")) {
      std::fprintf(stderr, "%s: cannot write the %dx%d icon into %s\n", argv[0], size, size, qPrintable(folder));
      return 1;
    }
  }
  return 0;
}
