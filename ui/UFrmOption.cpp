#include "ui/UFrmOption.h"

#include <QCheckBox>
#include <QColor>
#include <QFont>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMargins>
#include <QPalette>
#include <QPixmap>
#include <QPushButton>
#include <QRect>
#include <QShowEvent>
#include <QTabWidget>
#include <QWindow>
#include <algorithm>
#include <limits>

namespace quorla {

namespace {

// Design sizes are pixels at 96 dots per inch.
constexpr int kClientWidth = 377;
constexpr int kClientHeight = 356;

// The classic dialog font; where it is missing the system's font matching picks the nearest
// face (and a CJK fallback for the Chinese captions).
QFont DialogFont() {
  QFont font(QStringLiteral("MS Sans Serif"));
  font.setPointSize(8);
  return font;
}

QLabel* MakeStaticText(QWidget* parent, const char* name, const QString& caption, int left, int top,
                       int width, int height) {
  auto* label = new QLabel(caption, parent);
  label->setObjectName(QString::fromLatin1(name));
  label->setTextFormat(Qt::PlainText);
  label->setFocusPolicy(Qt::NoFocus);
  // A static text sizes itself to its caption: the design size, grown where the substituted
  // font needs more room, so that no caption is ever cut off.
  QSize size = QSize(width, height).expandedTo(label->sizeHint());
  label->setGeometry(left, top, size.width(), size.height());
  return label;
}

QPushButton* MakeButton(QWidget* parent, const char* name, const QString& caption, int left) {
  auto* button = new QPushButton(caption, parent);
  button->setObjectName(QString::fromLatin1(name));
  // Enter must not press a button that lacks the focus: no default, no auto-default.
  button->setAutoDefault(false);
  button->setDefault(false);
  button->setGeometry(left, 312, 75, 25);
  return button;
}

}  // namespace

TFrmOption::TFrmOption(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                          Qt::WindowContextHelpButtonHint) {
  setObjectName(QStringLiteral("FrmOption"));
  setWindowTitle(QStringLiteral("选项"));
  // An empty icon would fall back to the program's icon; a fully transparent one leaves the
  // title bar without a picture where the window manager draws one at all.
  QPixmap noIcon(16, 16);
  noIcon.fill(Qt::transparent);
  setWindowIcon(QIcon(noIcon));
  setFont(DialogFont());
  setFixedSize(kClientWidth, kClientHeight);
  setSizeGripEnabled(false);

  PageControl1 = new QTabWidget(this);
  PageControl1->setObjectName(QStringLiteral("PageControl1"));
  PageControl1->setTabPosition(QTabWidget::North);
  PageControl1->setGeometry(15, 15, 347, 281);

  TabSheet1 = new QWidget();
  TabSheet1->setObjectName(QStringLiteral("TabSheet1"));
  PageControl1->addTab(TabSheet1, QStringLiteral("文本设置"));
  TabSheet2 = new QWidget();
  TabSheet2->setObjectName(QStringLiteral("TabSheet2"));
  PageControl1->addTab(TabSheet2, QStringLiteral("系统设置"));

  StaticText1 =
      MakeStaticText(TabSheet1, "StaticText1", QStringLiteral("章节标题:"), 16, 24, 55, 17);
  TxtTitle = new QLineEdit(TabSheet1);
  TxtTitle->setObjectName(QStringLiteral("TxtTitle"));
  // No length limit of its own (Qt's default would stop at 32767 characters).
  TxtTitle->setMaxLength(std::numeric_limits<int>::max());
  TxtTitle->setGeometry(16, 41, 305, 21);
  StaticText2 = MakeStaticText(TabSheet1, "StaticText2",
                               QStringLiteral("说明 : 非专业人士请勿随意修改。"), 18, 72, 181, 17);
  QPalette grey = StaticText2->palette();
  grey.setColor(QPalette::WindowText, QColor(0x80, 0x80, 0x80));
  StaticText2->setPalette(grey);

  CheckBox1 = new QCheckBox(QStringLiteral("文件分割成功后自动打开输出目录"), TabSheet2);
  CheckBox1->setObjectName(QStringLiteral("CheckBox1"));
  CheckBox1->setTristate(false);
  CheckBox1->setGeometry(16, 45, 265, 17);
  StaticText3 =
      MakeStaticText(TabSheet2, "StaticText3", QStringLiteral("功能选项:"), 16, 24, 55, 17);

  BtnOk = MakeButton(this, "BtnOk", QStringLiteral("确定"), 202);
  BtnCancel = MakeButton(this, "BtnCancel", QStringLiteral("取消"), 287);

  PageControl1->setCurrentIndex(0);

  // The row of tabs, the shown page's field, "确定", "取消", and round again; the hidden page's
  // control drops out of the chain by itself.
  setTabOrder(PageControl1, TxtTitle);
  setTabOrder(TxtTitle, CheckBox1);
  setTabOrder(CheckBox1, BtnOk);
  setTabOrder(BtnOk, BtnCancel);

  connect(BtnOk, &QPushButton::clicked, this, &TFrmOption::BtnOkClick);
  connect(BtnCancel, &QPushButton::clicked, this, &TFrmOption::BtnCancelClick);
}

void TFrmOption::BtnCancelClick() { close(); }

void TFrmOption::FormShow() { TxtTitle->setFocus(Qt::OtherFocusReason); }

void TFrmOption::BtnOkClick() { close(); }

void TFrmOption::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (!event->spontaneous()) {
    PlaceOverMainWindow();
    FormShow();
  }
}

