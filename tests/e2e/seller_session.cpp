#include "seller_session.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QWebEngineView>
#include <cstdio>
#include <cstdlib>

#include "app/widgets/browser.h"
#include "app/widgets/main_window.h"
#include "app/program/notice_popup.h"
#include "app/widgets/open_file_dialog.h"
#include "app/program/startup.h"
#include "web/cookie_store.h"

namespace marlowen::e2e {

namespace {

QByteArray ReadAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool HasSessionCookie() {
  for (const Cookie& cookie : CookieStore::Instance().All()) {
    if (cookie.name == standin::kSessionCookie && !cookie.value.empty()) return true;
  }
  return false;
}

// Runs a script in the page and waits for its answer.
QString RunScript(QWebEngineView* view, const QString& script) {
  QString result;
  bool done = false;
  view->page()->runJavaScript(script, [&](const QVariant& value) {
    result = value.toString();
    done = true;
  });
  WaitFor([&] { return done; }, 60000);
  return result;
}

// How often a popup (menu, tag box) is opened again when it closed before the click.
constexpr int kPopupAttempts = 3;

// Qt's menus and item views take a release for a choice only once the pointer has moved
// from where the popup opened and a moment has passed, as a hand's click would.
void ClickAsAHandWould(QWidget* widget, QPoint at) {
  QTest::mouseMove(widget, at);
  QTest::qWait(QApplication::doubleClickInterval() + 50);
  QTest::mouseClick(widget, Qt::LeftButton, {}, at);
}

// Clicks the menu bar's entry for `menu`, then `item` in it; true once the item ran.
bool ChooseIn(QMenuBar* bar, QMenu* menu, const QString& item) {
  QAction* chosen = nullptr;
  for (QAction* action : menu->actions()) {
    if (action->text() == item) chosen = action;
  }
  if (chosen == nullptr) return false;
  bool triggered = false;
  const QMetaObject::Connection noted =
      QObject::connect(chosen, &QAction::triggered, [&triggered] { triggered = true; });
  // Another program on the same display can take the pointer and close a popup before
  // the click lands; the seller would simply open the menu again.
  for (int attempt = 0; attempt < kPopupAttempts && !triggered; ++attempt) {
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(menu->menuAction()).center());
    if (!WaitFor([&] { return menu->isVisible(); }, 5000)) continue;
    ClickAsAHandWould(menu, menu->actionGeometry(chosen).center());
  }
  QObject::disconnect(noted);
  if (menu->isVisible()) menu->close();
  return triggered;
}

}  // namespace

RunPauses QuickPauses() {
  RunPauses pauses;
  pauses.afterTokenFetch = 20000;
  pauses.dispatcherPass = 20000;
  pauses.parameterBackOff = 200000;
  pauses.restrictedBackOff = 400000;
  pauses.afterRow = 30000;
  return pauses;
}

bool ChooseFrom(QMainWindow& window, const QString& menuTitle, const QString& item) {
  QMenuBar* bar = window.menuBar();
  for (QAction* action : bar->actions()) {
    if (action->text() == menuTitle && action->menu() != nullptr) return ChooseIn(bar, action->menu(), item);
  }
  return false;
}

bool PickTagIn(QMainWindow& window, int index) {
  auto* combo = window.findChild<QComboBox*>(QString::fromUtf8("组合框1"));
  if (combo == nullptr || index >= combo->count()) return false;
  QAbstractItemView* list = combo->view();
  for (int attempt = 0; attempt < kPopupAttempts; ++attempt) {
    QTest::mouseClick(combo, Qt::LeftButton);
    if (!WaitFor([&] { return list->isVisible(); }, 5000)) continue;
    ClickAsAHandWould(list->viewport(), list->visualRect(combo->model()->index(index, 0)).center());
    if (WaitFor([&] { return !list->isVisible() && combo->currentIndex() == index; }, 2000)) return true;
    combo->hidePopup();
  }
  return false;
}

void TypeInto(QMainWindow& window, const char* editName, const QString& text) {
  auto* edit = window.findChild<QLineEdit*>(QString::fromUtf8(editName));
  QTest::mouseClick(edit, Qt::LeftButton);
  QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClicks(edit, text);
}

Settings DemoSettingsOn(int httpPort, int tlsPort) {
  return DemoSettings(httpPort, tlsPort);
}

BoxClicker::BoxClicker() { startTimer(20); }

void BoxClicker::timerEvent(QTimerEvent*) {
  // What runs before the answer may wait, and this timer fires again meanwhile.
  if (answering_) return;
  auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
  if (box == nullptr || !box->isVisible()) return;
  QAbstractButton* ok = box->button(QMessageBox::Ok);
  if (ok == nullptr || !ok->isVisible()) return;
  texts_.append(box->text());
  answering_ = true;
  if (beforeAnswer) beforeAnswer(box);
  QTest::mouseClick(ok, Qt::LeftButton);
  answering_ = false;
}

