#include "ui/qt/app_icon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace varnix::qt {

QImage DrawAppIcon(int size) {
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  // Drawn on a 48-unit grid and scaled, so every size has the same picture.
  p.scale(size / 48.0, size / 48.0);

  // The tile.
  p.setPen(QPen(QColor(0, 0, 96), 2));
  p.setBrush(QColor(0, 0, 128));
  p.drawRoundedRect(QRectF(2, 2, 44, 44), 8, 8);

  // The joystick's base.
  p.setPen(QPen(QColor(20, 20, 20), 1.5));
  p.setBrush(QColor(70, 70, 70));
  QPainterPath base;
  base.moveTo(9, 40);
  base.lineTo(13, 31);
  base.lineTo(35, 31);
  base.lineTo(39, 40);
  base.closeSubpath();
  p.drawPath(base);

  // The fire button on the base.
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(255, 0, 0));
  p.drawEllipse(QRectF(30, 32.5, 6, 4));

  // The stick and its knob.
  p.setPen(QPen(QColor(200, 200, 200), 4, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(22, 32), QPointF(26, 16));
  p.setPen(QPen(QColor(120, 0, 0), 1.5));
  p.setBrush(QColor(255, 0, 0));
  p.drawEllipse(QRectF(20, 6, 12, 12));

  // A white glint on the knob, where the size allows it.
  if (size >= 24) {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 200));
    p.drawEllipse(QRectF(23, 8.5, 4, 3.5));
  }
  return image;
}

QIcon AppIcon() {
  QIcon icon;
  for (int size : kAppIconSizes) icon.addPixmap(QPixmap::fromImage(DrawAppIcon(size)));
  return icon;
}

}  // namespace varnix::qt
