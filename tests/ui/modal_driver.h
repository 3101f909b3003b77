// ModalDriver: answers the program's modal windows from inside their own event loops, so a
// window test can click a button whose handler shows a dialog or a message box and simply
// wait for the click to return.
//
// While a driver lives, a short timer looks for the active modal window. A message box is
// recorded (caption, text, icon, buttons and the accepting button's text, modality, and whether
// the hourglass was up) and closed with its OK button. A file dialog is recorded and answered with
// the next entry of `fileAnswers`: a path is typed into the real dialog and confirmed, std::nullopt
// cancels; with no answer left it is cancelled and counted as unexpected. Any other dialog is
// recorded and rejected.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QCursor>
#include <QDialog>
#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <deque>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace quorla::uitest {

struct ShownBox {
  QString caption;
  QString text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QMessageBox::StandardButtons buttons;
  QString acceptText;  // what the button with the accepting role reads
  Qt::WindowModality modality = Qt::NonModal;
  bool hourGlass = false;
};

struct ShownFileDialog {
  QString title;
  QStringList nameFilters;
  QString selectedNameFilter;
  QString defaultSuffix;
  QString directory;
  QFileDialog::FileMode fileMode = QFileDialog::AnyFile;
  QFileDialog::AcceptMode acceptMode = QFileDialog::AcceptOpen;
  Qt::WindowModality modality = Qt::NonModal;
  bool hourGlass = false;
};

struct ShownDialog {
  QPointer<QDialog> dialog;
  QString className;
  QWidget* parent = nullptr;
  bool modal = false;
};

class ModalDriver {
 public:
  ModalDriver() {
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
    timer_.start();
  }
  ~ModalDriver() { timer_.stop(); }
  ModalDriver(const ModalDriver&) = delete;
  ModalDriver& operator=(const ModalDriver&) = delete;

  std::deque<std::optional<QString>> fileAnswers;
  std::vector<ShownBox> boxes;
  std::vector<ShownFileDialog> fileDialogs;
  std::vector<ShownDialog> dialogs;
  int unexpectedFileDialogs = 0;
  // Runs right after a file dialog was confirmed, before its handler goes on: what it posts
  // waits for the handler's next pass over waiting events.
  std::function<void()> afterFileConfirmed;

 private:
  static bool HourGlassUp() {
    const QCursor* cursor = QApplication::overrideCursor();
    return cursor && cursor->shape() == Qt::WaitCursor;
  }

  void Poll() {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || !modal->isVisible()) return;
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
      QString acceptText;
      for (QAbstractButton* button : box->buttons()) {
        if (box->buttonRole(button) == QMessageBox::AcceptRole) acceptText = button->text();
      }
      boxes.push_back({box->windowTitle(), box->text(), box->icon(), box->standardButtons(),
                       acceptText, box->windowModality(), HourGlassUp()});
      if (QAbstractButton* ok = box->button(QMessageBox::Ok)) {
        ok->click();
      } else {
        box->reject();
      }
    } else if (auto* fileDialog = qobject_cast<QFileDialog*>(modal)) {
      fileDialogs.push_back({fileDialog->windowTitle(), fileDialog->nameFilters(),
                             fileDialog->selectedNameFilter(), fileDialog->defaultSuffix(),
                             fileDialog->directory().absolutePath(), fileDialog->fileMode(),
                             fileDialog->acceptMode(), fileDialog->windowModality(),
                             HourGlassUp()});
      if (fileAnswers.empty()) {
        ++unexpectedFileDialogs;
        fileDialog->reject();
        return;
      }
      const std::optional<QString> answer = fileAnswers.front();
      fileAnswers.pop_front();
      if (answer) {
        fileDialog->selectFile(*answer);
        static_cast<QDialog*>(fileDialog)->accept();  // QFileDialog::accept checks the name
        if (afterFileConfirmed) std::exchange(afterFileConfirmed, nullptr)();
      } else {
        fileDialog->reject();
      }
    } else if (auto* dialog = qobject_cast<QDialog*>(modal)) {
      dialogs.push_back({dialog, QString::fromLatin1(dialog->metaObject()->className()),
                         dialog->parentWidget(), dialog->isModal()});
      dialog->reject();
    }
  }

  QTimer timer_;
};

}  // namespace quorla::uitest
