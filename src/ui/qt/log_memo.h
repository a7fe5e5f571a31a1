// Memo1, the transfer log: a multi-line text control that stays hidden and
// disabled. Its lines are the log; it starts with one line and lines are
// only ever appended.
#pragma once

#include <QPlainTextEdit>
#include <QStringList>

#include "link/transfer_log.h"

class LogMemo : public QPlainTextEdit, public varnix::TransferLog {
  Q_OBJECT

 public:
  LogMemo(const QString& first_line, QWidget* parent = nullptr);

  void AppendLine(std::string_view line) override;
  // Every line, the first one included.
  QStringList Lines() const;
};
