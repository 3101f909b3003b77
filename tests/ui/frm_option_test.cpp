// The options dialog: its layout, keyboard handling, the ways it closes, its fresh start on every
// showing and its place over the main window. Modal runs are driven from zero-delay timers.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QWindow>
#include <functional>
#include <string>
#include <vector>

#include "ui/UFrmOption.h"

namespace quorla {
namespace {

template <class T>
T* Child(QWidget& root, const char* name) {
  T* widget = root.findChild<T*>(QString::fromLatin1(name));
  EXPECT_NE(widget, nullptr) << name;
  return widget;
}

void Press(QWidget* target, int key, Qt::KeyboardModifiers mods = Qt::NoModifier,
           const QString& text = QString()) {
  QKeyEvent press(QEvent::KeyPress, key, mods, text);
  QApplication::sendEvent(target, &press);
  QKeyEvent release(QEvent::KeyRelease, key, mods, text);
  QApplication::sendEvent(target, &release);
}

// Waits (bounded) until `window` is the active window, so focus and key handling behave as for a
// user. The bound only keeps a broken platform from hanging the test.
void WaitActive(QWidget& window) {
  QElapsedTimer clock;
  clock.start();
  while (QApplication::activeWindow() != &window && clock.elapsed() < 5000) {
    QApplication::processEvents(QEventLoop::AllEvents, 10);
  }
}

struct ModalRun {
  int result = -1;            // what exec() returned
  bool closedByStep = false;  // the step itself ended the modal run
};

// Runs dlg.exec(); once the dialog is shown and active, `step` runs inside the modal loop. A
// dialog that the step left open is ended with done() so that a failing test never blocks.
ModalRun ExecWith(QDialog& dlg, const std::function<void()>& step) {
  ModalRun run;
  QTimer::singleShot(0, &dlg, [&] {
    WaitActive(dlg);
    step();
    run.closedByStep = !dlg.isVisible();
    if (!run.closedByStep) dlg.done(QDialog::Accepted);
  });
  run.result = dlg.exec();
  return run;
}

// The object name of the focused control; the page control's row of tabs reads "tabs".
std::string FocusName(QWidget& dlg) {
  QWidget* focus = dlg.focusWidget();
  if (focus == nullptr) return "(none)";
  if (qobject_cast<QTabBar*>(focus) != nullptr && focus->parentWidget() != nullptr &&
      focus->parentWidget()->objectName() == "PageControl1") {
    return "tabs";
  }
  return focus->objectName().toStdString();
}

TEST(FrmOption, WindowIsAFixedSizeDialogWithCloseAndHelpBoxes) {
  TFrmOption dlg;
  EXPECT_EQ(dlg.objectName(), "FrmOption");
  EXPECT_EQ(dlg.windowTitle(), QStringLiteral("选项"));
  EXPECT_EQ(dlg.size(), QSize(377, 356));
  EXPECT_EQ(dlg.minimumSize(), QSize(377, 356));
  EXPECT_EQ(dlg.maximumSize(), QSize(377, 356));
  EXPECT_FALSE(dlg.isSizeGripEnabled());

  const Qt::WindowFlags flags = dlg.windowFlags();
  EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
  EXPECT_TRUE(flags.testFlag(Qt::WindowContextHelpButtonHint));
  EXPECT_TRUE(flags.testFlag(Qt::CustomizeWindowHint));
  EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
  EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));

  // No picture in the title bar: the icon is there only to keep the program's from showing.
  const QPixmap icon = dlg.windowIcon().pixmap(16, 16);
  ASSERT_FALSE(icon.isNull());
  EXPECT_TRUE(icon.toImage().hasAlphaChannel());
  EXPECT_EQ(icon.toImage().pixelColor(8, 8).alpha(), 0);

  EXPECT_EQ(dlg.font().family(), "MS Sans Serif");
  EXPECT_EQ(dlg.font().pointSize(), 8);
  // The help box finds no help on any control.
  for (QWidget* w : dlg.findChildren<QWidget*>()) {
    SCOPED_TRACE(w->objectName().toStdString());
    EXPECT_TRUE(w->whatsThis().isEmpty());
    EXPECT_EQ(w->font().family(), "MS Sans Serif");
  }
}

