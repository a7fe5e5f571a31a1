// The progress gauge: a horizontal bar on a white field with a single
// border, range 0 to 100. The part left of the progress is filled in the
// fore colour, and the progress is shown as a whole-number percentage
// centred on the bar. It repaints at once when progress or colour change,
// so that a transaction that is not pumping still shows its progress.
#pragma once

#include <QColor>
#include <QWidget>

class Gauge : public QWidget {
  Q_OBJECT

 public:
  explicit Gauge(QWidget* parent = nullptr);

  // Values outside 0 to 100 are clamped.
  void SetProgress(int progress);
  int progress() const { return progress_; }
  void SetForeColor(const QColor& color);
  QColor foreColor() const { return fore_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int progress_ = 0;
  QColor fore_{0, 0, 128};
};
