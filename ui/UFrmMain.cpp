#include "ui/UFrmMain.h"

#include <QFont>
#include <QFontMetrics>
#include <QFrame>
#include <QHeaderView>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QPalette>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QTreeWidget>

#include "core/chapter_scan.h"
#include "core/chapter_split.h"
#include "ui/UCommon.h"
#include "ui/UFrmOption.h"
#include "ui/application.h"
#include "ui/open_dialog.h"

#ifndef QUORLA_CONTACT_NUMBER
#define QUORLA_CONTACT_NUMBER ""
#endif
#ifndef QUORLA_HOME_PAGE
#define QUORLA_HOME_PAGE ""
#endif

namespace quorla {

std::string SourceFileName;
TFrmMain* FrmMain = nullptr;

namespace {

// Shown where the build sets no value: we do not invent a contact.
const QString NotProvided = QStringLiteral("暂未提供");

QString BuildSettingOrPlaceholder(const char* value) {
  const QString text = QString::fromUtf8(value).trimmed();
  return text.isEmpty() ? NotProvided : text;
}

// Fonts are asked for by family and size; the system substitutes what it has (the CJK
// glyphs come from whatever CJK font is installed).
QFont RequestedFont(int pointSize, bool bold = false) {
  QFont font(QStringLiteral("MS Sans Serif"));
  font.setStyleHint(QFont::SansSerif);
  font.setPointSize(pointSize);
  font.setBold(bold);
  return font;
}

// A static text sizes itself to its text: the text's width and height plus 4 pixels, the
// text 2 pixels in from the top-left corner. The layout's widths suit narrow fonts, and most
// systems substitute wider ones: a fixed text given its laid-out width (`fitWidth`) steps its
// font down until it fits, so the banner does not run over the logo.
QLabel* StaticText(QWidget* parent, const char* name, const QString& text, int left, int top,
                   const QFont* font = nullptr, int fitWidth = 0) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(QString::fromLatin1(name));
  if (font) label->setFont(*font);
  label->setTextFormat(Qt::PlainText);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  label->setContentsMargins(2, 2, 2, 2);
  QFont fitted = label->font();
  auto textWidth = [&] { return QFontMetrics(fitted).horizontalAdvance(text) + 4; };
  while (fitWidth > 0 && textWidth() > fitWidth && fitted.pointSizeF() > 6) {
    fitted.setPointSizeF(fitted.pointSizeF() - 0.5);
  }
  if (fitted != label->font()) label->setFont(fitted);
  const QFontMetrics metrics(fitted);
  label->setGeometry(left, top, metrics.horizontalAdvance(text) + 4, metrics.height() + 4);
  return label;
}

// An image sizes itself to its picture. On a screen scaled by 2 it shows the picture's
// twice-as-large form (NAME@2x.EXT beside it), which QIcon picks for the screen's pixel ratio,
// rather than the picture enlarged.
QLabel* Image(QWidget* parent, const char* name, const QString& resource, int left, int top) {
  auto* label = new QLabel(parent);
  label->setObjectName(QString::fromLatin1(name));
  const QSize size = QPixmap(resource).size();
  label->setPixmap(QIcon(resource).pixmap(size, label->devicePixelRatioF()));
  label->setScaledContents(true);
  label->setGeometry(left, top, size.width(), size.height());
  return label;
}

QFrame* Panel(QWidget* parent, const char* name, int left, int top, int width, int height) {
  auto* panel = new QFrame(parent);
  panel->setObjectName(QString::fromLatin1(name));
  panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
  panel->setLineWidth(1);
  panel->setGeometry(left, top, width, height);
  return panel;
}

// A push button that Enter presses while it has the focus, as Space does. Qt leaves Enter to
// default buttons only, and the window has none.
class PushButton : public QPushButton {
 public:
  using QPushButton::QPushButton;

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    const Qt::KeyboardModifiers held = event->modifiers() & ~Qt::KeypadModifier;
    if (enter && held == Qt::NoModifier) {
      event->accept();
      click();
      return;
    }
    QPushButton::keyPressEvent(event);
  }
};