SellerSession::SellerSession(standin::MarketplaceOptions market, RunPauses pauses, SessionPorts ports)
    : market_(std::make_unique<standin::MarketplaceServer>(std::move(market))) {
  // The single-instance mark lives in a folder of this session's own, so other programs'
  // tests running beside it never count as another copy.
  hadRuntimeDir_ = qEnvironmentVariableIsSet("XDG_RUNTIME_DIR");
  oldRuntimeDir_ = qgetenv("XDG_RUNTIME_DIR");
  qputenv("XDG_RUNTIME_DIR", runtimeDir_.path().toLocal8Bit());

  const QString certificate = QStringLiteral(MARLOWEN_DEMO_CERT);
  const QString key = certificate.left(certificate.lastIndexOf('/')) + "/key.pem";
  if (!market_->Start("127.0.0.1", ports.http) ||
      !market_->StartTls("127.0.0.1", ports.tls, certificate.toStdString(), key.toStdString())) {
    setupError_ = "the marketplace stand-in could not listen";
    return;
  }
  CookieStore::Instance().Clear();
  program_ = std::make_unique<Application>(DemoSettingsOn(market_->Port(), market_->TlsPort()),
                                           ReadAll(certificate));
  program_->Crm().pauses = pauses;
  program_->Window()->FileDialog().SetChooser([this] { return fileAnswer_; });
  program_->OrderFileDialog().SetChooser([this] { return fileAnswer_; });
  // As main() starts the program.
  InstallNoticePopupStep(program_->Crm());
  RunStartup(*program_);
  if (program_->Window() == nullptr || !program_->Window()->isVisible()) {
    setupError_ = "the start-up did not show the window";
    return;
  }
  program_->Window()->activateWindow();
  QApplication::setActiveWindow(program_->Window());
}

SellerSession::~SellerSession() {
  CloseNoticePopup();
  if (program_ && !WaitForRunThreads(program_->Crm(), 10000000)) {
    // A run that never ends keeps threads that use the window's controls; tearing the
    // window down under them would only add a crash to the failure already reported.
    std::fputs("The run's threads are still going; leaving without tearing the window down.\n", stderr);
    std::_Exit(1);
  }
  program_.reset();
  market_->Stop();
  CookieStore::Instance().Clear();
  if (hadRuntimeDir_) {
    qputenv("XDG_RUNTIME_DIR", oldRuntimeDir_);
  } else {
    qunsetenv("XDG_RUNTIME_DIR");
  }
}

MainWindow& SellerSession::Window() { return *program_->Window(); }

QWidget* SellerSession::Control(const char* objectName) {
  return Window().findChild<QWidget*>(QString::fromUtf8(objectName));
}

void SellerSession::ShowPage(int page) {
  QTabWidget* tabs = Window().Tabs();
  QTabBar* bar = tabs->tabBar();
  QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(page).center());
}

std::optional<QRect> SellerSession::LoginFieldRect(const QString& selector) {
  const QString answer = RunScript(
      Window().SignInBrowser(),
      QString("(function(){var e=document.querySelector('%1');if(!e||document.readyState!=='complete')"
              "return '';var r=e.getBoundingClientRect();return [r.left,r.top,r.width,r.height].join(',');})()")
          .arg(selector));
  const QStringList parts = answer.split(',');
  if (parts.size() != 4) return std::nullopt;
  return QRectF(parts[0].toDouble(), parts[1].toDouble(), parts[2].toDouble(), parts[3].toDouble()).toRect();
}

bool SellerSession::WaitForLoginForm() {
  ShowPage(kSignInPage);
  BrowserView* view = Window().SignInBrowser();
  return WaitFor(
      [&] {
        nameField_ = LoginFieldRect("input[name=loginName]");
        passwordField_ = LoginFieldRect("input[name=password]");
        button_ = LoginFieldRect("button[type=submit]");
        return nameField_ && passwordField_ && button_ && view->focusProxy() != nullptr;
      },
      20000);
}

bool SellerSession::SignIn(const QString& loginName, const QString& password) {
  if (!WaitForLoginForm()) return false;
  BrowserView* view = Window().SignInBrowser();
  const QRect nameField = *nameField_;
  const QRect passwordField = *passwordField_;
  const QRect button = *button_;
  // The page's coordinates are the view's; the seller can click only what the frame
  // around the view lets through.
  QWidget* frame = view->parentWidget();
  QWidget* surface = view->focusProxy();
  for (const QRect& field : {nameField, passwordField, button}) {
    if (!frame->rect().contains(view->mapTo(frame, field.center()))) return false;
  }
  auto click = [&](const QRect& field) {
    QTest::mouseClick(surface, Qt::LeftButton, {}, surface->mapFrom(view, field.center()));
  };
  // A freshly shown page takes input only once it has drawn its first frame.
  QTest::qWait(300);
  click(nameField);
  QTest::keyClicks(surface, loginName);
  click(passwordField);
  QTest::keyClicks(surface, password);
  click(button);
  return WaitFor(HasSessionCookie, 60000);
}

bool SellerSession::ChooseMenuItem(const QString& item) {
  return ChooseIn(Window().menuBar(), Window().Menu(), item);
}

void SellerSession::AnswerFileDialogWith(const QString& path) { fileAnswer_ = path; }

bool SellerSession::PickTag(int index) {
  ShowPage(kWorkPage);
  return PickTagIn(Window(), index);
}

void SellerSession::TypeInto(const char* editName, const QString& text) {
  ShowPage(kWorkPage);
  e2e::TypeInto(Window(), editName, text);
}

}  // namespace marlowen::e2e
