#include "ui/qt/gauge.h"

#include <QPainter>
#include <algorithm>

namespace {

constexpr int kMaxProgress = 100;
const QColor kField(255, 255, 255);
const QColor kBorder(0, 0, 0);

}  // namespace

Gauge::Gauge(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  setFocusPolicy(Qt::NoFocus);
}

void Gauge::SetProgress(int progress) {
  progress = std::clamp(progress, 0, kMaxProgress);
  if (progress == progress_) return;
  progress_ = progress;
  repaint();
}

void Gauge::SetForeColor(const QColor& color) {
  if (color == fore_) return;
  fore_ = color;
  repaint();
}

void Gauge::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QRect outer = rect();
  p.fillRect(outer, kBorder);
  const QRect field = outer.adjusted(1, 1, -1, -1);
  p.fillRect(field, kField);
  QRect filled = field;
  filled.setWidth(field.width() * progress_ / kMaxProgress);
  p.fillRect(filled, fore_);

  // The percentage in the fore colour over the field, and in the field's
  // colour where it crosses the filled part, so it reads on both.
  const QString text = QString::number(progress_) + QLatin1Char('%');
  p.setFont(font());
  p.save();
  p.setClipRect(field.adjusted(filled.width(), 0, 0, 0));
  p.setPen(fore_);
  p.drawText(field, Qt::AlignCenter, text);
  p.restore();
  if (!filled.isEmpty()) {
    p.setClipRect(filled);
    p.setPen(kField);
    p.drawText(field, Qt::AlignCenter, text);
  }
}
