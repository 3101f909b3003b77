// The window on a real X display (Xvfb), run once without a window manager and once under a real
// one (openbox): where the frames stand, and what the program makes of Qt's own command-line
// options. Skips when Xvfb or openbox is missing.
//
//   desktop_test [--window-manager=openbox|none] [gtest options]
//
// With QUORLA_SCREENSHOT_DIR set, DISABLED_Screenshots writes the README's pictures there
// (scripts/screenshot.sh).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/ui/modal_driver.h"
#include "tests/ui/x11_session.h"
#include "ui/UFrmMain.h"
#include "ui/UFrmOption.h"
#include "ui/application.h"

void PrintTo(const QPoint& point, std::ostream* out) {
  *out << "(" << point.x() << ", " << point.y() << ")";
}

namespace quorla::uitest {
std::ostream& operator<<(std::ostream& out, const ScreenRect& r) {
  return out << "(" << r.x << ", " << r.y << ") " << r.width << " x " << r.height;
}
}  // namespace quorla::uitest

namespace quorla {
namespace {

using uitest::ScreenRect;
using uitest::X11Session;

X11Session* session = nullptr;

// Runs the event loop until `done` holds or `ms` have passed; returns `done`'s last answer.
bool WaitUntil(const std::function<bool()>& done, int ms = 10000) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > ms) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    usleep(10 * 1000);
  }
  return true;
}

// The outer rectangle of a window once the window manager has framed (unless `framed` is false)
// and placed it and it has stopped moving for a while; nullopt if it never settles.
std::optional<ScreenRect> SettledOuterRect(unsigned long window, bool framed = true) {
  std::optional<ScreenRect> last;
  QElapsedTimer still;
  still.start();
  const bool settled = WaitUntil([&] {
    const std::optional<ScreenRect> now = session->OuterRect(window);
    if (now != last) {
      last = now;
      still.restart();
    }
    const bool ready = !framed || !session->managed() || (now && session->InnerRect(window) != now);
    return now && ready && still.elapsed() > 300;
  });
  return settled ? last : std::nullopt;
}

class DesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (session == nullptr || !session->ok()) {
      GTEST_SKIP() << (session ? session->error() : std::string("no X display"));
    }
  }
};

// The centring rule: the dialog's outer frame centred over the main window's, each half
// rounded toward zero, a negative coordinate raised to 0.
QPoint Centred(const ScreenRect& owner, const ScreenRect& dialog) {
  return {std::max(0, owner.x + (owner.width - dialog.width) / 2),
          std::max(0, owner.y + (owner.height - dialog.height) / 2)};
}

TEST_F(DesktopTest, MainWindowFrameStandsAtItsLaidOutPlace) {
  TFrmMain form;
  form.show();
  const std::optional<ScreenRect> outer = SettledOuterRect(form.winId());
  ASSERT_TRUE(outer.has_value());
  EXPECT_EQ(QPoint(outer->x, outer->y), QPoint(334, 111));
  const std::optional<ScreenRect> client = session->InnerRect(form.winId());
  ASSERT_TRUE(client.has_value());
  EXPECT_EQ(QSize(client->width, client->height), QSize(600, 397));
  if (session->managed()) {
    EXPECT_GT(outer->height, client->height) << "framed, with a title bar";
  } else {
    EXPECT_EQ(outer, client);
  }
}

// Where the options dialog's frame was first seen on the screen and where it settled, while
// `open` shows it modally.
struct DialogPlaces {
  std::optional<ScreenRect> first;
  std::optional<ScreenRect> settled;
};

DialogPlaces WatchOptionsDialog(const std::function<void()>& open) {
  DialogPlaces places;
  QTimer::singleShot(0, [&] {
    TFrmOption* options = nullptr;
    WaitUntil([&] {
      options = qobject_cast<TFrmOption*>(QApplication::activeModalWidget());
      return options != nullptr;
    });
    if (options == nullptr) {
      // Whatever else is modal is closed, so that a failing test never blocks.
      if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
      return;
    }
    WaitUntil([&] {
      places.first = session->OuterRect(options->winId());
      return places.first &&
             (!session->managed() || session->InnerRect(options->winId()) != places.first);
    });
    places.settled = SettledOuterRect(options->winId());
    options->close();
  });
  open();
  return places;
}

