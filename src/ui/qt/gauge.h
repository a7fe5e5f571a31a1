// The progress gauge: a horizontal bar on a white field with a single
// border, range 0 to 100. The part left of the progress is filled in the
// fore colour, and the progress is shown as a whole-number percentage
// centred on the bar. It repaints at once when progress or colour change,
// so that a transaction that is not pumping still shows its progress.
//
// Once its transaction has ended, the gauge also says how, readable without
// telling red from green: the words of the ending beside the percentage
// ("30% – differs at Joy1 pin 3"), a red frame around the field when the
// ending is a failure (seen at 0 % too, where no part is filled), and the
// ending's log line as its tooltip. A screen reader finds it as a progress
// bar whose value is the progress and whose description is that same text.
#pragma once

#include <QColor>
#include <QStaticText>
#include <QString>
#include <QWidget>
#include <array>
#include <optional>

namespace varnix::qt {

// How a transaction ended, as its gauge tells it.
struct GaugeEnding {
  QString words;     // a few words: "done", "not connected", "differs at Joy1 pin 3"
  QString log_line;  // the line that the ending wrote to the transfer log
  bool failed = false;
  friend bool operator==(const GaugeEnding&, const GaugeEnding&) = default;
};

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

  // Shows the ending until ClearEnding (the next transaction's start).
  void ShowEnding(const GaugeEnding& ending);
  void ClearEnding();
  const std::optional<GaugeEnding>& ending() const { return ending_; }

  // What the bar says: "45%" while its transaction runs, the percentage and
  // the ending's words once it has ended.
  QString StateText() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  // The percentage's text, laid out once per value and font: laying text out
  // is a large part of a repaint's work, and a repaint falls between two
  // pairs of every byte of a transfer.
  const QStaticText& PercentText(int progress);
  // The text drawn on the bar: the percentage, or the ending's line.
  const QStaticText& BarText();
  // Tells a screen reader that the value or the description changed.
  void NotifyAccessibility(bool value_changed);

  int progress_ = 0;
  QColor fore_{0, 0, 128};
  std::array<QStaticText, kMaxProgress + 1> percent_texts_;
  std::optional<GaugeEnding> ending_;
  QStaticText ending_text_;  // laid out when first drawn after a change
};

}  // namespace varnix::qt
