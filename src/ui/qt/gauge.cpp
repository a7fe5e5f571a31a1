#include "ui/qt/gauge.h"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QAccessibleWidget>
#include <QEvent>
#include <QFontMetrics>
#include <QPainter>
#include <algorithm>

namespace varnix::qt {

namespace {

// The field, its border and the percentage over it come from the palette:
// white, black and black in the usual light one, as the Windows gauge draws
// them (black on white reads best of all, 21:1), and the theme's own field
// and text in a dark one, where a white field would glare and black text on
// a dark field would vanish. Over the filled part the text is white, the one
// colour that reads on every fill (navy 16:1, green 5.1:1, red 4.0:1); the
// fills themselves stay navy, green and red.
const QColor kTextOnFill(255, 255, 255);
// A failed ending's frame, inside the border: red where the fill is red, so
// that a failure shows red also where nothing is filled.
const QColor kFailureFrame(255, 0, 0);
constexpr int kFailureFrameWidth = 2;
// Room kept free of text at each end of the field.
constexpr int kTextMargin = 4;

// Between the percentage and the ending's words.
const QString kWordsSeparator = QStringLiteral(" \u2013 ");

// The gauge as a screen reader sees it: a progress bar, its value the
// progress, its description what the bar says.
class GaugeAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
 public:
  explicit GaugeAccessible(Gauge* gauge) : QAccessibleWidget(gauge, QAccessible::ProgressBar) {}

  void* interface_cast(QAccessible::InterfaceType type) override {
    if (type == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
  }
  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Description) return gauge()->StateText();
    return QAccessibleWidget::text(t);
  }
  QVariant currentValue() const override { return gauge()->progress(); }
  void setCurrentValue(const QVariant&) override {}  // only the transactions move it
  QVariant maximumValue() const override { return Gauge::kMaxProgress; }
  QVariant minimumValue() const override { return 0; }
  QVariant minimumStepSize() const override { return 1; }

 private:
  const Gauge* gauge() const { return static_cast<const Gauge*>(widget()); }
};

QAccessibleInterface* GaugeAccessibleFactory(const QString& class_name, QObject* object) {
  if (class_name == QLatin1String(Gauge::staticMetaObject.className()) && object != nullptr)
    if (auto* gauge = qobject_cast<Gauge*>(object)) return new GaugeAccessible(gauge);
  return nullptr;
}

}  // namespace

Gauge::Gauge(QWidget* parent) : QWidget(parent) {
  static const bool factory_installed = (QAccessible::installFactory(GaugeAccessibleFactory), true);
  Q_UNUSED(factory_installed);
  setAttribute(Qt::WA_OpaquePaintEvent);
  setFocusPolicy(Qt::NoFocus);
}

void Gauge::SetProgress(int progress) {
  progress = std::clamp(progress, 0, kMaxProgress);
  if (progress == progress_) return;
  progress_ = progress;
  ending_text_ = QStaticText();
  repaint();
  NotifyAccessibility(true);
}

void Gauge::SetForeColor(const QColor& color) {
  if (color == fore_) return;
  fore_ = color;
  repaint();
}

void Gauge::ShowEnding(const GaugeEnding& ending) {
  if (ending_ == ending) return;
  ending_ = ending;
  ending_text_ = QStaticText();
  setToolTip(ending.log_line);
  repaint();
  NotifyAccessibility(false);
}

void Gauge::ClearEnding() {
  if (!ending_) return;
  ending_.reset();
  ending_text_ = QStaticText();
  setToolTip(QString());
  repaint();
  NotifyAccessibility(false);
}

QString Gauge::StateText() const {
  QString text = QString::number(progress_) + QLatin1Char('%');
  if (ending_ && !ending_->words.isEmpty()) text += kWordsSeparator + ending_->words;
  return text;
}

void Gauge::NotifyAccessibility(bool value_changed) {
  if (!QAccessible::isActive()) return;
  if (value_changed) {
    QAccessibleValueChangeEvent value(this, progress_);
    QAccessible::updateAccessibility(&value);
  }
  QAccessibleEvent description(this, QAccessible::DescriptionChanged);
  QAccessible::updateAccessibility(&description);
}

void Gauge::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QRect outer = rect();
  p.fillRect(outer, palette().color(QPalette::WindowText));
  const QRect field = outer.adjusted(1, 1, -1, -1);
  p.fillRect(field, palette().color(QPalette::Base));
  QRect filled = field;
  filled.setWidth(field.width() * progress_ / kMaxProgress);
  p.fillRect(filled, fore_);
  if (ending_ && ending_->failed) {
    const int w = kFailureFrameWidth;
    p.fillRect(QRect(field.left(), field.top(), field.width(), w), kFailureFrame);
    p.fillRect(QRect(field.left(), field.bottom() - w + 1, field.width(), w), kFailureFrame);
    p.fillRect(QRect(field.left(), field.top(), w, field.height()), kFailureFrame);
    p.fillRect(QRect(field.right() - w + 1, field.top(), w, field.height()), kFailureFrame);
  }

  // The text, in one colour over the field and another where it crosses the
  // filled part, so it reads on both.
  const QStaticText& text = BarText();
  const QSizeF size = text.size();
  const QPointF at(field.x() + (field.width() - size.width()) / 2, field.y() + (field.height() - size.height()) / 2);
  p.setFont(font());
  p.save();
  p.setClipRect(field.adjusted(filled.width(), 0, 0, 0));
  p.setPen(palette().color(QPalette::Text));
  p.drawStaticText(at, text);
  p.restore();
  if (!filled.isEmpty()) {
    p.setClipRect(filled);
    p.setPen(kTextOnFill);
    p.drawStaticText(at, text);
  }
}

void Gauge::changeEvent(QEvent* event) {
  if (event->type() == QEvent::PaletteChange) update();
  if (event->type() == QEvent::FontChange) {
    percent_texts_.fill(QStaticText());
    ending_text_ = QStaticText();
  }
  QWidget::changeEvent(event);
}

void Gauge::resizeEvent(QResizeEvent* event) {
  ending_text_ = QStaticText();  // the words may fit otherwise now
  QWidget::resizeEvent(event);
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

const QStaticText& Gauge::BarText() {
  if (!ending_ || ending_->words.isEmpty()) return PercentText(progress_);
  if (ending_text_.text().isEmpty()) {
    // Words too long for the bar end in an ellipsis; the tooltip and the
    // screen reader still have them whole.
    const int room = std::max(0, width() - 2 - 2 * (kFailureFrameWidth + kTextMargin));
    ending_text_.setTextFormat(Qt::PlainText);
    ending_text_.setText(QFontMetrics(font()).elidedText(StateText(), Qt::ElideRight, room));
    ending_text_.prepare(QTransform(), font());
  }
  return ending_text_;
}

}  // namespace varnix::qt