TEST_F(DesktopTest, OptionsDialogFrameIsCentredOverTheMainWindowFrame) {
  TFrmMain form;
  form.show();
  const QPoint places[] = {{334, 111}, {40, 30}, {400, 300}, {0, 0}};
  for (const QPoint& place : places) {
    SCOPED_TRACE(testing::Message() << "main window at " << place.x() << ", " << place.y());
    form.move(place);
    const std::optional<ScreenRect> owner = SettledOuterRect(form.winId());
    ASSERT_TRUE(owner.has_value());
    ASSERT_EQ(QPoint(owner->x, owner->y), place);

    const DialogPlaces dialog = WatchOptionsDialog([&] { form.BtnSetup->click(); });
    ASSERT_TRUE(dialog.settled.has_value()) << "the options dialog never settled";
    EXPECT_EQ(QPoint(dialog.settled->x, dialog.settled->y), Centred(*owner, *dialog.settled))
        << "dialog " << *dialog.settled;
    // The main window's frame was a good guess for the dialog's: it shows up in place at once.
    ASSERT_TRUE(dialog.first.has_value());
    EXPECT_EQ(*dialog.first, *dialog.settled) << "the dialog appeared elsewhere first";
  }
}

// An owner without a frame is a bad guess for the dialog's frame under a window manager: the
// dialog is placed again once its real frame is known.
TEST_F(DesktopTest, OptionsDialogFrameIsCentredAlsoOverAFramelessOwner) {
  QWidget owner(nullptr, Qt::FramelessWindowHint);
  owner.setGeometry(200, 150, 500, 420);
  owner.show();
  const std::optional<ScreenRect> outer = SettledOuterRect(owner.winId(), false);
  ASSERT_TRUE(outer.has_value());
  const DialogPlaces dialog = WatchOptionsDialog([&] {
    TFrmOption options(&owner);
    options.exec();
  });
  ASSERT_TRUE(dialog.settled.has_value()) << "the options dialog never settled";
  EXPECT_EQ(QPoint(dialog.settled->x, dialog.settled->y), Centred(*outer, *dialog.settled))
      << "dialog " << *dialog.settled;
}

// Starts the program with `arguments` in a scratch folder on this display and waits for its
// window to settle; returns its title, outer rectangle and picture, and ends it.
struct ProgramWindow {
  std::string title;
  ScreenRect outer;
  QImage picture;
};

std::optional<ProgramWindow> RunProgram(const std::vector<std::string>& arguments) {
  QTemporaryDir scratch;
  std::vector<std::string> argv{QUORLA_TEST_PROGRAM};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::vector<char*> args;
  for (std::string& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);
  const std::string folder = scratch.path().toStdString();
  const pid_t child = fork();
  if (child == 0) {
    if (chdir(folder.c_str()) != 0) _exit(126);
    execv(args[0], args.data());
    _exit(127);
  }
  if (child < 0) return std::nullopt;

  std::optional<ProgramWindow> seen;
  unsigned long window = 0;
  if (WaitUntil([&] { return (window = session->WindowOfProcess(child)) != 0; }, 20000)) {
    if (const std::optional<ScreenRect> outer = SettledOuterRect(window)) {
      // The picture once painting is over: two grabs in a row alike.
      QImage previous;
      QImage picture;
      WaitUntil([&] {
        previous = picture;
        picture = QGuiApplication::primaryScreen()->grabWindow(window).toImage();
        return !picture.isNull() && picture == previous;
      });
      seen = ProgramWindow{session->Title(window), *outer, picture};
    }
  }
  kill(child, SIGTERM);
  int status = 0;
  waitpid(child, &status, 0);
  return seen;
}

