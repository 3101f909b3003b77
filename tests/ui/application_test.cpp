// The application object: title rule, full-stop rule, the guard around handlers and the
// error box it shows, the screen cursor.
#include "ui/application.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QLocale>
#include <QTimer>
#include <new>
#include <stdexcept>

#include "core/errors.h"
#include "tests/ui/modal_driver.h"

namespace quorla {
namespace {

using uitest::ModalDriver;
using uitest::ShownBox;
using uitest::ShownFileDialog;

// Only letters after the first are changed: READER gives Reader, but quorlatxt keeps its small q.
// A name that starts with its dot is cut at position 0, which leaves an empty title.
TEST(TitleFromProgramPath, LastSegmentCutAtFirstDotRestLowerCased) {
  struct Case {
    const char* path;
    const char* title;
  } const cases[] = {
      {"/x/READER.EXE", "Reader"},
      {"/x/My.Tool.exe", "My"},
      {"/usr/local/bin/quorlatxt", "quorlatxt"},
      // A dot in a folder name does not cut: only the file name's first dot does.
      {"/opt/v1.2/QuorlaTXT", "Quorlatxt"},
      {"relative/ÄRGER.bin", "Ärger"},
      {"/x/.hidden", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(TitleFromProgramPath(QString::fromUtf8(c.path)), QString::fromUtf8(c.title));
  }
}

TEST(TitleFromProgramPath, TitleOfThisProgramComesFromItsFile) {
  EXPECT_EQ(TApplication::Title(), TitleFromProgramPath(QCoreApplication::applicationFilePath()));
  // Two empty titles would also be equal, so the check above needs this one.
  EXPECT_FALSE(TApplication::Title().isEmpty());
}

// The rows pin down a comparison of the last byte with 0x2E: a slash (0x2F) gets a full stop, a
// hyphen (0x2D) and a full stop itself do not. The bytes of multi-byte UTF-8 characters are 0x80
// or more, so even 。 gets one. An empty message stays empty.
TEST(ExceptionDisplayText, FullStopAppendedAfterMultiByteOrAboveFullStop) {
  struct Case {
    const char* name;
    std::string message;
    std::string shown;
  } cases[] = {
      {"ideographic full stop", "读取失败。", "读取失败。."},
      {"other multi-byte character", "错误", "错误."},
      {"letter", "Stream read error", "Stream read error."},
      {"full stop", "Done.", "Done."},
      {"exclamation mark", "Stop!", "Stop!"},
      {"closing parenthesis", "(x)", "(x)"},
      {"blank", "trailing ", "trailing "},
      {"hyphen 0x2D", "a-", "a-"},
      {"slash 0x2F, just above", "a/", "a/."},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ExceptionDisplayText(c.message), c.shown);
  }
}

class GuardTest : public ::testing::Test {
 protected:
  // The cursor is shared by the whole application, so a test that stops early must not hand its
  // hourglass to the next.
  void TearDown() override { TScreenCursor::Default(); }
  ModalDriver driver;
};

TEST_F(GuardTest, EveryKindOfExceptionIsShownInTheErrorBoxAndTheProgramGoesOn) {
  struct Case {
    const char* name;
    std::function<void()> handler;
    QString text;
  } cases[] = {
      {"core failure", [] { throw EReadError(); }, "Stream read error."},
      {"memory exhausted", [] { throw std::bad_alloc(); }, "Out of memory."},
      {"message ending in '.'", [] { throw std::runtime_error("Already said."); }, "Already said."},
      {"empty message", [] { throw std::runtime_error(""); }, ""},
      {"not a std::exception", [] { throw 42; }, "Unknown exception."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One driver serves all rows; without clearing, the count and front() would speak of earlier
    // boxes.
    driver.boxes.clear();
    TApplication::Guard(c.handler);  // returns: the program goes on
    // ASSERT, because front() on an empty list is undefined.
    ASSERT_EQ(driver.boxes.size(), 1u);
    const auto& box = driver.boxes.front();
    EXPECT_EQ(box.text, c.text);
    EXPECT_EQ(box.caption, TApplication::Title());
    EXPECT_EQ(box.icon, QMessageBox::Critical);
    EXPECT_EQ(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    EXPECT_EQ(box.modality, Qt::ApplicationModal);
  }
}

TEST_F(GuardTest, HandlerThatEndsNormallyShowsNothing) {
  int runs = 0;
  TApplication::Guard([&] { ++runs; });
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(driver.boxes.empty());
}

TEST_F(GuardTest, HourGlassIsDownBeforeTheErrorBoxAppears) {
  TApplication::Guard([] {
    THourGlassScope hourGlass;
    // A failed ASSERT only returns from the lambda; the throw is then skipped and the box count
    // below fails as well.
    ASSERT_TRUE(TScreenCursor::IsHourGlass());
    // Leaving the lambda destroys hourGlass before a catch block in Guard runs, so the box must
    // find the normal pointer.
    throw EWriteError();
  });
  ASSERT_EQ(driver.boxes.size(), 1u);
  EXPECT_FALSE(driver.boxes.front().hourGlass);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(GuardTest, MessageBoxTextIsPlainAndKeepsTheHourGlass) {
  // Nothing is unwound here: the scope lasts to the end of the test, so the box opens while the
  // hourglass is up.
  THourGlassScope hourGlass;
  TApplication::MessageBox("<b>a&b</b>", "提示", QMessageBox::Information);
  ASSERT_EQ(driver.boxes.size(), 1u);
  // Qt can take text with tags for rich text; here the tags and the ampersand must arrive
  // literally.
  EXPECT_EQ(driver.boxes.front().text, "<b>a&b</b>");
  EXPECT_EQ(driver.boxes.front().caption, "提示");
  EXPECT_EQ(driver.boxes.front().icon, QMessageBox::Information);
  EXPECT_TRUE(driver.boxes.front().hourGlass);
}

// The program's texts are Chinese, so Qt's own button texts must be too, also where the
// locale is English.
TEST_F(GuardTest, BoxButtonsReadInChineseWhateverTheLocale) {
  // English is set before Initialize, so Chinese button texts cannot come from the machine's
  // locale.
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  TApplication::Initialize();
  TApplication::MessageBox("x", "提示", QMessageBox::Information);
  TApplication::Guard([] { throw EReadError(); });
  ASSERT_EQ(driver.boxes.size(), 2u);
  for (const ShownBox& box : driver.boxes) {
    SCOPED_TRACE(box.caption.toStdString());
    EXPECT_EQ(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    EXPECT_EQ(box.acceptText.toStdString(), "确定");
  }
}

// One screen cursor, not a stack: a nested handler that ends leaves the normal pointer
// for the handler it interrupted.
TEST(TScreenCursor, DefaultEndsTheHourGlassHoweverOftenItWasSet) {
  // The hourglass is set twice, here and by the nested scope, whose end alone must clear both; a
  // stack of cursors would still hold one.
  TScreenCursor::HourGlass();
  {
    THourGlassScope nested;
    EXPECT_TRUE(TScreenCursor::IsHourGlass());
  }
  EXPECT_FALSE(TScreenCursor::IsHourGlass());
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST(ProcessMessages, RunsWhatIsWaitingAndReturns) {
  int ran = 0;
  QTimer::singleShot(0, [&] { ++ran; });
  // Without QueuedConnection the call would run at once, being on the receiver's own thread, and
  // prove nothing about ProcessMessages.
  QMetaObject::invokeMethod(
      QCoreApplication::instance(), [&] { ++ran; }, Qt::QueuedConnection);
  TApplication::ProcessMessages();
  EXPECT_EQ(ran, 2);
}

}  // namespace
}  // namespace quorla
