#include "ui/qt/completing_combo.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QWheelEvent>

namespace varnix::qt {

namespace {

// How many entries the drop-down shows before it scrolls.
constexpr int kDropDownRows = 8;

std::u16string U16(const QString& s) {
  return std::u16string(reinterpret_cast<const char16_t*>(s.utf16()), static_cast<std::size_t>(s.size()));
}
QString FromU16(const std::u16string& s) { return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size())); }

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

void CompletingCombo::ShowEntryText() {
  const int index = currentIndex();
  if (index < 0 || lineEdit()->text() == itemText(index)) return;
  const QSignalBlocker quiet(lineEdit());
  lineEdit()->setText(itemText(index));
}

int CompletingCombo::EntryCount() const { return count(); }

std::u16string CompletingCombo::EntryText(int index) const { return U16(itemText(index)); }

varnix::CompletionField CompletingCombo::Field() const {
  const QLineEdit* edit = lineEdit();
  varnix::CompletionField f;
  f.text = U16(edit->text());
  if (edit->hasSelectedText()) {
    f.highlight_start = static_cast<int>(edit->selectionStart());
    f.highlight_length = static_cast<int>(edit->selectedText().size());
  } else {
    f.highlight_start = static_cast<int>(edit->cursorPosition());
  }
  f.selected = currentIndex();
  return f;
}

void CompletingCombo::Show(const varnix::CompletionField& f) {
  QLineEdit* edit = lineEdit();
  const QString text = FromU16(f.text);
  if (f.selected != currentIndex()) setCurrentIndex(f.selected);  // rewrites the field
  if (edit->text() != text) edit->setText(text);
  if (f.highlight_length > 0) {
    edit->setSelection(f.highlight_start, f.highlight_length);  // the caret at its end
  } else {
    edit->deselect();
    edit->setCursorPosition(f.highlight_start);
  }
}

bool CompletingCombo::HandleEditKey(const QKeyEvent* event) {
  if (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
  const varnix::CompletionField before = Field();
  varnix::CompletionField after;
  if (event->key() == Qt::Key_Backspace) {
    after = varnix::Backspace(before, *this);
  } else if (event->key() == Qt::Key_Delete) {
    if (event->modifiers() & Qt::ShiftModifier) return false;  // a cut on some desktops
    after = varnix::DeleteForward(before, *this);
  } else {
    const QString text = event->text();
    if (text.isEmpty()) return false;
    for (QChar c : text) {
      if (!c.isPrint()) return false;
    }
    after = varnix::TypeText(before, U16(text), *this);
  }
  if (after == before) return true;  // nothing to remove: no change
  Show(after);
  emit changed();
  return true;
}

void CompletingCombo::OnTextEdited(const QString& text) {
  Show(varnix::EditedTo(U16(text), static_cast<int>(lineEdit()->cursorPosition()), *this));
  emit changed();
}

void CompletingCombo::keyPressEvent(QKeyEvent* event) {
  // The combo hands its key presses on to the field directly, past the
  // field's event filters: the edit keys are taken here as well.
  if (HandleEditKey(event)) {
    event->accept();
    return;
  }
  QComboBox::keyPressEvent(event);
}

void CompletingCombo::focusOutEvent(QFocusEvent* event) {
  QComboBox::focusOutEvent(event);
  // A drop-down opened takes the focus for a while: typing has not ended.
  if (event->reason() != Qt::PopupFocusReason) ShowEntryText();
}

void CompletingCombo::wheelEvent(QWheelEvent* event) {
  if (!hasFocus()) {
    event->ignore();
    return;
  }
  QComboBox::wheelEvent(event);
}

bool CompletingCombo::eventFilter(QObject* watched, QEvent* event) {
  if (watched == lineEdit() && event->type() == QEvent::KeyPress && HandleEditKey(static_cast<QKeyEvent*>(event))) {
    return true;
  }
  return QComboBox::eventFilter(watched, event);
}

}  // namespace varnix::qt
