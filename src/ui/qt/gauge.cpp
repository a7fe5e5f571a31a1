#include "ui/qt/gauge.h"

#include <QEvent>
#include <QPainter>
#include <algorithm>

namespace {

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
  const QStaticText& text = PercentText(progress_);
  const QSizeF size = text.size();
  const QPointF at(field.x() + (field.width() - size.width()) / 2, field.y() + (field.height() - size.height()) / 2);
  p.setFont(font());
  p.save();
  p.setClipRect(field.adjusted(filled.width(), 0, 0, 0));
  p.setPen(fore_);
  p.drawStaticText(at, text);
  p.restore();
  if (!filled.isEmpty()) {
    p.setClipRect(filled);
    p.setPen(kField);
    p.drawStaticText(at, text);
  }
}

void Gauge::changeEvent(QEvent* event) {
  if (event->type() == QEvent::FontChange) percent_texts_.fill(QStaticText());
  QWidget::changeEvent(event);
}

const QStaticText& Gauge::PercentText(int progress) {
  QStaticText& text = percent_texts_[static_cast<std::size_t>(progress)];
  if (text.text().isEmpty()) {
    text.setTextFormat(Qt::PlainText);
    text.setText(QString::number(progress) + QLatin1Char('%'));
    text.prepare(QTransform(), font());
  }
  return text;
}
