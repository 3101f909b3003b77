#include "ui/open_dialog.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QIdentityProxyModel>
#include <QLocale>
#include <QSettings>
#include <QStringList>

namespace quorla {

namespace {

// "Text (*.txt)|*.txt|All|*.*" in Qt's form: "Text (*.txt) (*.txt)", "All (*.*)". The
// description is shown as it stands (HideNameFilterDetails hides the appended patterns).
QStringList QtNameFilters(const QString& filter) {
  QStringList result;
  const QStringList parts = filter.split(QLatin1Char('|'));
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    QString patterns = parts.at(i + 1);
    patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
    result << parts.at(i) + QStringLiteral(" (") + patterns + QLatin1Char(')');
  }
  return result;
}

// Qt appends its default suffix after a dot of its own; callers give a pattern ("*.txt").
QString QtDefaultSuffix(QString defaultExt) {
  if (defaultExt.startsWith(QLatin1Char('*'))) defaultExt.remove(0, 1);
  if (defaultExt.startsWith(QLatin1Char('.'))) defaultExt.remove(0, 1);
  return defaultExt;
}

// The file list's modification dates in the program's locale (Chinese, see TApplication). Qt
// writes them in the system's locale, which is often English ("16 Dec 2026") while every other
// text of the dialog is Chinese.
class ChineseDates : public QIdentityProxyModel {
 public:
  using QIdentityProxyModel::QIdentityProxyModel;

  QVariant data(const QModelIndex& index, int role) const override {
    constexpr int kModifiedColumn = 3;
    if (role == Qt::DisplayRole && index.column() == kModifiedColumn) {
      if (auto* files = qobject_cast<const QFileSystemModel*>(sourceModel())) {
        return QLocale().toString(files->lastModified(mapToSource(index)), QLocale::ShortFormat);
      }
    }
    return QIdentityProxyModel::data(index, role);
  }
};

// Qt's file dialog reads its state (recent folders, sidebar places, view, column widths) from
// the user's "QtProject" settings when it is made and writes it back when it goes. The program
// keeps nothing between runs, so the user scope of settings files is pointed at a path under
// /dev/null, where no folder or file can ever be made: every dialog starts from Qt's defaults
// and what it would save is dropped. Nothing else in the program uses settings.
void KeepNoDialogState() {
  static const bool pointed = [] {
    for (QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat}) {
      QSettings::setPath(format, QSettings::UserScope, QStringLiteral("/dev/null/quorlatxt"));
    }
    return true;
  }();
  (void)pointed;
}

}  // namespace

bool TOpenDialog::Execute() {
  KeepNoDialogState();
  QFileDialog dialog(QApplication::activeWindow(), Title);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  // A typed name is taken even when the file (or its folder) does not exist: opening it
  // then fails with the open message.
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setOption(QFileDialog::HideNameFilterDetails, true);
  if (!InitialDir.isEmpty()) dialog.setDirectory(InitialDir);
  const QStringList nameFilters = QtNameFilters(Filter);
  if (!nameFilters.isEmpty()) {
    dialog.setNameFilters(nameFilters);
    dialog.selectNameFilter(nameFilters.first());
  }
  dialog.setDefaultSuffix(QtDefaultSuffix(DefaultExt));
  dialog.setProxyModel(new ChineseDates(&dialog));
  dialog.setWindowModality(Qt::ApplicationModal);

  if (dialog.exec() != QDialog::Accepted) return false;
  const QStringList chosen = dialog.selectedFiles();
  if (chosen.isEmpty()) return false;

  const QFileInfo file(chosen.first());
  FileName = QFile::encodeName(file.absoluteFilePath()).toStdString();
  // Where the folder cannot be entered, the current folder stays and the open reports.
  QDir::setCurrent(file.absolutePath());
  return true;
}

}  // namespace quorla