QPushButton* Button(QWidget* parent, const char* name, const QString& caption, int left, int top) {
  auto* button = new PushButton(caption, parent);
  button->setObjectName(QString::fromLatin1(name));
  // Enter presses the focused button only (PushButton): no button is the default.
  button->setAutoDefault(false);
  button->setDefault(false);
  button->setGeometry(left, top, 75, 25);
  return button;
}

void SetBackground(QWidget* widget, const QColor& colour) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::Window, colour);
  widget->setPalette(palette);
  widget->setAutoFillBackground(true);
}

}  // namespace

QString ContactNumberText() { return BuildSettingOrPlaceholder(QUORLA_CONTACT_NUMBER); }

QString HomePageText() { return BuildSettingOrPlaceholder(QUORLA_HOME_PAGE); }

TFrmMain::TFrmMain(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint) {
  setObjectName(QStringLiteral("FrmMain"));
  setWindowTitle(QStringLiteral("QuorlaTxt小说章节分割器 v1.0"));
  setFont(RequestedFont(8));
  const QColor buttonFace = palette().color(QPalette::Button);
  SetBackground(this, buttonFace);
  setFixedSize(600, 397);
  move(334, 111);

  Panel2 = Panel(this, "Panel2", 0, 0, 600, 348);
  SetBackground(Panel2, buttonFace);
  Panel1 = Panel(Panel2, "Panel1", 1, 1, 598, 73);
  SetBackground(Panel1, Qt::white);

  Image1 = Image(Panel1, "Image1", QStringLiteral(":/logo.jpg"), 430, 1);
  const QFont bannerFont = RequestedFont(28, true);
  StaticText1 = StaticText(Panel1, "StaticText1", QStringLiteral("欢迎使用QuorlaTXT分割器"), 28, 17,
                           &bannerFont, 406);
  // Where the banner text reaches into the logo, the text lies in front.
  StaticText1->raise();

  // Nothing stands to the right of this label, so it keeps its 10 points even where the
  // substituted font makes it wider than laid out.
  const QFont labelFont = RequestedFont(10);
  StaticText3 = StaticText(Panel2, "StaticText3", QStringLiteral(" 章节预览:"), 28, 88, &labelFont);

  LvChapers = new QTreeWidget(Panel2);
  LvChapers->setObjectName(QStringLiteral("LvChapers"));
  LvChapers->setGeometry(28, 112, 450, 217);
  LvChapers->setColumnCount(2);
  LvChapers->setHeaderLabels({QStringLiteral("序号"), QStringLiteral("章节名称")});
  LvChapers->setColumnWidth(0, 50);
  LvChapers->setColumnWidth(1, 360);
  LvChapers->header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  LvChapers->header()->setStretchLastSection(false);
  LvChapers->header()->setSectionsMovable(false);
  LvChapers->header()->setSectionsClickable(false);
  LvChapers->setSortingEnabled(false);
  LvChapers->setRootIsDecorated(false);
  LvChapers->setItemsExpandable(false);
  LvChapers->setUniformRowHeights(true);
  LvChapers->setSelectionMode(QAbstractItemView::SingleSelection);
  LvChapers->setSelectionBehavior(QAbstractItemView::SelectRows);
  LvChapers->setAllColumnsShowFocus(true);
  LvChapers->setEditTriggers(QAbstractItemView::NoEditTriggers);
  LvChapers->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
  {
    // The selection is hidden while the list lacks the focus.
    QPalette palette = LvChapers->palette();
    palette.setColor(QPalette::Inactive, QPalette::Highlight,
                     palette.color(QPalette::Inactive, QPalette::Base));
    palette.setColor(QPalette::Inactive, QPalette::HighlightedText,
                     palette.color(QPalette::Inactive, QPalette::Text));
    LvChapers->setPalette(palette);
  }

  BtnAddFile = Button(Panel2, "BtnAddFile", QStringLiteral("打开文件"), 496, 110);
  BtnCut = Button(Panel2, "BtnCut", QStringLiteral("开始分割"), 496, 145);
  BtnManual = Button(Panel2, "BtnManual", QStringLiteral("使用说明"), 496, 190);
  BtnSetup = Button(Panel2, "BtnSetup", QStringLiteral("软件设置"), 496, 225);

  ImgQQ = Image(this, "ImgQQ", QStringLiteral(":/contact.png"), 26, 355);
  TxtQQ = StaticText(this, "TxtQQ", ContactNumberText(), 60, 371);
  ImgHome = Image(this, "ImgHome", QStringLiteral(":/home.png"), 154, 356);
  const QFont homeFont = RequestedFont(10);
  TxtHome = StaticText(this, "TxtHome", HomePageText(), 190, 370, &homeFont);
  {
    QPalette palette = TxtHome->palette();
    palette.setColor(QPalette::WindowText, QColor(0, 0, 255));
    TxtHome->setPalette(palette);
    SetBackground(TxtHome, buttonFace);
  }
  StaticText2 =
      StaticText(this, "StaticText2", QStringLiteral("如果感觉好用，请推荐给您身边的朋友们！"), 352,
                 372, nullptr, 232);

  // The contact details look clickable but do nothing.
  for (QLabel* contact : {ImgQQ, TxtQQ, ImgHome, TxtHome}) {
    contact->setCursor(Qt::PointingHandCursor);
  }

  // Keyboard focus cycles through the buttons and the list only.
  setTabOrder(BtnAddFile, BtnCut);
  setTabOrder(BtnCut, LvChapers);
  setTabOrder(LvChapers, BtnManual);
  setTabOrder(BtnManual, BtnSetup);
  BtnAddFile->setFocus();

  connect(BtnAddFile, &QPushButton::clicked, this,
          [this] { TApplication::Guard([this] { BtnAddFileClick(); }); });
  connect(BtnCut, &QPushButton::clicked, this,
          [this] { TApplication::Guard([this] { BtnCutClick(); }); });
  connect(BtnManual, &QPushButton::clicked, this,
          [this] { TApplication::Guard([this] { BtnManualClick(); }); });
  connect(BtnSetup, &QPushButton::clicked, this,
          [this] { TApplication::Guard([this] { BtnSetupClick(); }); });
}

