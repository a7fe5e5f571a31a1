#include "ui/qt/log_memo.h"

LogMemo::LogMemo(const QString& first_line, QWidget* parent) : QPlainTextEdit(parent) {
  setReadOnly(true);
  setUndoRedoEnabled(false);  // an undo stack would only grow with the log
  setMaximumBlockCount(0);    // no limit of its own
  setPlainText(first_line);
}

void LogMemo::AppendLine(std::string_view line) {
  appendPlainText(QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size())));
}

QStringList LogMemo::Lines() const { return toPlainText().split(QLatin1Char('\n')); }