bool TFrmOption::eventFilter(QObject* watched, QEvent* event) {
  // The first exposure comes after the window manager has framed the dialog, so its real frame
  // is known by then.
  if (placing_ && watched == windowHandle() && event->type() == QEvent::Expose &&
      windowHandle()->isExposed()) {
    placing_ = false;
    windowHandle()->removeEventFilter(this);
    if (windowHandle()->frameMargins() != assumedFrame_) PlaceOverMainWindow();
  }
  return QDialog::eventFilter(watched, event);
}

void TFrmOption::keyPressEvent(QKeyEvent* event) {
  const Qt::KeyboardModifiers held =
      event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
  switch (event->key()) {
    case Qt::Key_Escape:
      if (held == Qt::NoModifier) {
        BtnCancel->click();
        event->accept();
        return;
      }
      break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      // A focused button was handed the key first and, not being auto-default, passed it on:
      // press it here. Anywhere else Enter is swallowed, so the dialog never closes on it.
      if (auto* button = qobject_cast<QPushButton*>(focusWidget());
          button != nullptr && (button == BtnOk || button == BtnCancel) && held == Qt::NoModifier) {
        button->click();
      }
      event->accept();
      return;
    default:
      break;
  }
  QDialog::keyPressEvent(event);
}

void TFrmOption::PlaceOverMainWindow() {
  QWidget* owner = parentWidget();
  if (owner == nullptr) return;  // no main window: keep the platform's placement
  owner = owner->window();
  const QRect outer = owner->frameGeometry();
  QWindow* window = windowHandle();
  // The dialog's own frame is known only once the window manager has framed it; until then the
  // main window's frame is the best estimate, as both carry the same kind of title bar.
  const QMargins known = window != nullptr ? window->frameMargins() : QMargins();
  QMargins frame = known;
  if (frame.isNull()) {
    const QRect inner = owner->geometry();
    frame = QMargins(inner.left() - outer.left(), inner.top() - outer.top(),
                     outer.right() - inner.right(), outer.bottom() - inner.bottom());
  }
  const int width = this->width() + frame.left() + frame.right();
  const int height = this->height() + frame.top() + frame.bottom();
  // Integer division truncates toward zero, as the centring rule asks.
  const int left = std::max(0, outer.left() + (outer.width() - width) / 2);
  const int top = std::max(0, outer.top() + (outer.height() - height) / 2);
  // Placed by its client area, the frame's corner plus the frame's width: a frame position given
  // to a window that has no frame yet would be taken as its client area's (the title bar would
  // then stand above the computed corner), and the client area stays where it is put whether a
  // window manager frames it or not.
  setGeometry(QRect(QPoint(left + frame.left(), top + frame.top()), size()));
  if (window != nullptr && known.isNull() && !placing_) {
    assumedFrame_ = frame;
    placing_ = true;
    window->installEventFilter(this);
  }
}

}  // namespace quorla
