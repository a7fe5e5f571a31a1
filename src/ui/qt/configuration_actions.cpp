#include "ui/qt/configuration_actions.h"

#include <QAction>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QUrl>

#include "form/configuration_load_save.h"
#include "form/form_layout.h"
#include "ui/qt/main_window.h"

namespace varnix::qt {

namespace {

QString Q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

QString FileFilter() {
  return Q(varnix::kConfigurationFileKind) + " (*." + Q(varnix::kConfigurationFileExtension) + ");;All files (*)";
}

// The one local file that a drag carries, or an empty string.
QString DroppedFile(const QMimeData* data) {
  // Two files dragged together count as none: the result is empty, and eventFilter then leaves the
  // event to the widget under the pointer.
  if (data == nullptr || !data->hasUrls() || data->urls().size() != 1) return {};
  const QUrl url = data->urls().front();
  return url.isLocalFile() ? url.toLocalFile() : QString();
}

}  // namespace

ConfigurationActions::ConfigurationActions(MainWindow& form)
    : QObject(&form), form_(form), open_(new QAction(Q(varnix::kOpenConfigurationItem), &form)),
      save_(new QAction(Q(varnix::kSaveConfigurationItem), &form)) {
  ask_path = [this](bool save) {
    const QString title = Q(save ? varnix::kSaveConfigurationItem : varnix::kOpenConfigurationItem).remove("...");
    if (!save) return QFileDialog::getOpenFileName(&form_, title, QString(), FileFilter());
    QFileDialog dialog(&form_, title, QString(), FileFilter());
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(Q(varnix::kConfigurationFileExtension));
    return dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty() ? dialog.selectedFiles().front()
                                                                                   : QString();
  };
  tell = [this](bool error, const QString& text) {
    const QString caption = Q(varnix::MainFormLayout().caption);
    if (error) {
      QMessageBox::warning(&form_, caption, text);
    } else {
      QMessageBox::information(&form_, caption, text);
    }
  };

  confirm_incomplete = [this](const QString& text) {
    return QMessageBox::warning(&form_, Q(varnix::MainFormLayout().caption), text,
                                QMessageBox::Save | QMessageBox::Cancel, QMessageBox::Cancel) == QMessageBox::Save;
  };
  // The shortcuts are the File menu's.
  connect(open_, &QAction::triggered, this, [this] { Open(); });
  // "Save configuration...": asks where, as its dots say.
  connect(save_, &QAction::triggered, this, [this] { SaveAs(); });

  form_.setContextMenuPolicy(Qt::CustomContextMenu);
  connect(&form_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) { ShowMenu(at); });

  // A file dropped anywhere on the window, its lists too: their fields would
  // otherwise take the file's name as typed text.
  form_.setAcceptDrops(true);
  Watch(&form_);
  for (QWidget* child : form_.findChildren<QWidget*>()) Watch(child);
}

void ConfigurationActions::Watch(QObject* widget) { widget->installEventFilter(this); }

void ConfigurationActions::ShowMenu(const QPoint& at) {
  QMenu menu(&form_);
  menu.addAction(open_);
  menu.addAction(save_);
  const bool idle = !form_.handler_running();
  open_->setEnabled(idle);
  save_->setEnabled(idle);
  menu.exec(form_.mapToGlobal(at));
  // A disabled action ignores its shortcut too, so both are enabled again once the menu closes;
  // Open and Save make their own check.
  open_->setEnabled(true);
  save_->setEnabled(true);
}

void ConfigurationActions::Open() {
  if (form_.handler_running()) return;
  const QString path = ask_path(false);
  if (!path.isEmpty()) OpenFile(path);
}

void ConfigurationActions::OpenFile(const QString& path, bool example) {
  if (form_.handler_running()) return;
  const varnix::LoadOutcome loaded = varnix::LoadConfigurationFile(path.toStdString(), form_);
  if (!loaded.ok) {
    tell(true, QString::fromStdString(loaded.error));
    return;
  }
  form_.NoteLoaded(path.toStdString(), example);
  if (!loaded.notes.empty()) {
    QString text;
    for (const std::string& note : loaded.notes) text += QString::fromStdString(note) + "\n";
    tell(false, text.trimmed());
  }
}

bool ConfigurationActions::Save() {
  if (form_.handler_running()) return false;
  const std::string& open = form_.state().file();
  return open.empty() ? SaveAs() : SaveTo(QString::fromStdString(open));
}

bool ConfigurationActions::SaveAs() {
  if (form_.handler_running()) return false;
  const QString path = ask_path(true);
  return !path.isEmpty() && SaveTo(path);
}

bool ConfigurationActions::SaveTo(const QString& path) {
  if (form_.handler_running()) return false;
  const std::string missing = form_.CurrentConfiguration().FirstWithoutChoice();
  if (!missing.empty() &&
      !confirm_incomplete(Q(missing) + " has no choice: a Write refuses this configuration, and so does the command "
                                       "line when given the file. Save it anyway?"))
    return false;
  std::string error;
  if (!varnix::SaveConfigurationFile(path.toStdString(), form_, error)) {
    tell(true, QString::fromStdString(error));
    return false;
  }
  form_.NoteSaved(path.toStdString());
  return true;
}

bool ConfigurationActions::eventFilter(QObject*, QEvent* event) {
  switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
      // QDragEnterEvent derives from QDragMoveEvent, so one cast serves both cases.
      auto* drag = static_cast<QDragMoveEvent*>(event);
      if (DroppedFile(drag->mimeData()).isEmpty()) return false;
      if (form_.handler_running()) {
        drag->ignore();
      } else {
        drag->acceptProposedAction();
      }
      // True also after ignore(): the refused drag must not reach a field that would take it as
      // text.
      return true;
    }
    case QEvent::Drop: {
      auto* drop = static_cast<QDropEvent*>(event);
      const QString path = DroppedFile(drop->mimeData());
      if (path.isEmpty()) return false;
      drop->acceptProposedAction();
      OpenFile(path);
      return true;
    }
    default:
      return false;
  }
}

}  // namespace varnix::qt
