// TFrmMain: the program's one main window.
//
// A fixed-size window: a white banner with the logo, the heading preview list LvChapers
// with four command buttons beside it, and a footer with the maker's contact details.
// "打开文件" asks for a novel, stores its path in SourceFileName and lists its chapter
// headings numbered from 1; "开始分割" cuts SourceFileName into piece files in the current
// folder (the chosen file's folder) and announces the end; "使用说明" opens the manual page;
// "软件设置" shows the options dialog. Enter presses the focused button, as Space does.
//
// The handlers let every failure escape; each button runs its handler inside
// TApplication::Guard, which shows the failure in the error box, after the hourglass has
// been taken down, and the window stays usable.
#pragma once

#include <QWidget>
#include <string>

#include "core/PerlRegEx.h"
#include "ui/manual_page.h"

class QFrame;
class QLabel;
class QPushButton;
class QTreeWidget;

namespace quorla {

// The full path of the chosen source file (native bytes); empty until a file is chosen.
extern std::string SourceFileName;

// What TxtQQ and TxtHome show: the build's settings, or an honest placeholder when unset.
QString ContactNumberText();
QString HomePageText();

class TFrmMain : public QWidget {
  Q_OBJECT
 public:
  explicit TFrmMain(QWidget* parent = nullptr);
  ~TFrmMain() override;

  QFrame* Panel2;
  QFrame* Panel1;
  QLabel* Image1;
  QLabel* StaticText1;
  QLabel* StaticText3;
  QTreeWidget* LvChapers;
  QPushButton* BtnAddFile;
  QPushButton* BtnCut;
  QPushButton* BtnManual;
  QPushButton* BtnSetup;
  QLabel* ImgQQ;
  QLabel* TxtQQ;
  QLabel* ImgHome;
  QLabel* TxtHome;
  QLabel* StaticText2;
  // An idle matcher the window carries; nothing drives it.
  TPerlRegEx PerlRegEx1;

  // Choose a file and preview its headings.
  void BtnAddFileClick();
  // Split SourceFileName into the current folder and announce completion.
  void BtnCutClick();
  // Open the manual page (ManualPageAddress) in the desktop's browser.
  void BtnManualClick();
  // Show the options dialog.
  void BtnSetupClick();
};

// The main window, once start-up has created it.
extern TFrmMain* FrmMain;

}  // namespace quorla
