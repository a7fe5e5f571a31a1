// An editable drop-down list that completes what the user types, by the one
// rule of ui/completion_model.h: typing at the end completes to the first
// entry that begins with the typed text (letter case ignored, the letters
// kept as typed, the rest highlighted); every other edit keeps the text as it
// is and selects the entry it reads, or none; an empty field selects
// nothing. So the field always shows what the selection will send. Typing
// never adds an entry, and the entries are never sorted.
//
// changed() is the list's change event: it comes from the user's own action
// only (a pick from the drop-down, the arrow keys, the wheel over the list
// that has the focus, or an edit of the field), never from SelectFromCode.
// The wheel over a list without the focus leaves it alone, so that scrolling
// across the window changes no setting.
#pragma once

#include <QComboBox>

#include "form/completion_model.h"

namespace varnix::qt {

class CompletingCombo : public QComboBox, private varnix::CompletionEntries {
  Q_OBJECT

 public:
  explicit CompletingCombo(QWidget* parent = nullptr);

  // Selects an entry as the program does: the field then shows that entry's
  // text; the entry already selected changes nothing; an index out of range
  // leaves no entry selected. Never emits changed().
  void SelectFromCode(int index);
  // The field shows the selected entry's own text, in its own letters
  // (typed as "left arrow", it reads "Left Arrow" again): once typing ends
  // (the focus leaves), and when the window says so (after a load or a Read).
  void ShowEntryText();

 signals:
  void changed();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // varnix::CompletionEntries
  int EntryCount() const override;
  std::u16string EntryText(int index) const override;

  // The field as it stands, and a new one put into the widget.
  varnix::CompletionField Field() const;
  void Show(const varnix::CompletionField& field);
  // Runs the keys that edit the field (printable text, Backspace, Delete)
  // through the model; false for every other key, which Qt handles.
  bool HandleEditKey(const QKeyEvent* event);
  // An edit that came another way (paste, cut, undo, input method).
  void OnTextEdited(const QString& text);
};

}  // namespace varnix::qt
