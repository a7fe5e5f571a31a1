#include "ui/qt/completing_combo.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QWheelEvent>

namespace {

// How many entries the drop-down shows before it scrolls.
constexpr int kDropDownRows = 8;

}  // namespace

CompletingCombo::CompletingCombo(QWidget* parent) : QComboBox(parent) {
  setEditable(true);
  setInsertPolicy(QComboBox::NoInsert);
  setDuplicatesEnabled(true);
  setMaxVisibleItems(kDropDownRows);
  // Qt's own completer completes case-insensitively but keeps the entry's
  // case and pops up lists; the completion here is ours.
  setCompleter(nullptr);
  setFocusPolicy(Qt::StrongFocus);  // the wheel neither takes the focus nor changes an unfocused list
  lineEdit()->installEventFilter(this);
  connect(lineEdit(), &QLineEdit::textEdited, this, &CompletingCombo::OnTextEdited);
  connect(this, &QComboBox::activated, this, [this] { emit changed(); });
}

void CompletingCombo::SelectFromCode(int index) {
  if (index < 0 || index >= count()) index = -1;
  if (index == currentIndex()) return;
  setCurrentIndex(index);
}

int CompletingCombo::FirstStartingWith(const QString& text) const {
  for (int i = 0; i < count(); ++i) {
    if (itemText(i).startsWith(text, Qt::CaseInsensitive)) return i;
  }
  return -1;
}

void CompletingCombo::SelectKeepingText(int index, const QString& text) {
  QLineEdit* edit = lineEdit();
  const int cursor = edit->cursorPosition();
  if (index != currentIndex()) setCurrentIndex(index);  // rewrites the field
  if (edit->text() != text) edit->setText(text);
  edit->setCursorPosition(cursor);
}

void CompletingCombo::OnTextEdited(const QString& text) {
  const bool deleting = deleting_;
  deleting_ = false;
  QLineEdit* edit = lineEdit();
  // An empty field names no entry.
  const int match = text.isEmpty() ? -1 : FirstStartingWith(text);
  const bool at_end = edit->cursorPosition() == text.size();
  if (match < 0 || deleting || !at_end) {
    SelectKeepingText(match, text);
  } else {
    const QString rest = itemText(match).mid(text.size());
    SelectKeepingText(match, text + rest);
    edit->setSelection(text.size(), rest.size());
  }
  emit changed();
}

void CompletingCombo::NoteKey(QKeyEvent* event) {
  deleting_ = event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Delete ||
              event->matches(QKeySequence::Cut) || event->matches(QKeySequence::DeleteStartOfWord) ||
              event->matches(QKeySequence::DeleteEndOfWord) || event->matches(QKeySequence::DeleteEndOfLine) ||
              event->matches(QKeySequence::DeleteCompleteLine);
}

void CompletingCombo::keyPressEvent(QKeyEvent* event) {
  // The combo hands its key presses on to the field directly, past the
  // field's event filters.
  NoteKey(event);
  QComboBox::keyPressEvent(event);
}

void CompletingCombo::wheelEvent(QWheelEvent* event) {
  if (!hasFocus()) {
    event->ignore();
    return;
  }
  QComboBox::wheelEvent(event);
}

bool CompletingCombo::eventFilter(QObject* watched, QEvent* event) {
  if (watched == lineEdit() && event->type() == QEvent::KeyPress) NoteKey(static_cast<QKeyEvent*>(event));
  return QComboBox::eventFilter(watched, event);
}
