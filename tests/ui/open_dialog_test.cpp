// The open-file dialog as the user meets it: Qt's own file dialog, speaking Chinese like the
// rest of the program whatever the locale, down to the file list's type names and dates.
#include "ui/open_dialog.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemModel>
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLocale>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "test_support.h"
#include "ui/application.h"

namespace quorla {
namespace {

// What the shown dialog said (UTF-8), collected from inside its modal run.
struct Seen {
  std::string acceptText;
  std::string rejectText;
  std::map<std::string, std::string> labels;  // by object name
  std::vector<std::string> toolTips;
  std::vector<std::string> headers;
  std::map<std::string, std::vector<std::string>> rows;  // by file name: the row's cells
};

bool HasLatinLetters(const std::string& text) {
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); });
}

// Waits (bounded) for the file dialog to list `expectedRows` entries, records what it shows and
// cancels it.
void RecordAndCancel(Seen& seen, int expectedRows) {
  QElapsedTimer clock;
  clock.start();
  QFileDialog* dialog = nullptr;
  QTreeView* view = nullptr;
  while (clock.elapsed() < 10000) {
    dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    view = dialog != nullptr ? dialog->findChild<QTreeView*>() : nullptr;
    if (view != nullptr && view->model()->rowCount(view->rootIndex()) >= expectedRows) break;
    QApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  ASSERT_NE(view, nullptr) << "no file dialog listed the folder";
  auto* buttons = dialog->findChild<QDialogButtonBox*>();
  ASSERT_NE(buttons, nullptr);
  for (QAbstractButton* button : buttons->buttons()) {
    const std::string text = button->text().toStdString();
    if (buttons->buttonRole(button) == QDialogButtonBox::AcceptRole) seen.acceptText = text;
    if (buttons->buttonRole(button) == QDialogButtonBox::RejectRole) seen.rejectText = text;
  }
  for (QLabel* label : dialog->findChildren<QLabel*>()) {
    if (label->isVisible()) {
      seen.labels[label->objectName().toStdString()] = label->text().toStdString();
    }
  }
  for (QToolButton* button : dialog->findChildren<QToolButton*>()) {
    if (button->isVisible()) seen.toolTips.push_back(button->toolTip().toStdString());
  }
  const QAbstractItemModel* model = view->model();
  for (int column = 0; column < model->columnCount(view->rootIndex()); ++column) {
    seen.headers.push_back(model->headerData(column, Qt::Horizontal).toString().toStdString());
  }
  for (int row = 0; row < model->rowCount(view->rootIndex()); ++row) {
    std::vector<std::string> cells;
    for (int column = 0; column < model->columnCount(view->rootIndex()); ++column) {
      cells.push_back(model->index(row, column, view->rootIndex()).data().toString().toStdString());
    }
    seen.rows[cells.front()] = cells;
  }
  dialog->reject();
}

TEST(OpenDialog, SpeaksChineseWhateverTheLocale) {
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  TApplication::Initialize();
  QTemporaryDir temp;
  ASSERT_TRUE(temp.isValid());
  ASSERT_TRUE(QDir(temp.path()).mkdir("sub"));
  QFile novel(temp.filePath("novel.txt"));
  ASSERT_TRUE(novel.open(QIODevice::WriteOnly));
  novel.write("text");
  novel.close();

  TOpenDialog openDialog;
  openDialog.Title = QStringLiteral("选择需要分割的文件");
  openDialog.InitialDir = temp.path();
  openDialog.DefaultExt = QStringLiteral("*.txt");
  openDialog.Filter = QStringLiteral("文本文档(*.txt)|*.txt");
  Seen seen;
  QTimer::singleShot(0, [&] { RecordAndCancel(seen, 2); });
  EXPECT_FALSE(openDialog.Execute());

  EXPECT_EQ(seen.acceptText, "打开(&O)");
  EXPECT_EQ(seen.rejectText, "取消");
  EXPECT_EQ(seen.labels["lookInLabel"], "查找范围：");
  EXPECT_EQ(seen.labels["fileNameLabel"], "文件名称(&N)：");
  EXPECT_EQ(seen.labels["fileTypeLabel"], "文件类型：");
  ASSERT_FALSE(seen.toolTips.empty());
  for (const std::string& tip : seen.toolTips) {
    SCOPED_TRACE(tip);
    EXPECT_FALSE(tip.empty());
    EXPECT_FALSE(HasLatinLetters(tip));
  }
  ASSERT_EQ(seen.headers.size(), 4u);
  for (const std::string& header : seen.headers) {
    SCOPED_TRACE(header);
    EXPECT_FALSE(HasLatinLetters(header));
  }

  // Name, size, type, date modified. A text file's type is its MIME description.
  ASSERT_EQ(seen.rows.count("sub"), 1u);
  ASSERT_EQ(seen.rows.count("novel.txt"), 1u);
  EXPECT_EQ(seen.rows["sub"].at(2), "文件夹");
  for (const char* name : {"sub", "novel.txt"}) {
    SCOPED_TRACE(name);
    for (int column : {2, 3}) {
      const std::string& cell = seen.rows[name].at(column);
      EXPECT_FALSE(cell.empty()) << column;
      EXPECT_FALSE(HasLatinLetters(cell)) << cell;
    }
  }
}

// Qt's dialog would keep the folders it visited in the user's configuration folder and offer
// them again in the next run; the program keeps nothing. A run in which the user goes into a
// folder and picks a file leaves nothing under the home or configuration folder.
TEST(OpenDialog, LeavesNoStateBehind) {
  QTemporaryDir home, files;
  ASSERT_TRUE(home.isValid() && files.isValid());
  // Before the first dialog of this process: Qt settles where settings live on first use.
  qputenv("HOME", QFile::encodeName(home.path()));
  qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath("config")));
  ASSERT_TRUE(QDir(files.path()).mkdir("sub"));
  QFile novel(files.filePath("sub/novel.txt"));
  ASSERT_TRUE(novel.open(QIODevice::WriteOnly));
  novel.close();
  test::CurrentFolder keep(std::filesystem::current_path());

  TOpenDialog openDialog;
  openDialog.InitialDir = files.path();
  openDialog.Filter = QStringLiteral("文本文档(*.txt)|*.txt");
  QTimer::singleShot(0, [&] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (dialog == nullptr) return;
    dialog->setDirectory(files.filePath("sub"));
    dialog->selectFile(files.filePath("sub/novel.txt"));
    static_cast<QDialog*>(dialog)->accept();  // QFileDialog::accept, public in QDialog
  });
  ASSERT_TRUE(openDialog.Execute());
  EXPECT_EQ(openDialog.FileName, QFile::encodeName(files.filePath("sub/novel.txt")).toStdString());

  std::vector<std::string> left;
  QDirIterator it(home.path(), QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) left.push_back(it.next().toStdString());
  EXPECT_EQ(left, std::vector<std::string>{});
}

}  // namespace
}  // namespace quorla
