/*
 * Builds the program's long-lived objects in dependency order and takes them down in the
 * destructor. The platform layer gets its message pump and desktop first; then come the cookie
 * bridge, the window with its commands, and the objects that need the window. User actions enter
 * through the command callbacks, and both imports run through the task controller's RecordImport.
 */
#include "app/program/application.h"

#include <QCoreApplication>
#include <QSslCertificate>
#include <QWebEngineProfile>

#include "app/widgets/browser.h"
#include "app/program/buyer_list_commands.h"
#include "app/widgets/column_picker_dialog.h"
#include "app/qt_backends/cookie_bridge.h"
#include "app/program/links.h"
#include "app/qt_backends/logind_sleep_inhibitor.h"
#include "app/widgets/main_window.h"
#include "app/widgets/open_file_dialog.h"
#include "app/program/order_import.h"
#include "app/program/run_watch.h"
#include "app/program/task_menu_controller.h"
#include "app/program/task_menu.h"
#include "crm/run_commands.h"
#include "web/cookie_store.h"

namespace marlowen {

Application::Application(const Settings& settings, const QByteArray& trustedCertificate)
    : settings_(settings), profile_(std::make_unique<QWebEngineProfile>()) {
  SetThreadMessagePump(&pump_);
  SetDesktop(&desktop_);
  bridge_ = std::make_unique<CookieBridge>(profile_->cookieStore(), CookieStore::Instance());

  // The commands look up tasks_ and crm_ when called, not now. Both are set up only after the
  // window is made, so no import or run command may fire during construction.
  MainWindowCommands commands;
  commands.copyBuyerId = [this] { CopyBuyerId(controls_.buyerList); };
  commands.fetchTagList = [this] { FetchTagList(crm_); };
  commands.importBuyerList = [this] {
    if (!window_ || tasks_->RefuseWhileBusy()) return;
    OpenFileDialog& dialog = window_->FileDialog();
    // The name is passed as a function because the seller picks the file only once the import
    // itself is running.
    tasks_->RecordImport(TaskMenuController::Work::kImportingBuyers, [&dialog] { return dialog.FileName(); },
                          [this, &dialog] { ImportBuyerList(controls_.buyerList, dialog); });
  };
  commands.startRun = [this] {
    if (!tasks_->RefuseRunWhileBusy()) StartRun(crm_);
  };
  commands.openOfficialSite = [this] { OpenOfficialSite(settings_); };
  commands.openContactChat = [this] { OpenContactChat(settings_); };
  commands.openVideoTutorial = [this] { OpenVideoTutorial(settings_); };
  window_ = new MainWindow(settings_, controls_, profile_.get(), std::move(commands));
  // The program ends when its main window is gone, by the seller or by the start-up.
  QObject::connect(window_, &QObject::destroyed, QCoreApplication::instance(), &QCoreApplication::quit,
                   Qt::QueuedConnection);

  if (!trustedCertificate.isEmpty()) {
    // For example, a loginHost of "localhost:8443" gives host "localhost" and port 8443; without a
    // port, 443 is used.
    const QList<QSslCertificate> certificates = QSslCertificate::fromData(trustedCertificate, QSsl::Pem);
    // Where the settings put the sign-in page: the stand-in's TLS port.
    const QUrl signIn(QStringLiteral("https://") + QString::fromStdString(settings_.loginHost));
    if (!certificates.isEmpty()) {
      const TrustedCertificate trusted{certificates.first(), signIn.host(), signIn.port(443)};
      window_->SignInBrowser()->Page()->TrustCertificate(trusted);
      window_->HiddenBrowser()->Page()->TrustCertificate(trusted);
      trustedPortGuard_ = std::make_unique<TrustedPortGuard>(trusted);
      // The profile does not own its interceptor, so the guard has to outlive it; the destructor
      // resets the profile while the guard still exists.
      profile_->setUrlRequestInterceptor(trustedPortGuard_.get());
    }
  }

  crm_.settings = settings_;
  crm_.controls = &controls_;
  crm_.hiddenBrowser = window_->HiddenBrowser();
  orderDialog_ = std::make_unique<OpenFileDialog>(window_, QString::fromUtf8("订单表格 (*.csv *.txt *.tsv *.xlsx *.xls *.CSV *.TXT *.TSV *.XLSX *.XLS);;所有文件 (*)"));
  tasks_ = std::make_unique<TaskMenuController>(*window_, controls_, crm_, [this] { ImportOrders(); });
  inhibitor_ = std::make_unique<LogindSleepInhibitor>();
  runWatch_ = std::make_unique<RunWatch>(crm_, window_, *inhibitor_);
}

void Application::ImportOrders() {
  if (!window_) return;
  std::string path;
  // path stays empty until the dialog is accepted. Both callbacks refer to this local variable, so
  // they are valid only until ImportOrders returns.
  tasks_->RecordImport(TaskMenuController::Work::kImportingOrders, [&path] { return path; }, [this, &path] {
    // Unlike "导入旺旺", Cancel reads nothing: the last file's buyers are in the list already.
    if (!orderDialog_->Show()) return;
    path = orderDialog_->FileName();
    ImportOrderFile(controls_.buyerList, path,
                    [this](const std::vector<ColumnSample>& columns) { return PickBuyerColumn(window_, columns); });
  });
}

Application::~Application() {
  // The run watch was given the inhibitor and the window, so it goes before either.
  runWatch_.reset();
  inhibitor_.reset();
  orderDialog_.reset();
  // Pages go before their profile, and the profile before the QApplication.
  delete window_.data();
  // The bridge was built on the profile's cookie store and must not outlast it.
  bridge_.reset();
  profile_.reset();
  // The platform layer holds plain pointers to members of this object. They are cleared last, so
  // the teardown above still has a desktop and a pump.
  SetDesktop(nullptr);
  SetThreadMessagePump(nullptr);
}

}  // namespace marlowen
