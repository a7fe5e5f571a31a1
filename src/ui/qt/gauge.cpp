#include "ui/qt/gauge.h"

#include <QEvent>
#include <QPainter>
#include <algorithm>

namespace {

const QColor kField(255, 255, 255);
const QColor kBorder(0, 0, 0);
// The percentage: black over the white field, white over the filled part,
// as the Windows gauge draws it. Black on white reads best of all (21:1);
// white is the one colour that reads on every fill (navy 16:1, green 5.1:1,
// red 4.0:1), where black would vanish on navy (1.3:1).
const QColor kTextOnField(0, 0, 0);
const QColor kTextOnFill(255, 255, 255);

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

  // The percentage, in one colour over the field and another where it
  // crosses the filled part, so it reads on both.
  const QStaticText& text = PercentText(progress_);
  const QSizeF size = text.size();
  const QPointF at(field.x() + (field.width() - size.width()) / 2, field.y() + (field.height() - size.height()) / 2);
  p.setFont(font());
  p.save();
  p.setClipRect(field.adjusted(filled.width(), 0, 0, 0));
  p.setPen(kTextOnField);
  p.drawStaticText(at, text);
  p.restore();
  if (!filled.isEmpty()) {
    p.setClipRect(filled);
    p.setPen(kTextOnFill);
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
