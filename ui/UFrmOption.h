// TFrmOption: the modal options dialog "选项" with its two pages, "文本设置" (a chapter-title
// field) and "系统设置" (a check box to open the output folder after a split).
//
// Its values take effect nowhere and are kept nowhere: every dialog object starts on its first
// page with an empty field and a cleared box, and what the user changes ends with the object.
// "确定", "取消", Esc and the title bar's close box all simply close it. It raises nothing and
// shows nothing of its own. It opens with its outer frame centred over the main window's, with
// or without a window manager.
//
// Keyboard: Esc presses "取消" from any control; Enter presses a button only while that button
// has the focus and otherwise does nothing, so neither button is a default or auto-default
// button and Enter never closes the dialog by itself.
#pragma once

#include <QDialog>
#include <QMargins>

class QCheckBox;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QPushButton;
class QShowEvent;
class QTabWidget;
class QWidget;

namespace quorla {

class TFrmOption : public QDialog {
  Q_OBJECT
 public:
  explicit TFrmOption(QWidget* parent = nullptr);

 protected:
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private slots:
  void BtnCancelClick();
  void FormShow();
  void BtnOkClick();

 private:
  // Centres the outer frame over the parent's window frame; a negative coordinate becomes 0.
  // Until the window manager has framed the dialog, its frame is taken to be like the main
  // window's; once it shows on the screen, a frame that turned out otherwise is placed again.
  void PlaceOverMainWindow();

  QMargins assumedFrame_;
  bool placing_ = false;

  QPushButton* BtnOk;
  QPushButton* BtnCancel;
  QTabWidget* PageControl1;
  QWidget* TabSheet1;
  QWidget* TabSheet2;
  QLabel* StaticText1;
  QLineEdit* TxtTitle;
  QLabel* StaticText2;
  QCheckBox* CheckBox1;
  QLabel* StaticText3;
};

}  // namespace quorla
