// Memo1, the transfer log: a multi-line text control that stays hidden and
// disabled. Its lines are the log; it starts with one line and lines are
// only ever appended.
//
// A line goes into the control's document a little later, with the others
// that came meanwhile: laying out a text document costs a few hundred
// microseconds a line, which a transfer would otherwise spend between two
// pairs. Lines() always holds every line appended so far.
#pragma once

#include <QPlainTextEdit>
#include <QStringList>

#include "platform/transfer_log.h"

namespace varnix::qt {

class LogMemo : public QPlainTextEdit, public varnix::TransferLog {
  Q_OBJECT
 public:
  // How long an appended line may wait before it is put into the document.
  static constexpr int kBatchMs = 250;

  LogMemo(const QString& first_line, QWidget* parent = nullptr);
  void AppendLine(std::string_view line) override;
  // Every line, the first one included, and those still waiting.
  QStringList Lines() const;
  // Puts the waiting lines into the document now.
  void Flush();

 private:
  QStringList pending_;
};

}  // namespace varnix::qt
