#pragma once

// The whole program as a seller meets it: the marketplace stand-in (sign-in page over TLS
// with the demo's certificate), the window made and started exactly as main() does, and
// the seller's hands: real clicks and keys into the window, its menu, its tag box and the
// browser's login form.

#include <QObject>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>
#include <optional>
#include <string>

#include "app/program/application.h"
#include "crm/run_commands.h"
#include "marketplace.h"
#include "support/wait_for.h"

class QMainWindow;
class QMessageBox;
class QWidget;

namespace marlowen::e2e {

using test::WaitFor;

// Short pauses, so a run takes seconds; the back-offs stay long enough to be seen if the
// marketplace asked for one. The rules of the pacing are the product's.
RunPauses QuickPauses();

// The seller's hands on any main window of the program, for tests that start it without
// a session: clicks the menu `menuTitle` in the menu bar, then `item`; true once the item ran.
bool ChooseFrom(QMainWindow& window, const QString& menuTitle, const QString& item);
// Opens the window's tag box and clicks the entry at `index`.
bool PickTagIn(QMainWindow& window, int index);
// Clicks into the window's edit box `editName`, selects what it holds and types `text`.
void TypeInto(QMainWindow& window, const char* editName, const QString& text);

// Clicks OK on every message box that comes up on the window thread, as the seller
// would, and keeps what each one said.
class BoxClicker : public QObject {
 public:
  BoxClicker();
  QStringList Texts() const { return texts_; }
  bool Saw(const QString& text) const { return texts_.contains(text); }
  // Runs on the window thread while the box is up, before it is answered.
  std::function<void(QMessageBox*)> beforeAnswer;

 protected:
  void timerEvent(QTimerEvent* event) override;

 private:
  QStringList texts_;
  bool answering_ = false;
};

struct SessionPorts {
  int http = 0;  // 0: free ports
  int tls = 0;
};

class SellerSession {
 public:
  SellerSession(standin::MarketplaceOptions market, RunPauses pauses, SessionPorts ports = {});
  ~SellerSession();
  SellerSession(const SellerSession&) = delete;
  SellerSession& operator=(const SellerSession&) = delete;

  // What went wrong while setting up; empty when the window is up and shown.
  const std::string& SetupError() const { return setupError_; }

  standin::MarketplaceServer& Market() { return *market_; }
  Application& Program() { return *program_; }
  MainWindow& Window();
  QWidget* Control(const char* objectName);

  // Shows the sign-in page and waits until its browser shows the login form.
  bool WaitForLoginForm();
  // Signs in through the login form with clicks and keys; true once the browser's session
  // cookie has reached the requests.
  bool SignIn(const QString& loginName, const QString& password);
  // Clicks "菜单" in the menu bar, then the item. False when the item is not there.
  bool ChooseMenuItem(const QString& item);
  // What the file dialogs ("导入旺旺", "导入订单表格") answer the next time one is shown.
  void AnswerFileDialogWith(const QString& path);
  // Opens the tag box and clicks the entry at `index`.
  bool PickTag(int index);
  // Clicks into an edit box, selects what it holds and types `text` over it.
  void TypeInto(const char* editName, const QString& text);
  void ShowPage(int page);

 private:
  std::optional<QRect> LoginFieldRect(const QString& selector);

  QTemporaryDir runtimeDir_;
  QByteArray oldRuntimeDir_;
  bool hadRuntimeDir_ = false;
  std::unique_ptr<standin::MarketplaceServer> market_;
  std::unique_ptr<Application> program_;
  std::optional<QString> fileAnswer_;
  // Where the login form's fields are in the page, once it has loaded.
  std::optional<QRect> nameField_;
  std::optional<QRect> passwordField_;
  std::optional<QRect> button_;
  std::string setupError_;
};

// The settings of the demo flavour with every host on the given stand-in ports.
Settings DemoSettingsOn(int httpPort, int tlsPort);

}  // namespace marlowen::e2e
