#include "app/widgets/main_window.h"

#include <QComboBox>
#include <QCursor>
#include <QEvent>
#include <QFontInfo>
#include <QFontMetrics>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPixmap>
#include <QProgressBar>
#include <QTabWidget>
#include <QTimer>
#include <QTableView>

#include "app/widgets/browser.h"
#include "app/widgets/unreachable_notice.h"
#include "app/widgets/buyer_list_view.h"
#include "app/widgets/click_label.h"
#include "app/widgets/control_views.h"
#include "app/qt_backends/local_text.h"
#include "app/widgets/open_file_dialog.h"
#include "app/qt_backends/qt_desktop.h"

namespace marlowen {

namespace {

constexpr int kNoPage = -1;

QString Utf8(const char* text) { return QString::fromUtf8(text); }

// The designed widths leave some labels' texts a pixel or a few short at today's fonts: the
// font steps down until the text's ink lies inside the label.
QLabel* FitText(QLabel* label) {
  constexpr int kSmallestPixels = 9;
  QFont font = label->font();
  for (int pixels = QFontInfo(font).pixelSize(); pixels > kSmallestPixels; --pixels) {
    if (QFontMetrics(font).tightBoundingRect(label->text()).right() < label->contentsRect().width()) break;
    font.setPixelSize(pixels - 1);
  }
  label->setFont(font);
  return label;
}

}  // namespace

MainWindow::MainWindow(const Settings& settings, MainWindowControls& controls, QWebEngineProfile* profile,
                       MainWindowCommands commands)
    : controls_(controls), commands_(std::move(commands)) {
  setObjectName("MainWindow");
  setProperty(kWindowClassProperty, "WTWindow");
  // The start-up reads the running version out of the caption: no V may stand before it.
  setWindowTitle(Utf8("Tarnwick淘宝MarlowenV1.7----QQ") + LocalToQString(settings.contactNumber));
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowFlag(Qt::WindowMaximizeButtonHint, false);
  client_ = new QWidget(this);
  setCentralWidget(client_);
  fileDialog_ = std::make_unique<OpenFileDialog>(this);
  BuildMenu();
  BuildControls(settings, profile);
  ShowPage(kSignInPage);
  FitOuterGeometry();
}

MainWindow::~MainWindow() = default;

void MainWindow::BuildMenu() {
  menu_ = menuBar()->addMenu(Utf8("菜单"));
  menu_->setObjectName(Utf8("菜单"));
  const std::pair<const char*, std::function<void()>*> items[] = {
      {"复制旺旺", &commands_.copyBuyerId},
      {"获取标签", &commands_.fetchTagList},
      {"导入旺旺", &commands_.importBuyerList},
      {"开始添加", &commands_.startRun},
  };
  for (const auto& [text, command] : items) {
    menu_->addAction(Utf8(text), this, [command] {
      if (*command) (*command)();
    });
  }
  menu_->addSeparator();
  menu_->addAction(Utf8("Tarnwick软件官网"), this, [this] {
    if (commands_.openOfficialSite) commands_.openOfficialSite();
  });
}

template <typename W>
W* MainWindow::Place(W* widget, const char* name, int page, int x, int y, int width, int height) {
  widget->setParent(client_);
  widget->setObjectName(Utf8(name));
  widget->setGeometry(x, y, width, height);
  if (page != kNoPage) pageControls_.emplace_back(widget, page);
  return widget;
}

void MainWindow::BuildControls(const Settings& settings, QWebEngineProfile* profile) {
  tabs_ = Place(new QTabWidget, "选择夹1", kNoPage, 0, 0, 480, 384);
  tabs_->addTab(new QWidget, Utf8("登录"));
  tabs_->addTab(new QWidget, Utf8("添加"));
  connect(tabs_, &QTabWidget::currentChanged, this, &MainWindow::ShowPage);

  // The sign-in page: the marketplace's login form, seen through a frame.
  auto* site = Place(new ClickLabel(Utf8("Tarnwick软件唯一官网：") + LocalToQString(settings.officialSiteAddress)),
                     "超级链接框1", kSignInPage, -1, 301, 473, 16);
  site->setStyleSheet("color: #0000ee; text-decoration: underline;");
  site->setCursor(Qt::PointingHandCursor);
  connect(site, &ClickLabel::pressed, this, [this] {
    if (commands_.openOfficialSite) commands_.openOfficialSite();
  });
  auto* frame = Place(new QFrame, "外形框1", kSignInPage, 7, 26, 456, 264);
  frame->setFrameShape(QFrame::Box);
  signInBrowser_ = new BrowserView(profile, frame);
  signInBrowser_->setObjectName(Utf8("超文本浏览框1"));
  signInBrowser_->setGeometry(-648, -113, 1193, 416);
  unreachableNotice_ = new UnreachableNotice(signInBrowser_, frame);
  signInBrowser_->Navigate("https://" + settings.loginHost + "/member/login.jhtml");

  // The work page.
  FitText(Place(new QLabel(Utf8("登录旺旺：")), "标签1", kWorkPage, 11, 32, 53, 16));
  BindLineEdit(controls_.loginName, Place(new QLineEdit, "编辑框1", kWorkPage, 70, 28, 90, 24));
  controls_.loginName.SetText(settings.defaultLoginName);
  FitText(Place(new QLabel(Utf8("标签：")), "标签3", kWorkPage, 178, 30, 32, 16));
  auto* tagBox = Place(new QComboBox, "组合框1", kWorkPage, 214, 29, 80, 20);
  // The list opens below the box, where a quick click lands on the entry it points at, not
  // around the current entry laid over the box (the default of some styles).
  tagBox->setStyleSheet(QStringLiteral("QComboBox { combobox-popup: 0; }"));
  BindComboBox(controls_.tagBox, tagBox);
  FitText(Place(new QLabel(Utf8("支持子帐号")), "标签5", kWorkPage, 307, 30, 64, 16));
  FitText(Place(new QLabel(Utf8("线程数：")), "标签2", kWorkPage, 378, 31, 40, 16));
  BindLineEdit(controls_.threadCount, Place(new QLineEdit, "编辑框_线程", kWorkPage, 422, 29, 39, 20));
  controls_.threadCount.SetText("10");
  auto* video = Place(new ClickLabel(Utf8("视频教程")), "标签4", kWorkPage, 418, -1, 54, 20);
  video->setCursor(Qt::PointingHandCursor);
  connect(video, &ClickLabel::pressed, this, [this] {
    if (commands_.openVideoTutorial) commands_.openVideoTutorial();
  });
  buyerList_ = Place(new QTableView, "超级列表框1", kWorkPage, 8, 59, 464, 221);
  BindBuyerList(controls_.buyerList, buyerList_);
  buyerList_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(buyerList_, &QWidget::customContextMenuRequested, this, &MainWindow::ShowListMenu);
  auto* progress = Place(new QProgressBar, "进度条1", kWorkPage, 8, 280, 464, 16);
  progress->setTextVisible(false);
  BindProgressBar(controls_.progressBar, progress);
  BindLabel(controls_.addedCount, Place(new QLabel, "透明标签1", kWorkPage, 8, 303, 176, 12), 176);
  // The contact picture at 398 lies over the line's last pixels: the text ends before it.
  BindLabel(controls_.statusLine, Place(new QLabel, "透明标签3", kWorkPage, 189, 303, 235, 12), 398 - 189 - 2);
  contactPicture_ = Place(new ClickLabel, "图片框1", kWorkPage, 398, 304, 64, 20);
  contactPicture_->setCursor(Qt::PointingHandCursor);
  connect(contactPicture_, &ClickLabel::pressed, this, [this] {
    if (commands_.openContactChat) commands_.openContactChat();
  });

  // Outside the client area: the seller never sees it.
  hiddenBrowser_ = Place(new BrowserView(profile, nullptr), "超文本浏览框2", kNoPage, 520, 32, 344, 240);
  // Out of sight in any case; hidden as a widget too, so the engine starts no renderer
  // process for its blank page before a run sends it somewhere (a page loads all the same).
  hiddenBrowser_->hide();

  for (const auto& [widget, page] : pageControls_) widget->raise();
}

void MainWindow::ShowPage(int page) {
  for (const auto& [widget, onPage] : pageControls_) widget->setVisible(onPage == page);
}

void MainWindow::FitOuterGeometry() {
  // The frame's size is known only once the window system has framed the window.
  const QRect frame = frameGeometry();
  const QRect inner = geometry();
  // Held at its designed size: a larger window would bring the hidden browser at 520,32
  // into view, so the seller can neither resize nor maximise it.
  setFixedSize(kMainWindowWidth - (frame.width() - inner.width()), kMainWindowHeight - (frame.height() - inner.height()));
  move(0, 0);
}

void MainWindow::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  // A window manager may maximise even a window of fixed size (a key, a double click).
  if (event->type() == QEvent::WindowStateChange && (windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen))) {
    QTimer::singleShot(0, this, [this] {
      setWindowState(windowState() & ~(Qt::WindowMaximized | Qt::WindowFullScreen));
      FitOuterGeometry();
    });
  }
}

void MainWindow::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  FitOuterGeometry();
  QTimer::singleShot(0, this, &MainWindow::FitOuterGeometry);
}

void MainWindow::Show() { show(); }

void MainWindow::Hide() { hide(); }

void MainWindow::SetEnabled(bool enabled) { setEnabled(enabled); }

void MainWindow::Destroy() {
  if (destroyed_) return;
  destroyed_ = true;
  hide();
  deleteLater();
}

void MainWindow::SetContactPicture(const Bytes& image) {
  QPixmap picture;
  if (!image.empty()) picture.loadFromData(image.data(), static_cast<uint>(image.size()));
  contactPicture_->setPixmap(picture);
}

void MainWindow::ShowListMenu() {
  // Built for this one showing from the same items, so a choice runs the same handler.
  auto* popup = new QMenu(this);
  popup->addActions(menu_->actions());
  popup->setAttribute(Qt::WA_DeleteOnClose);
  popup->popup(QCursor::pos());
}

}  // namespace marlowen
