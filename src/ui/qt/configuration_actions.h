// Loading and saving configuration files in the Qt window: the File menu's
// Open, Save and Save As (Ctrl+O, Ctrl+S, Ctrl+Shift+S) with the platform's
// file dialogs, Open and Save in the window's context menu, and a file
// dropped onto the window. Save writes the open file, Save As asks where;
// a configuration that a Write would refuse is saved only when the user says
// so. None of them while a
// transaction runs: a file loaded then would change what it sends or
// compares, and a modal dialog would hold up its waits.
#pragma once

#include <QObject>
#include <QString>
#include <functional>

class QAction;

namespace varnix::qt {
class MainWindow;

class ConfigurationActions : public QObject {
  Q_OBJECT

 public:
  explicit ConfigurationActions(MainWindow& form);

  // Asks for a file to open (save false) or to save to; empty when the user
  // cancels. Tests replace it.
  std::function<QString(bool save)> ask_path;
  // Tells the user something (error true: a refused file, a failed save).
  std::function<void(bool error, const QString& text)> tell;
  // Asks whether to save a configuration that leaves a list without a
  // choice (text says which); true: save it anyway. Tests replace it.
  std::function<bool(const QString& text)> confirm_incomplete;

  // What the menus and a drop do. Each does nothing while a transaction
  // runs. Save and SaveAs: true when the configuration was saved.
  void Open();
  // example: an example setup, which the window keeps as no open file.
  void OpenFile(const QString& path, bool example = false);
  bool Save();
  bool SaveAs();
  bool SaveTo(const QString& path);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void ShowMenu(const QPoint& at);
  void Watch(QObject* widget);

  MainWindow& form_;
  QAction* open_;
  QAction* save_;
};

}  // namespace varnix::qt