TEST(FrmOption, ControlsStandWhereTheLayoutPutsThem) {
  TFrmOption dlg;
  struct Row {
    const char* name;
    const char* kind;
    const char* parent;
    QRect place;
    const char* caption;  // nullptr: no caption to compare
  };
  const Row rows[] = {
      {"PageControl1", "QTabWidget", "FrmOption", {15, 15, 347, 281}, nullptr},
      {"BtnOk", "QPushButton", "FrmOption", {202, 312, 75, 25}, "确定"},
      {"BtnCancel", "QPushButton", "FrmOption", {287, 312, 75, 25}, "取消"},
      {"StaticText1", "QLabel", "TabSheet1", {16, 24, 55, 17}, "章节标题:"},
      {"TxtTitle", "QLineEdit", "TabSheet1", {16, 41, 305, 21}, ""},
      {"StaticText2", "QLabel", "TabSheet1", {18, 72, 181, 17}, "说明 : 非专业人士请勿随意修改。"},
      {"CheckBox1", "QCheckBox", "TabSheet2", {16, 45, 265, 17}, "文件分割成功后自动打开输出目录"},
      {"StaticText3", "QLabel", "TabSheet2", {16, 24, 55, 17}, "功能选项:"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    QWidget* w = Child<QWidget>(dlg, row.name);
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->inherits(row.kind));
    ASSERT_NE(w->parentWidget(), nullptr);
    EXPECT_EQ(w->parentWidget()->objectName().toStdString(), row.parent);
    EXPECT_EQ(w->geometry(), row.place);
    if (row.caption != nullptr) {
      EXPECT_EQ(w->property("text").toString(), QString::fromUtf8(row.caption));
    }
  }

  auto* pages = Child<QTabWidget>(dlg, "PageControl1");
  ASSERT_NE(pages, nullptr);
  EXPECT_EQ(pages->tabPosition(), QTabWidget::North);
  ASSERT_EQ(pages->count(), 2);
  EXPECT_EQ(pages->widget(0)->objectName(), "TabSheet1");
  EXPECT_EQ(pages->tabText(0), QStringLiteral("文本设置"));
  EXPECT_EQ(pages->widget(1)->objectName(), "TabSheet2");
  EXPECT_EQ(pages->tabText(1), QStringLiteral("系统设置"));
  EXPECT_EQ(pages->currentIndex(), 0);
  EXPECT_TRUE(pages->tabIcon(0).isNull() && pages->tabIcon(1).isNull());

  // Only the warning note is grey.
  const QColor grey(0x80, 0x80, 0x80);
  EXPECT_EQ(Child<QLabel>(dlg, "StaticText2")->palette().color(QPalette::WindowText), grey);
  EXPECT_NE(Child<QLabel>(dlg, "StaticText1")->palette().color(QPalette::WindowText), grey);
  for (const char* label : {"StaticText1", "StaticText2", "StaticText3"}) {
    SCOPED_TRACE(label);
    EXPECT_EQ(Child<QLabel>(dlg, label)->focusPolicy(), Qt::NoFocus);
  }

  auto* box = Child<QCheckBox>(dlg, "CheckBox1");
  EXPECT_FALSE(box->isTristate());
  EXPECT_EQ(box->checkState(), Qt::Unchecked);
  for (const char* name : {"BtnOk", "BtnCancel"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(Child<QPushButton>(dlg, name)->isDefault());
    EXPECT_FALSE(Child<QPushButton>(dlg, name)->autoDefault());
  }
}

TEST(FrmOption, TitleFieldTakesLongerTextThanQtsDefaultLimit) {
  TFrmOption dlg;
  const QString longText(40000, QLatin1Char('x'));
  auto* title = Child<QLineEdit>(dlg, "TxtTitle");
  title->setText(longText);
  EXPECT_EQ(title->text().size(), longText.size());
}

TEST(FrmOption, TabAndShiftTabWalkTheTabOrderOfEachPage) {
  QWidget owner;
  owner.resize(600, 450);
  owner.show();
  TFrmOption dlg(&owner);
  dlg.show();
  WaitActive(dlg);
  auto* pages = Child<QTabWidget>(dlg, "PageControl1");
  ASSERT_NE(pages, nullptr);

  struct Row {
    const char* name;
    int page;
    bool backwards;
    std::vector<std::string> expected;  // the focus after each key, starting from the tabs
  };
  const Row rows[] = {
      {"first page, Tab", 0, false, {"TxtTitle", "BtnOk", "BtnCancel", "tabs"}},
      {"first page, Shift+Tab", 0, true, {"BtnCancel", "BtnOk", "TxtTitle", "tabs"}},
      {"second page, Tab", 1, false, {"CheckBox1", "BtnOk", "BtnCancel", "tabs"}},
      {"second page, Shift+Tab", 1, true, {"BtnCancel", "BtnOk", "CheckBox1", "tabs"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    pages->setCurrentIndex(row.page);
    pages->tabBar()->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(FocusName(dlg), "tabs");
    std::vector<std::string> seen;
    for (std::size_t i = 0; i < row.expected.size(); ++i) {
      if (row.backwards) {
        Press(dlg.focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
      } else {
        Press(dlg.focusWidget(), Qt::Key_Tab);
      }
      seen.push_back(FocusName(dlg));
    }
    EXPECT_EQ(seen, row.expected);
  }

  // Ctrl+Tab and Ctrl+Shift+Tab from inside a page switch pages.
  pages->setCurrentIndex(0);
  Child<QLineEdit>(dlg, "TxtTitle")->setFocus();
  Press(dlg.focusWidget(), Qt::Key_Tab, Qt::ControlModifier);
  EXPECT_EQ(pages->currentIndex(), 1);
  Child<QCheckBox>(dlg, "CheckBox1")->setFocus();
  Press(dlg.focusWidget(), Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(pages->currentIndex(), 0);
  dlg.close();
}

TEST(FrmOption, ShowingPutsTheFocusInTheTitleField) {
  QWidget owner;
  owner.show();
  TFrmOption dlg(&owner);
  std::string focus;
  std::string appFocus;
  ExecWith(dlg, [&] {
    focus = FocusName(dlg);
    appFocus = QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString()
                                           : "(none)";
  });
  EXPECT_EQ(focus, "TxtTitle");
  EXPECT_EQ(appFocus, "TxtTitle");
}

// Every way out closes the dialog with the same (cancel) result; Enter closes it only through a
// focused button.
TEST(FrmOption, ClosesOnButtonsEscAndCloseBoxButNotOnEnterElsewhere) {
  struct Row {
    const char* name;
    std::function<void(TFrmOption&)> step;
    bool closes;
  };
  auto focusThenPress = [](const char* name, int page, int key,
                           Qt::KeyboardModifiers mods = Qt::NoModifier) {
    return [=](TFrmOption& dlg) {
      Child<QTabWidget>(dlg, "PageControl1")->setCurrentIndex(page);
      QWidget* target = std::string(name) == "tabs"
                            ? Child<QTabWidget>(dlg, "PageControl1")->tabBar()
                            : Child<QWidget>(dlg, name);
      target->setFocus(Qt::TabFocusReason);
      Press(dlg.focusWidget(), key, mods);
    };
  };
  const Row rows[] = {
      {"click 确定", [](TFrmOption& d) { Child<QPushButton>(d, "BtnOk")->click(); }, true},
      {"click 取消", [](TFrmOption& d) { Child<QPushButton>(d, "BtnCancel")->click(); }, true},
      {"close box", [](TFrmOption& d) { d.windowHandle()->close(); }, true},
      {"Esc in TxtTitle", focusThenPress("TxtTitle", 0, Qt::Key_Escape), true},
      {"Esc on the tabs", focusThenPress("tabs", 0, Qt::Key_Escape), true},
      {"Esc on CheckBox1", focusThenPress("CheckBox1", 1, Qt::Key_Escape), true},
      {"Esc on 确定", focusThenPress("BtnOk", 0, Qt::Key_Escape), true},
      {"Enter on focused 确定", focusThenPress("BtnOk", 0, Qt::Key_Return), true},
      {"keypad Enter on focused 取消", focusThenPress("BtnCancel", 0, Qt::Key_Enter), true},
      {"Enter in TxtTitle", focusThenPress("TxtTitle", 0, Qt::Key_Return), false},
      {"keypad Enter in TxtTitle", focusThenPress("TxtTitle", 0, Qt::Key_Enter), false},
      {"Enter on CheckBox1", focusThenPress("CheckBox1", 1, Qt::Key_Return), false},
      {"Enter on the tabs", focusThenPress("tabs", 0, Qt::Key_Return), false},
      {"Shift+Esc in TxtTitle", focusThenPress("TxtTitle", 0, Qt::Key_Escape, Qt::ShiftModifier),
       false},
  };
  QWidget owner;
  owner.show();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TFrmOption dlg(&owner);
    const ModalRun run = ExecWith(dlg, [&] { row.step(dlg); });
    EXPECT_EQ(run.closedByStep, row.closes);
    if (row.closes) {
      EXPECT_EQ(run.result, QDialog::Rejected);
    }
  }
}

TEST(FrmOption, EveryNewDialogStartsEmptyOnTheFirstPage) {
  QWidget owner;
  owner.show();
  {
    TFrmOption first(&owner);
    const ModalRun run = ExecWith(first, [&] {
      Press(first.focusWidget(), Qt::Key_A, Qt::NoModifier, "a");
      Press(first.focusWidget(), Qt::Key_B, Qt::NoModifier, "b");
      auto* pages = Child<QTabWidget>(first, "PageControl1");
      pages->setCurrentIndex(1);
      Child<QCheckBox>(first, "CheckBox1")->click();
      // The typing and ticking really took, so the fresh start below means something.
      EXPECT_EQ(Child<QLineEdit>(first, "TxtTitle")->text(), "ab");
      EXPECT_TRUE(Child<QCheckBox>(first, "CheckBox1")->isChecked());
      Child<QPushButton>(first, "BtnOk")->click();
    });
    ASSERT_TRUE(run.closedByStep);
  }
  TFrmOption second(&owner);
  QString text = "unread";
  bool ticked = true;
  int page = -1;
  ExecWith(second, [&] {
    text = Child<QLineEdit>(second, "TxtTitle")->text();
    ticked = Child<QCheckBox>(second, "CheckBox1")->isChecked();
    page = Child<QTabWidget>(second, "PageControl1")->currentIndex();
  });
  EXPECT_EQ(text, "");
  EXPECT_FALSE(ticked);
  EXPECT_EQ(page, 0);
}

// left = owner's left + (owner's width - dialog's width) / 2, rounded toward zero, at least 0;
// likewise for top. Both widths are those of the outer frames.
TEST(FrmOption, OpensCentredOverTheMovedMainWindow) {
  struct Row {
    const char* name;
    QPoint firstPlace;
    QPoint movedTo;
    int widthOverDialog;  // the owner's outer width minus the dialog's
    int heightOverDialog;
    QPoint expected;  // the dialog's outer top-left corner
  };
  const Row rows[] = {
      {"wider owner, moved right and down", {0, 0}, {250, 180}, 224, 95, {362, 227}},
      {"narrower owner rounds toward zero", {400, 300}, {120, 90}, -3, -5, {119, 88}},
      {"narrow owner near the corner clamps to 0", {200, 200}, {20, 10}, -101, -41, {0, 0}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    QWidget owner;
    owner.move(row.firstPlace);
    owner.show();
    WaitActive(owner);
    TFrmOption probe;
    probe.show();  // the platform's frame of a shown dialog, to size the owner against
    const QSize dialogOuter = probe.frameGeometry().size();
    probe.close();
    const QSize ownerFrame = owner.frameGeometry().size() - owner.size();
    owner.resize(dialogOuter.width() + row.widthOverDialog - ownerFrame.width(),
                 dialogOuter.height() + row.heightOverDialog - ownerFrame.height());
    owner.move(row.movedTo);
    QApplication::processEvents();
    const QRect outer = owner.frameGeometry();
    ASSERT_EQ(outer.topLeft(), row.movedTo);
    ASSERT_EQ(outer.width() - dialogOuter.width(), row.widthOverDialog);

    TFrmOption dlg(&owner);
    QRect placed;
    ExecWith(dlg, [&] { placed = dlg.frameGeometry(); });
    EXPECT_EQ(placed.size(), dialogOuter);
    EXPECT_EQ(placed.topLeft(), row.expected);
  }
}

}  // namespace
}  // namespace quorla
