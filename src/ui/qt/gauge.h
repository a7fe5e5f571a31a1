// The progress gauge: a horizontal bar on a white field with a single
// border, range 0 to 100. The part left of the progress is filled in the
// fore colour, and the progress is shown as a whole-number percentage
// centred on the bar. It repaints at once when progress or colour change,
// so that a transaction that is not pumping still shows its progress.
#pragma once

#include <QColor>
#include <QStaticText>
#include <QWidget>
#include <array>

class Gauge : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kMaxProgress = 100;

  explicit Gauge(QWidget* parent = nullptr);

  // Values outside 0 to 100 are clamped.
  void SetProgress(int progress);
  int progress() const { return progress_; }
  void SetForeColor(const QColor& color);
  QColor foreColor() const { return fore_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  // The percentage's text, laid out once per value and font: laying text out
  // is a large part of a repaint's work, and a repaint falls between two
  // pairs of every byte of a transfer.
  const QStaticText& PercentText(int progress);

  int progress_ = 0;
  QColor fore_{0, 0, 128};
  std::array<QStaticText, kMaxProgress + 1> percent_texts_;
};
