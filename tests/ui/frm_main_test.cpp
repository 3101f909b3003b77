// The main window: its layout, and the open / preview / split flows driven through the real
// buttons, the real file dialog and the real message boxes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QIcon>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/file_stream.h"
#include "test_support.h"
#include "tests/ui/modal_driver.h"
#include "tests/ui/stub_opener.h"
#include "ui/UFrmMain.h"
#include "ui/UFrmOption.h"
#include "ui/application.h"

namespace quorla {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using uitest::ModalDriver;
using uitest::ShownBox;
using uitest::ShownFileDialog;

// GBK bytes: "第" B5DA, "章" D5C2, "前言" C7B0 D1D4.
std::string Heading(int number, const std::string& title) {
  // A hex escape takes every hex digit that follows it, so the space after \xC2 also ends the
  // escape, and the number is joined on as a separate string. Heading(2, "Two") gives the GBK
  // bytes of "第2章 Two".
  return "\xB5\xDA" + std::to_string(number) + "\xD5\xC2 " + title;
}

// A novel with a preface line and one short chapter per title.
std::string Novel(const std::vector<std::string>& titles) {
  // The text before the first heading becomes a piece of its own when the novel is split, so a
  // novel of n titles is cut into n + 1 pieces. The file counts in the tests below rest on this.
  std::string text = "\xC7\xB0\xD1\xD4 preface\r\n";
  for (std::size_t i = 0; i < titles.size(); ++i) {
    text += Heading(static_cast<int>(i + 1), titles[i]) + "\r\nbody of chapter\r\n";
  }
  return text;
}

void WriteFile(const QString& path, const std::string& bytes) {
  // The call is qualified because inside this function the plain name finds this overload, which
  // hides the one in quorla::test. encodeName turns the path into the bytes the file system uses.
  quorla::test::WriteFile(QFile::encodeName(path).toStdString(), bytes);
}

QStringList FilesIn(const QString& folder) {
  // Sorting by name gives the fixed order that ElementsAre needs, and subfolders are left out.
  // Pieces start with a digit, so they come before "novel.txt" and "utf8.txt".
  return QDir(folder).entryList(QDir::Files, QDir::Name);
}

// Copies the texts of both columns, so a result taken before a click can still be compared after
// the list has been refilled.
std::vector<std::pair<QString, QString>> Rows(const QTreeWidget* list) {
  std::vector<std::pair<QString, QString>> rows;
  for (int i = 0; i < list->topLevelItemCount(); ++i) {
    rows.emplace_back(list->topLevelItem(i)->text(0), list->topLevelItem(i)->text(1));
  }
  return rows;
}

std::pair<QString, QString> Row(const char* number, const char* headingUtf8) {
  return {QString::fromLatin1(number), QString::fromUtf8(headingUtf8)};
}

// Each test gets its own temporary folders, window and driver. The current directory, the override
// cursor and SourceFileName belong to the whole process, so SetUp and TearDown must put them in
// order by hand.
class FrmMainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(temp.isValid());
    // Must be read before the current directory is changed below, since TearDown returns to it.
    startedIn = QDir::currentPath();
    for (const char* folder : {"start", "a", "b"}) ASSERT_TRUE(QDir(temp.path()).mkdir(folder));
    startFolder = temp.filePath("start");
    folderA = temp.filePath("a");
    folderB = temp.filePath("b");
    novelA = folderA + "/novel.txt";
    novelB = folderB + "/other.txt";
    // Three chapters and a preface make four pieces, so folder a holds five files after a split.
    // The novel in folder b has two chapters and ends up with four files.
    WriteFile(novelA, Novel({"One", "Two", "Three"}));
    WriteFile(novelB, Novel({"Alpha", "Beta"}));
    // Starting in a folder that holds neither novel lets the tests tell whether the current
    // directory followed a choice, and whether something was written to the starting place by
    // mistake.
    ASSERT_TRUE(QDir::setCurrent(startFolder));
    // This variable outlives the window, so a name chosen in the previous test would otherwise
    // still be there for tests that expect no choice yet.
    SourceFileName.clear();
    form = std::make_unique<TFrmMain>();
  }
  void TearDown() override {
    form.reset();
    TScreenCursor::Default();
    // A chosen file moves the current directory into the temporary tree. It has to be left before
    // the temp member is destroyed and removes that tree, and before the next test records where
    // it started.
    QDir::setCurrent(startedIn);
  }

  // Gives a path in the byte form that SourceFileName holds, so the two compare directly.
  static std::string Native(const QString& path) { return QFile::encodeName(path).toStdString(); }

  QTemporaryDir temp;
  QString startedIn, startFolder, folderA, folderB, novelA, novelB;
  // Answers the modal windows that a click opens and records them. Each file dialog takes the next
  // entry of fileAnswers, where nullopt cancels it, and the records are read after click() has
  // returned.
  ModalDriver driver;
  std::unique_ptr<TFrmMain> form;
};

