// An editable drop-down list that completes what the user types: while some
// entry begins with the typed text (letter case ignored), the first such
// entry is selected and the field shows the typed text followed by the rest
// of that entry, highlighted so that the next key press replaces it. Once no
// entry matches, the field holds just the typed text and nothing is
// selected. Typing never adds an entry, and the entries are never sorted.
//
// changed() is the list's change event: it comes from the user's own action
// only (a pick from the drop-down, the arrow keys, the wheel over the list
// that has the focus, or typing), never from SelectFromCode. The wheel over
// a list without the focus leaves it alone, so that scrolling across the
// window changes no setting.
#pragma once

#include <QComboBox>

class CompletingCombo : public QComboBox {
  Q_OBJECT

 public:
  explicit CompletingCombo(QWidget* parent = nullptr);

  // Selects an entry as the program does: the field then shows that entry's
  // text; the entry already selected changes nothing; an index out of range
  // leaves no entry selected. Never emits changed().
  void SelectFromCode(int index);

  // The first entry that begins with text, letter case ignored; -1 if none.
  int FirstStartingWith(const QString& text) const;

 signals:
  void changed();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void OnTextEdited(const QString& text);
  // Selects index while the field keeps text.
  void SelectKeepingText(int index, const QString& text);
  void NoteKey(QKeyEvent* event);

  // The edit in progress removes text (Backspace, Delete, cut): completing
  // it again would put back what the user just removed.
  bool deleting_ = false;
};