// The program takes no options and hands none to Qt: -qwindowtitle would rename the window,
// -qwindowgeometry move it and -reverse mirror it.
TEST_F(DesktopTest, QtCommandLineOptionsChangeNothing) {
  const std::optional<ProgramWindow> plain = RunProgram({});
  const std::optional<ProgramWindow> withOptions =
      RunProgram({"-qwindowtitle", "Renamed", "-qwindowgeometry", "320x200+10+20", "-reverse"});
  ASSERT_TRUE(plain.has_value());
  ASSERT_TRUE(withOptions.has_value());
  EXPECT_EQ(plain->title, "QuorlaTxt小说章节分割器 v1.0");
  EXPECT_EQ(withOptions->title, plain->title);
  EXPECT_EQ(QPoint(plain->outer.x, plain->outer.y), QPoint(334, 111));
  EXPECT_EQ(withOptions->outer, plain->outer);
  EXPECT_EQ(withOptions->picture.size(), QSize(600, 397));
  EXPECT_TRUE(withOptions->picture == plain->picture) << "the window looks different";
}

// Not a check: pictures of the window with a previewed novel and of the options dialog, each
// with its window manager frame, for the README and the manual (scripts/screenshot.sh).
TEST_F(DesktopTest, DISABLED_Screenshots) {
  const char* sample = std::getenv("QUORLA_SCREENSHOT_SAMPLE");
  const char* out = std::getenv("QUORLA_SCREENSHOT_DIR");
  ASSERT_TRUE(sample && out) << "set QUORLA_SCREENSHOT_SAMPLE and QUORLA_SCREENSHOT_DIR";
  ASSERT_TRUE(session->managed()) << "run with --window-manager=openbox";
  TApplication::Initialize();
  TFrmMain form;
  form.show();
  {
    uitest::ModalDriver driver;
    driver.fileAnswers = {QFile::decodeName(sample)};
    form.BtnAddFile->click();
    ASSERT_TRUE(driver.boxes.empty());
  }
  ASSERT_GT(form.LvChapers->topLevelItemCount(), 0);
  form.LvChapers->setCurrentItem(form.LvChapers->topLevelItem(0));
  form.activateWindow();
  form.BtnAddFile->setFocus();
  const std::optional<ScreenRect> main = SettledOuterRect(form.winId());
  ASSERT_TRUE(main.has_value());
  WaitUntil([] { return false; }, 500);  // the repaint after the preview
  QScreen* screen = QGuiApplication::primaryScreen();
  const QString folder = QFile::decodeName(out);
  ASSERT_TRUE(screen->grabWindow(0, main->x, main->y, main->width, main->height)
                  .save(folder + "/screenshot.png", "PNG"));

  bool saved = false;
  QTimer::singleShot(0, [&] {
    QWidget* modal = QApplication::activeModalWidget();
    auto* options = qobject_cast<TFrmOption*>(modal);
    if (options == nullptr) {
      if (modal != nullptr) modal->close();
      return;
    }
    const std::optional<ScreenRect> dialog = SettledOuterRect(options->winId());
    WaitUntil([] { return false; }, 300);
    if (dialog) {
      saved = screen->grabWindow(0, dialog->x, dialog->y, dialog->width, dialog->height)
                  .save(folder + "/options.png", "PNG");
    }
    options->close();
  });
  form.BtnSetup->click();
  EXPECT_TRUE(saved);
}

}  // namespace
}  // namespace quorla

int main(int argc, char** argv) {
  bool listing = false;
  bool windowManager = false;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--window-manager=openbox") == 0) {
      windowManager = true;
      continue;
    }
    if (std::strcmp(argv[i], "--window-manager=none") == 0) continue;
    if (std::strncmp(argv[i], "--gtest_list_tests", 18) == 0) listing = true;
    args.push_back(argv[i]);
  }
  int count = static_cast<int>(args.size());
  args.push_back(nullptr);
  ::testing::InitGoogleTest(&count, args.data());
  // Listing the tests needs no display; everything else gets a private one.
  std::unique_ptr<quorla::uitest::X11Session> x11;
  if (!listing) x11 = std::make_unique<quorla::uitest::X11Session>(windowManager);
  const bool usable = x11 && x11->ok();
  setenv("QT_QPA_PLATFORM", usable ? "xcb" : "offscreen", 1);
  quorla::session = x11.get();
  int result = 0;
  {
    QApplication app(count, args.data());
    result = RUN_ALL_TESTS();
  }
  return result;
}