TEST_F(FrmMainTest, LayoutMatchesTheDesign) {
  EXPECT_EQ(form->windowTitle(), QString::fromUtf8("QuorlaTxt小说章节分割器 v1.0"));
  EXPECT_EQ(form->size(), QSize(600, 397));
  // Equal minimum and maximum sizes leave the user no size to drag to.
  EXPECT_EQ(form->minimumSize(), form->maximumSize()) << "not resizable";
  EXPECT_EQ(form->pos(), QPoint(334, 111));
  EXPECT_TRUE(form->windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(form->windowFlags() & Qt::WindowMaximizeButtonHint);

  // Controls whose size is laid out, and images sized to their pictures.
  struct Fixed {
    const char* name;
    const char* parent;
    QRect geometry;
    // Read only for push buttons, so the other rows leave it null.
    const char* caption;
  } const fixed[] = {
      {"Panel2", "FrmMain", {0, 0, 600, 348}, nullptr},
      {"Panel1", "Panel2", {1, 1, 598, 73}, nullptr},
      {"Image1", "Panel1", {430, 1, 150, 70}, nullptr},
      {"LvChapers", "Panel2", {28, 112, 450, 217}, nullptr},
      {"BtnAddFile", "Panel2", {496, 110, 75, 25}, "打开文件"},
      {"BtnCut", "Panel2", {496, 145, 75, 25}, "开始分割"},
      {"BtnManual", "Panel2", {496, 190, 75, 25}, "使用说明"},
      {"BtnSetup", "Panel2", {496, 225, 75, 25}, "软件设置"},
      {"ImgQQ", "FrmMain", {26, 355, 32, 32}, nullptr},
      {"ImgHome", "FrmMain", {154, 356, 32, 32}, nullptr},
  };
  for (const Fixed& c : fixed) {
    SCOPED_TRACE(c.name);
    // findChild searches the whole tree below the window, so it would also find a control placed
    // in the wrong panel. The parent is therefore checked separately.
    auto* widget = form->findChild<QWidget*>(c.name);
    ASSERT_NE(widget, nullptr);
    EXPECT_EQ(widget->parentWidget()->objectName(), c.parent);
    // Geometry is relative to the parent: Panel1 at x 1 and 598 wide leaves one pixel free on each
    // side of the 600 wide Panel2.
    EXPECT_EQ(widget->geometry(), c.geometry);
    if (auto* button = qobject_cast<QPushButton*>(widget)) {
      EXPECT_EQ(button->text(), QString::fromUtf8(c.caption));
      EXPECT_FALSE(button->isDefault());
      EXPECT_FALSE(button->autoDefault());
    }
    if (auto* image = qobject_cast<QLabel*>(widget)) {
      // A picture that cannot be loaded gives a null pixmap and no error, so only this check would
      // notice it.
      EXPECT_FALSE(image->pixmap().isNull()) << "picture embedded";
    }
  }

  // Static texts size themselves to their text; the fixed ones stay within their laid-out
  // width, whatever font the system substitutes.
  struct Text {
    const char* name;
    const char* parent;
    QPoint place;
    int laidOutWidth;  // 0: follows its value
    QString caption;
  } const texts[] = {
      {"StaticText1", "Panel1", {28, 17}, 406, QString::fromUtf8("欢迎使用QuorlaTXT分割器")},
      {"StaticText3", "Panel2", {28, 88}, 0, QString::fromUtf8(" 章节预览:")},
      {"StaticText2",
       "FrmMain",
       {352, 372},
       232,
       QString::fromUtf8("如果感觉好用，请推荐给您身边的朋友们！")},
      {"TxtQQ", "FrmMain", {60, 371}, 0, ContactNumberText()},
      {"TxtHome", "FrmMain", {190, 370}, 0, HomePageText()},
  };
  for (const Text& c : texts) {
    SCOPED_TRACE(c.name);
    auto* label = form->findChild<QLabel*>(c.name);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->parentWidget()->objectName(), c.parent);
    EXPECT_EQ(label->geometry().topLeft(), c.place);
    EXPECT_EQ(label->text(), c.caption);
    EXPECT_FALSE(label->text().isEmpty());
    if (c.laidOutWidth > 0) {
      // Only an upper bound is tested, because the exact width depends on the font in use.
      EXPECT_LE(label->width(), c.laidOutWidth);
    }
    EXPECT_EQ(label->focusPolicy(), Qt::NoFocus);
  }

  // The list's label keeps its 10 points whatever font is substituted: it may grow wider than
  // laid out, but stays clear of the list below it and of the buttons to the right.
  EXPECT_EQ(form->StaticText3->font().pointSizeF(), 10.0);
  EXPECT_LE(form->StaticText3->geometry().bottom(), form->LvChapers->geometry().top());
  // Both controls lie in Panel2, so their coordinates compare directly. right() is left + width -
  // 1, so a label starting at x 28 may be up to 468 pixels wide before it reaches the button at
  // 496.
  EXPECT_LT(form->StaticText3->geometry().right(), form->BtnAddFile->geometry().left());

  for (const char* name : {"ImgQQ", "TxtQQ", "ImgHome", "TxtHome"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(form->findChild<QWidget*>(name)->cursor().shape(), Qt::PointingHandCursor);
  }
}

TEST_F(FrmMainTest, PreviewListIsAnUnsortedTwoColumnReport) {
  QTreeWidget* list = form->LvChapers;
  EXPECT_EQ(list->headerItem()->text(0), QString::fromUtf8("序号"));
  EXPECT_EQ(list->headerItem()->text(1), QString::fromUtf8("章节名称"));
  EXPECT_EQ(list->columnWidth(0), 50);
  // The two columns take 410 of the list's 450 pixels.
  EXPECT_EQ(list->columnWidth(1), 360);
  EXPECT_FALSE(list->header()->isHidden());
  EXPECT_FALSE(list->header()->sectionsClickable());
  EXPECT_FALSE(list->isSortingEnabled());
  EXPECT_EQ(list->selectionMode(), QAbstractItemView::SingleSelection);
  EXPECT_EQ(list->selectionBehavior(), QAbstractItemView::SelectRows);
  EXPECT_EQ(list->editTriggers(), QAbstractItemView::NoEditTriggers);
  EXPECT_EQ(list->topLevelItemCount(), 0);
  EXPECT_TRUE(SourceFileName.empty());
}

TEST_F(FrmMainTest, FocusStartsOnOpenAndTabCyclesButtonsAndList) {
  form->show();
  // Keyboard focus belongs to the active window, so the window is shown and activated before focus
  // is examined.
  QApplication::setActiveWindow(form.get());
  EXPECT_EQ(form->focusWidget(), form->BtnAddFile);

  // The order Tab walks: the focus chain, keeping what takes focus by Tab.
  QStringList order;
  QWidget* widget = form->BtnAddFile;
  do {
    // The focus chain also holds panels, labels and inner widgets of the list. The filter keeps
    // what Tab would really stop at: it accepts Tab focus, is visible within the window, is
    // enabled and is not the window itself.
    if ((widget->focusPolicy() & Qt::TabFocus) && widget->isVisibleTo(form.get()) &&
        widget->isEnabled() && widget != form.get()) {
      order << widget->objectName();
    }
    widget = widget->nextInFocusChain();
  } while (widget != form->BtnAddFile && order.size() < 20);
  EXPECT_THAT(order, ElementsAre("BtnAddFile", "BtnCut", "LvChapers", "BtnManual", "BtnSetup"));
}

TEST_F(FrmMainTest, ChoosingFilesListsTheirHeadingsNumberedFromOne) {
  // Two answers for two clicks: the first dialog confirms novelA, the second novelB.
  driver.fileAnswers = {novelA, novelB};
  form->BtnAddFile->click();

  ASSERT_EQ(driver.fileDialogs.size(), 1u);
  const ShownFileDialog& dialog = driver.fileDialogs.front();
  EXPECT_EQ(dialog.title, QString::fromUtf8("选择需要分割的文件"));
  EXPECT_THAT(dialog.selectedNameFilter.toStdString(), StartsWith("文本文档(*.txt)"));
  EXPECT_EQ(dialog.nameFilters.size(), 1);
  EXPECT_EQ(dialog.defaultSuffix, "txt");
  // The initial folder "," names no folder; the dialog then opens in the current one.
  EXPECT_EQ(dialog.directory, startFolder);
  EXPECT_EQ(dialog.acceptMode, QFileDialog::AcceptOpen);
  EXPECT_EQ(dialog.modality, Qt::ApplicationModal);
  EXPECT_FALSE(dialog.hourGlass);

  EXPECT_EQ(SourceFileName, Native(novelA));
  // The current directory follows the chosen file, which is also where a later split puts its
  // pieces.
  EXPECT_EQ(QDir::currentPath(), folderA);
  EXPECT_THAT(Rows(form->LvChapers),
              ElementsAre(Row("1", "第1章 One"), Row("2", "第2章 Two"), Row("3", "第3章 Three")));

  // A second choice replaces the rows and numbers from 1 again.
  form->BtnAddFile->click();
  EXPECT_EQ(SourceFileName, Native(novelB));
  EXPECT_EQ(QDir::currentPath(), folderB);
  EXPECT_THAT(Rows(form->LvChapers), ElementsAre(Row("1", "第1章 Alpha"), Row("2", "第2章 Beta")));

  EXPECT_THAT(driver.boxes, IsEmpty());
  EXPECT_EQ(driver.unexpectedFileDialogs, 0);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  EXPECT_THAT(FilesIn(startFolder), IsEmpty());
}

// A UTF-8 novel, as most text files on Linux are: listed and cut like its GBK form, its
// pieces the UTF-8 bytes of the file.
TEST_F(FrmMainTest, AUtf8NovelIsListedAndCutLikeItsGbkForm) {
  // The second heading is indented by two full-width spaces and the text has no final line break.
  // Both details show up in the expected pieces below.
  const std::string novel = "前言 preface\n第1章 开始\n正文\n　　第2章 重逢 😀\n正文";
  WriteFile(folderA + "/utf8.txt", novel);
  driver.fileAnswers = {folderA + "/utf8.txt"};
  form->BtnAddFile->click();
  EXPECT_THAT(Rows(form->LvChapers), ElementsAre(Row("1", "第1章 开始"), Row("2", "第2章 重逢 😀")));

  form->BtnCut->click();
  ASSERT_EQ(driver.boxes.size(), 1u);
  EXPECT_EQ(driver.boxes.front().text, QString::fromUtf8("恭喜，文件分割完成！"));
  EXPECT_THAT(FilesIn(folderA),
              ElementsAre(QString::fromUtf8("0前言.txt"), QString::fromUtf8("1第1章 开始.txt"),
                          QString::fromUtf8("2第2章 重逢 😀.txt"), "novel.txt", "utf8.txt"));
  // A piece starts at the heading's first character, not at the start of its line, so the
  // indentation before chapter 2 ends the piece of chapter 1. Joined together, the pieces lose no
  // byte.
  EXPECT_EQ(test::ReadFile(Native(folderA + QString::fromUtf8("/1第1章 开始.txt"))),
            "第1章 开始\n正文\n　　");
  // The last piece runs to the end of the file, and no line break is added to it.
  EXPECT_EQ(test::ReadFile(Native(folderA + QString::fromUtf8("/2第2章 重逢 😀.txt"))),
            "第2章 重逢 😀\n正文");
}

// On a screen scaled by 2 each picture of the window shows its own twice-as-large drawing,
// not the 1x picture enlarged, at its laid-out size; the program icon has that size too.
// tests/ui/CMakeLists.txt runs this test once more at QT_SCALE_FACTOR=2.
TEST_F(FrmMainTest, PicturesAreSharpOnAScreenScaledByTwo) {
  // Qt reads the scale factor when the application object starts, so a test cannot switch it on
  // for itself. An ordinary run skips here.
  if (qEnvironmentVariable("QT_SCALE_FACTOR") != "2") GTEST_SKIP() << "runs at QT_SCALE_FACTOR=2";
  ASSERT_EQ(qApp->devicePixelRatio(), 2.0);
  TApplication::Initialize();
  struct Picture {
    QLabel* label;
    const char* resource;
    QSize size;
  } const pictures[] = {{form->Image1, ":/logo.jpg", {150, 70}},
                        {form->ImgQQ, ":/contact.png", {32, 32}},
                        {form->ImgHome, ":/home.png", {32, 32}}};
  for (const Picture& p : pictures) {
    SCOPED_TRACE(p.resource);
    EXPECT_EQ(p.label->size(), p.size);
    const QPixmap shown = p.label->pixmap();
    EXPECT_EQ(shown.devicePixelRatio(), 2.0);
    // Label sizes are in device-independent pixels and pixmap sizes in real ones: the 150 by 70
    // logo must be backed by 300 by 140 pixels.
    EXPECT_EQ(shown.size(), p.size * 2);
    // Builds what the test rules out, the 1x picture blown up to the same size. Both images are
    // brought to one format because images of different formats compare unequal, which would let
    // the check below pass for the wrong reason.
    const QImage enlarged = QImage(QString::fromLatin1(p.resource))
                                .scaled(p.size * 2)
                                .convertToFormat(QImage::Format_ARGB32);
    EXPECT_NE(shown.toImage().convertToFormat(QImage::Format_ARGB32), enlarged);
  }
  EXPECT_THAT(QApplication::windowIcon().availableSizes(), ::testing::Contains(QSize(64, 64)));
}

TEST_F(FrmMainTest, FileWithoutHeadingsGivesAnEmptyListAndNoMessage) {
  const QString plain = folderA + "/plain.txt";
  // The second line has the first character of a heading but no number and no "章", so that
  // character alone must not count as one.
  WriteFile(plain, "no chapters here\r\n\xB5\xDA without the rest\r\n");
  // The novel is chosen first so that there are rows to clear; an empty list after the second
  // choice then proves that they went.
  driver.fileAnswers = {novelA, plain};
  form->BtnAddFile->click();
  form->BtnAddFile->click();
  EXPECT_EQ(SourceFileName, Native(plain));
  EXPECT_EQ(form->LvChapers->topLevelItemCount(), 0);
  EXPECT_THAT(driver.boxes, IsEmpty());
}

TEST_F(FrmMainTest, CancelKeepsTheEarlierChoiceAndTheSplitUsesIt) {
  driver.fileAnswers = {novelA, std::nullopt};
  form->BtnAddFile->click();
  // Taken as a copy, so the comparison after the cancelled dialog is with the old contents and not
  // with the live list.
  const auto rowsBefore = Rows(form->LvChapers);
  form->BtnAddFile->click();  // cancelled

  EXPECT_EQ(driver.fileDialogs.size(), 2u);
  EXPECT_EQ(SourceFileName, Native(novelA));
  EXPECT_EQ(Rows(form->LvChapers), rowsBefore);
  EXPECT_EQ(QDir::currentPath(), folderA);

  form->BtnCut->click();
  ASSERT_EQ(driver.boxes.size(), 1u);
  const ShownBox& done = driver.boxes.front();
  EXPECT_EQ(done.text, QString::fromUtf8("恭喜，文件分割完成！"));
  EXPECT_EQ(done.caption, QString::fromUtf8("提示"));
  EXPECT_EQ(done.icon, QMessageBox::Information);
  EXPECT_EQ(done.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
  EXPECT_TRUE(done.hourGlass) << "the hourglass stays while the completion box is open";
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);

  // The pieces go into the chosen file's folder, not where the program started.
  EXPECT_THAT(FilesIn(folderA),
              ElementsAre(QString::fromUtf8("0前言.txt"), QString::fromUtf8("1第1章 One.txt"),
                          QString::fromUtf8("2第2章 Two.txt"),
                          QString::fromUtf8("3第3章 Three.txt"), "novel.txt"));
  EXPECT_THAT(FilesIn(startFolder), IsEmpty());
}

TEST_F(FrmMainTest, SplitBeforeChoosingShowsTheOpenMessageAndWritesNothing) {
  form->BtnCut->click();
  ASSERT_EQ(driver.boxes.size(), 1u);
  const ShownBox& failure = driver.boxes.front();
  // With no file chosen the name is empty, and the message still shows it between its quotes.
  EXPECT_EQ(failure.text, "Cannot open file \"\". No such file or directory.");
  EXPECT_EQ(failure.caption, TApplication::Title());
  EXPECT_EQ(failure.icon, QMessageBox::Critical);
  EXPECT_EQ(failure.modality, Qt::ApplicationModal);
  EXPECT_FALSE(failure.hourGlass) << "the hourglass is down before the failure is shown";
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  EXPECT_THAT(FilesIn(startFolder), IsEmpty());
  EXPECT_TRUE(SourceFileName.empty());

  // The window stays usable: a choice and a split work afterwards.
  driver.fileAnswers = {novelB};
  form->BtnAddFile->click();
  form->BtnCut->click();
  ASSERT_EQ(driver.boxes.size(), 2u);
  EXPECT_EQ(driver.boxes.back().icon, QMessageBox::Information);
  // The novel itself, its preface piece and two chapters.
  EXPECT_EQ(FilesIn(folderB).size(), 4);
}

TEST_F(FrmMainTest, TypedMissingFileIsKeptAndBothPreviewAndSplitFailToOpenIt) {
  const QString missing = folderA + "/missing.txt";
  // The dialog is confirmed with a name that does not exist. The preview takes the name over
  // before it fails to open it, so the split that follows fails on this file and does not fall
  // back to novelB.
  driver.fileAnswers = {novelB, missing};
  form->BtnAddFile->click();
  form->BtnAddFile->click();

  EXPECT_EQ(SourceFileName, Native(missing));
  EXPECT_EQ(form->LvChapers->topLevelItemCount(), 0) << "the earlier rows are gone";
  EXPECT_EQ(QDir::currentPath(), folderA);
  form->BtnCut->click();

  const QString message = "Cannot open file \"" + missing + "\". No such file or directory.";
  // One box from the preview and one from the split, with the same wording.
  ASSERT_EQ(driver.boxes.size(), 2u);
  for (const ShownBox& failure : driver.boxes) {
    EXPECT_EQ(failure.text, message);
    EXPECT_EQ(failure.caption, TApplication::Title());
    EXPECT_EQ(failure.icon, QMessageBox::Critical);
    EXPECT_FALSE(failure.hourGlass);
  }
  EXPECT_THAT(FilesIn(folderA), ElementsAre("novel.txt"));
}

TEST_F(FrmMainTest, TypedNameWithoutExtensionGetsTxt) {
  // The dialog's default suffix turns "novel" into "novel.txt", which exists and has three
  // chapters.
  driver.fileAnswers = {folderA + "/novel"};
  form->BtnAddFile->click();
  EXPECT_EQ(SourceFileName, Native(novelA));
  EXPECT_EQ(form->LvChapers->topLevelItemCount(), 3);
}

// A click taken in the scan's pass over waiting events runs nested; the scan still holds
// its file with sharing denied, so a split started there fails at its open.
TEST_F(FrmMainTest, SplitClickedDuringTheScanFailsAtItsOpenAndTheScanGoesOn) {
  driver.fileAnswers = {novelA};
  driver.afterFileConfirmed = [this] {
    // The click must be queued: a direct call would run at once, before the scan has opened the
    // file. As a posted event it waits until the scan handles events, when the file is already
    // held.
    QMetaObject::invokeMethod(form->BtnCut, &QPushButton::click, Qt::QueuedConnection);
  };
  form->BtnAddFile->click();

  ASSERT_EQ(driver.boxes.size(), 1u);
  // Only the part up to the file name is compared, leaving the reason that follows it open.
  EXPECT_THAT(driver.boxes.front().text.toStdString(),
              StartsWith("Cannot open file \"" + Native(novelA) + "\"."));
  EXPECT_EQ(driver.boxes.front().icon, QMessageBox::Critical);
  // All three rows are there, so the nested failure did not cut the outer scan short.
  EXPECT_EQ(form->LvChapers->topLevelItemCount(), 3);
  EXPECT_THAT(FilesIn(folderA), ElementsAre("novel.txt"));
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// A file chosen in the split's pass over waiting events is the one split.
TEST_F(FrmMainTest, FileChosenDuringTheSplitsPassIsTheOneSplit) {
  driver.fileAnswers = {novelB};
  // Posted before the split is clicked, so it is delivered when the split handles events. No file
  // is chosen at the moment of the click, so the split can only succeed by reading the name after
  // that pass.
  QMetaObject::invokeMethod(form->BtnAddFile, &QPushButton::click, Qt::QueuedConnection);
  form->BtnCut->click();

  ASSERT_EQ(driver.boxes.size(), 1u);
  EXPECT_EQ(driver.boxes.front().icon, QMessageBox::Information);
  EXPECT_EQ(FilesIn(folderB).size(), 4);
  EXPECT_EQ(form->LvChapers->topLevelItemCount(), 2);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// A close taken in the split's pass lets the split finish, completion box included; the
// loop then ends.
TEST_F(FrmMainTest, CloseDuringTheSplitLetsItFinishThenTheProgramEnds) {
  driver.fileAnswers = {novelA};
  form->BtnAddFile->click();

  bool gaveUp = false;
  QTimer safety;
  // If the loop does not end by itself, this timer leaves it after 20 seconds with code 1, turning
  // a hang into a failed test.
  safety.setSingleShot(true);
  QObject::connect(&safety, &QTimer::timeout, [&] {
    gaveUp = true;
    QCoreApplication::exit(1);
  });
  safety.start(20000);
  // A zero timer fires once the loop inside Run is going. The close is queued first and the split
  // is clicked next, so the close arrives while the split is at work.
  QTimer::singleShot(0, [&] {
    QMetaObject::invokeMethod(form.get(), &QWidget::close, Qt::QueuedConnection);
    form->BtnCut->click();
  });
  const int result = TApplication::Run(*form);

  EXPECT_FALSE(gaveUp);
  EXPECT_EQ(result, 0);
  EXPECT_FALSE(form->isVisible());
  ASSERT_EQ(driver.boxes.size(), 1u);
  EXPECT_EQ(driver.boxes.front().text, QString::fromUtf8("恭喜，文件分割完成！"));
  // The novel and its four pieces: nothing was lost to the close.
  EXPECT_EQ(FilesIn(folderA).size(), 5);
}

TEST_F(FrmMainTest, CloseWhileIdleEndsTheProgramAtOnce) {
  QTimer::singleShot(0, [this] { form->close(); });
  QTimer safety;
  safety.setSingleShot(true);
  // Exit code 1 marks the timeout, so the expected 0 can only come from the close.
  QObject::connect(&safety, &QTimer::timeout, [] { QCoreApplication::exit(1); });
  safety.start(20000);
  EXPECT_EQ(TApplication::Run(*form), 0);
  EXPECT_THAT(driver.boxes, IsEmpty());
}

TEST_F(FrmMainTest, SetupShowsAModalOptionsDialogOverTheWindowAndDropsIt) {
  form->BtnSetup->click();
  ASSERT_EQ(driver.dialogs.size(), 1u);
  EXPECT_EQ(driver.dialogs.front().className, "quorla::TFrmOption");
  EXPECT_EQ(driver.dialogs.front().parent, form.get());
  EXPECT_TRUE(driver.dialogs.front().modal);
  // The recorded pointer turns null when the dialog is destroyed, so this tells a released dialog
  // from one that is merely hidden.
  EXPECT_TRUE(driver.dialogs.front().dialog.isNull()) << "released after it closed";
  EXPECT_THAT(driver.boxes, IsEmpty());
}

// Each click hands this build's manual address to the desktop's opener, byte for byte.
TEST_F(FrmMainTest, ManualHandsTheManualAddressToTheOpenerUnchanged) {
  uitest::StubOpener opener(uitest::kRecordArgs);
  for (int click = 1; click <= 2; ++click) {
    SCOPED_TRACE(click);
    // Removes the marker of the previous run, which would otherwise satisfy the wait in the second
    // round before the opener has run again.
    std::filesystem::remove(opener.dir() / "record.done");
    form->BtnManual->click();
    const std::optional<std::string> record = opener.WaitForRecord();
    ASSERT_TRUE(record.has_value()) << "the opener was not started";
    std::string count;
    // The whole address must arrive as one single argument, not split or altered.
    EXPECT_THAT(uitest::ParseArgs(*record, &count), ElementsAre(ManualPageAddress));
    EXPECT_EQ(count, "1");
  }
  // The comparison above would also hold if the address were empty on both sides.
  EXPECT_FALSE(ManualPageAddress.empty());
  EXPECT_THAT(driver.boxes, IsEmpty());
}

// Enter on a focused button presses it, as Space does: each of the four buttons then does what
// its click does. Enter elsewhere (in the list) presses nothing.
TEST_F(FrmMainTest, EnterAndSpacePressTheFocusedButton) {
  uitest::StubOpener opener(uitest::kRecordArgs);
  form->show();
  QApplication::setActiveWindow(form.get());
  struct Key {
    const char* name;
    int key;
    // The keypad's Enter is a key code of its own and comes with the keypad modifier, so it is
    // tested apart from the main one.
    Qt::KeyboardModifiers modifiers;
  } const keys[] = {
      {"Enter", Qt::Key_Return, Qt::NoModifier},
      {"keypad Enter", Qt::Key_Enter, Qt::KeypadModifier},
      {"Space", Qt::Key_Space, Qt::NoModifier},
  };
  // What the driver and the opener have seen: file dialogs, boxes, dialogs, opener runs.
  auto seen = [&] {
    // The first three numbers are running totals. The last is only 0 or 1, as the marker file
    // either exists or does not.
    return std::vector<std::size_t>{
        driver.fileDialogs.size(), driver.boxes.size(), driver.dialogs.size(),
        std::filesystem::exists(opener.dir() / "record.done") ? 1u : 0u};
  };
  struct Target {
    const char* name;
    QWidget* widget;
    // In the order of seen(): {0, 1, 0, 0} means one more message box and nothing else.
    std::vector<std::size_t> effect;  // what one press adds to seen()
  } const targets[] = {
      {"打开文件: the open dialog", form->BtnAddFile, {1, 0, 0, 0}},
      {"开始分割: the failure box for no file", form->BtnCut, {0, 1, 0, 0}},
      {"使用说明: the opener", form->BtnManual, {0, 0, 0, 1}},
      {"软件设置: the options dialog", form->BtnSetup, {0, 0, 1, 0}},
      {"the list: nothing", form->LvChapers, {0, 0, 0, 0}},
  };
  for (const Key& key : keys) {
    for (const Target& target : targets) {
      SCOPED_TRACE(std::string(key.name) + " on " + target.name);
      // Must come before the first seen(), so that the opener's number starts at 0 for every press
      // and 1 means this press started it.
      std::filesystem::remove(opener.dir() / "record.done");
      // Refilled for every press, as an open dialog uses it up. Cancelling also keeps
      // SourceFileName empty, which is why the split button shows its failure box again under each
      // key.
      driver.fileAnswers = {std::nullopt};
      // A dialog of the previous press may have taken the activation with it.
      QApplication::setActiveWindow(form.get());
      target.widget->setFocus(Qt::TabFocusReason);
      // Events are sent straight to the widget, so without this check a press could be tested on a
      // control that never got the focus.
      ASSERT_EQ(QApplication::focusWidget(), target.widget);
      const std::vector<std::size_t> before = seen();
      QKeyEvent press(QEvent::KeyPress, key.key, key.modifiers);
      QApplication::sendEvent(target.widget, &press);
      // A button acts on Space when the key is released, so the press alone would not be enough
      // for every key in the table.
      QKeyEvent release(QEvent::KeyRelease, key.key, key.modifiers);
      QApplication::sendEvent(target.widget, &release);
      // The opener is a separate process that may finish after the click returns, so its marker
      // needs waiting for. If it never comes, the last number stays 0 and the comparison below
      // fails.
      if (target.widget == form->BtnManual) opener.WaitForRecord();
      std::vector<std::size_t> added = seen();
      // The numbers are unsigned, but none can fall below its earlier value: the totals only grow
      // and the marker was removed before the first reading. Totals going from {2, 1, 0, 0} to {2,
      // 2, 0, 0} leave {0, 1, 0, 0}.
      for (std::size_t i = 0; i < added.size(); ++i) added[i] -= before[i];
      EXPECT_EQ(added, target.effect);
    }
  }
  EXPECT_EQ(driver.unexpectedFileDialogs, 0);
}

}  // namespace
}  // namespace quorla
