// Loading and saving configuration files in the Qt window: Ctrl+O and Ctrl+S
// with the platform's file dialogs, the same two items in the window's
// context menu, and a file dropped onto the window. None of them while a
// transaction runs: a file loaded then would change what it sends or
// compares, and a modal dialog would hold up its waits.
#pragma once

#include <QObject>
#include <QString>
#include <functional>

class QAction;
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

  // What the shortcuts, the menu and a drop do. Each does nothing while a
  // transaction runs.
  void Open();
  void OpenFile(const QString& path);
  void Save();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void ShowMenu(const QPoint& at);
  void Watch(QObject* widget);

  MainWindow& form_;
  QAction* open_;
  QAction* save_;
};
