#include "ui/qt/log_memo.h"

#include <QTimer>

namespace varnix::qt {

LogMemo::LogMemo(const QString& first_line, QWidget* parent) : QPlainTextEdit(parent) {
  setReadOnly(true);
  setUndoRedoEnabled(false);  // an undo stack would only grow with the log
  setMaximumBlockCount(0);    // no limit of its own
  setPlainText(first_line);
}

void LogMemo::AppendLine(std::string_view line) {
  if (pending_.isEmpty()) QTimer::singleShot(kBatchMs, this, &LogMemo::Flush);
  pending_.append(QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size())));
}

void LogMemo::Flush() {
  if (pending_.isEmpty()) return;
  // One block per line, as appending them one by one would give.
  appendPlainText(pending_.join(QLatin1Char('\n')));
  pending_.clear();
}

QStringList LogMemo::Lines() const { return toPlainText().split(QLatin1Char('\n')) + pending_; }

}  // namespace varnix::qt
