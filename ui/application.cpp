#include "ui/application.h"

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QPointer>
#include <QTranslator>
#include <QWidget>

#include "core/errors.h"

// The pictures are compiled into the ui library; a static library's resources have to be
// registered by name, outside any namespace.
static void InitializeAssets() { Q_INIT_RESOURCE(assets); }

namespace quorla {

namespace {

QString applicationTitle;
QPointer<QWidget> mainWindow;
int runningHandlers = 0;
bool quitRequested = false;

// Ends the event loop, or, while a handler runs, as soon as the outermost one returns.
void RequestQuit() {
  if (runningHandlers > 0) {
    quitRequested = true;
  } else {
    QCoreApplication::quit();
  }
}

// Closing the main window ends the program. Qt's own "quit on last window closed" would
// also end the nested loop of a message box that a handler shows after the close was
// taken in its pass over waiting events; this waits for the handler instead.
class MainWindowCloseWatcher : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Close) RequestQuit();
    return QObject::eventFilter(watched, event);
  }
};

// Qt 6 asks for the file list's type names ("Folder", "%1 File") under the icon provider's
// context, while the Chinese catalogue that Debian ships still holds them under the file
// dialog's: this answers the one from the other. Installed after the catalogue, so it is asked
// first; for every other context it has no answer and Qt goes on to the catalogue. It owns the
// catalogue, so the catalogue outlives every question put to it.
class FileTypeNames : public QTranslator {
 public:
  explicit FileTypeNames(QObject* parent) : QTranslator(parent), catalogue(new QTranslator(this)) {}

  QString translate(const char* context, const char* sourceText, const char* /*disambiguation*/,
                    int n) const override {
    if (qstrcmp(context, "QAbstractFileIconProvider") != 0) return {};
    return catalogue->translate("QFileDialog", sourceText, nullptr, n);
  }
  bool isEmpty() const override { return false; }

  QTranslator* const catalogue;
};

// Qt's own texts in Chinese: the program's texts are Chinese whatever the locale, so Qt's
// must be too. The translators belong to the application object and go with it.
void InstallQtChineseTexts() {
  auto* names = new FileTypeNames(QCoreApplication::instance());
  if (!names->catalogue->load(QStringLiteral("qtbase_zh_CN"),
                              QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    delete names;
    return;
  }
  QCoreApplication::installTranslator(names->catalogue);
  QCoreApplication::installTranslator(names);
}

QWidget* BoxParent() {
  if (QWidget* active = QApplication::activeWindow()) return active;
  return mainWindow.data();
}

}  // namespace

QString TitleFromProgramPath(const QString& programPath) {
  QString name = programPath.mid(programPath.lastIndexOf(QLatin1Char('/')) + 1);
  const qsizetype dot = name.indexOf(QLatin1Char('.'));
  if (dot >= 0) name.truncate(dot);
  if (name.isEmpty()) return name;
  // The first character keeps its case; it may be a surrogate pair.
  const qsizetype firstLength = name.at(0).isHighSurrogate() && name.size() > 1 ? 2 : 1;
  return name.left(firstLength) + name.mid(firstLength).toLower();
}

std::string ExceptionDisplayText(std::string message) {
  if (!message.empty()) {
    const auto last = static_cast<unsigned char>(message.back());
    // A multi-byte UTF-8 character ends in a continuation byte (0x80 to 0xBF).
    const bool endsInMultiByteCharacter = last >= 0x80;
    if (endsInMultiByteCharacter || last > 0x2E) message += '.';
  }
  return message;
}

void TApplication::Initialize() {
  static bool initialized = false;
  if (initialized) return;
  initialized = true;
  InitializeAssets();
  // Qt words its descriptions (the file list's file types, its dates) in the default locale.
  QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
  InstallQtChineseTexts();
  applicationTitle = TitleFromProgramPath(QCoreApplication::applicationFilePath());
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/quorlatxt.png")));
}

QString TApplication::Title() {
  if (applicationTitle.isEmpty()) {
    applicationTitle = TitleFromProgramPath(QCoreApplication::applicationFilePath());
  }
  return applicationTitle;
}

int TApplication::Run(QWidget& mainForm) {
  mainWindow = &mainForm;
  QApplication::setQuitOnLastWindowClosed(false);
  MainWindowCloseWatcher watcher;
  mainForm.installEventFilter(&watcher);
  mainForm.show();
  const int result = QApplication::exec();
  mainForm.removeEventFilter(&watcher);
  return result;
}

void TApplication::ProcessMessages() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

void TApplication::MessageBox(const QString& text, const QString& caption, QMessageBox::Icon icon) {
  QMessageBox box(icon, caption, text, QMessageBox::Ok, BoxParent());
  // File names in messages may hold "<" or "&": show the text as it is.
  box.setTextFormat(Qt::PlainText);
  box.setWindowModality(Qt::ApplicationModal);
  box.exec();
}

void TApplication::ShowException(const std::string& message) {
  MessageBox(QString::fromUtf8(ExceptionDisplayText(message)), Title(), QMessageBox::Critical);
}

void TApplication::ShowCurrentException() noexcept {
  try {
    try {
      throw;
    } catch (const std::exception& e) {
      ShowException(MessageOf(e));
    } catch (...) {
      ShowException("Unknown exception");
    }
  } catch (...) {
    // Not even the box could be shown (memory exhausted): the program goes on regardless.
  }
}

TApplication::HandlerScope::HandlerScope() { ++runningHandlers; }

TApplication::HandlerScope::~HandlerScope() {
  if (--runningHandlers == 0 && quitRequested) {
    quitRequested = false;
    QCoreApplication::quit();
  }
}

void TScreenCursor::HourGlass() {
  if (QApplication::overrideCursor()) {
    QApplication::changeOverrideCursor(Qt::WaitCursor);
  } else {
    QApplication::setOverrideCursor(Qt::WaitCursor);
  }
}

void TScreenCursor::Default() {
  while (QApplication::overrideCursor()) QApplication::restoreOverrideCursor();
}

bool TScreenCursor::IsHourGlass() {
  const QCursor* cursor = QApplication::overrideCursor();
  return cursor && cursor->shape() == Qt::WaitCursor;
}

}  // namespace quorla