TFrmMain::~TFrmMain() = default;

void TFrmMain::BtnAddFileClick() {
  TOpenDialog openDialog;
  openDialog.Title = QStringLiteral("选择需要分割的文件");
  openDialog.InitialDir = QStringLiteral(",");
  openDialog.DefaultExt = QStringLiteral("*.txt");
  openDialog.Filter = QStringLiteral("文本文档(*.txt)|*.txt");
  if (!openDialog.Execute()) return;

  SourceFileName = openDialog.FileName;
  LvChapers->clear();
  THourGlassScope hourGlass;
  // A copy: a handler nested in the pass over waiting events may choose another file.
  const std::string fileName = SourceFileName;
  int row = 0;
  ScanChapterHeadings(
      fileName, [] { TApplication::ProcessMessages(); },
      [this, &row](const ChapterHeading& heading) {
        ++row;
        auto* item = new QTreeWidgetItem;
        item->setText(0, QString::number(row));
        item->setText(1, QString::fromStdString(heading.title));
        LvChapers->addTopLevelItem(item);
      });
}

void TFrmMain::BtnCutClick() {
  THourGlassScope hourGlass;
  TApplication::ProcessMessages();
  // The value at this moment: a file chosen in the pass above is the one split.
  SplitChapters(std::string(SourceFileName));
  TApplication::MessageBox(QStringLiteral("恭喜，文件分割完成！"), QStringLiteral("提示"),
                           QMessageBox::Information);
}

void TFrmMain::BtnManualClick() { TCommon::OpenWithExplorer(ManualPageAddress); }

void TFrmMain::BtnSetupClick() {
  // Its values are kept nowhere, so the dialog goes once it has closed (also when it
  // deletes itself on close).
  QPointer<TFrmOption> frmOption = new TFrmOption(this);
  frmOption->exec();
  delete frmOption.data();
}

}  // namespace quorla
