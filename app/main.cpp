// quorlatxt: start-up of the window program. Creates the application object and the main
// window, and runs the event loop until the window is closed.
#include <QApplication>
#include <csignal>

#include "ui/UFrmMain.h"
#include "ui/application.h"

int main(int /*argc*/, char** argv) {
  // Under a file-size limit a piece that grows past it must fail with "Stream write error"
  // rather than the signal ending the program in the middle of a split.
  std::signal(SIGXFSZ, SIG_IGN);
  // The program takes no command-line options, and neither may Qt on its behalf (-qwindowtitle,
  // -reverse, -style, -platform...): Qt is given the program's name alone. It keeps a reference
  // to the count, so the count lives as long as the application object.
  int qtArgc = 1;
  QApplication app(qtArgc, argv);
  quorla::TApplication::Initialize();
  quorla::TFrmMain frmMain;
  quorla::FrmMain = &frmMain;
  const int result = quorla::TApplication::Run(frmMain);
  quorla::FrmMain = nullptr;
  return result;
}
