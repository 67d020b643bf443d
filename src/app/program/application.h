#pragma once

#include <QByteArray>
#include <QPointer>
#include <memory>

#include "app/qt_backends/qt_desktop.h"
#include "app/qt_backends/qt_message_pump.h"
#include "crm/crm_context.h"
#include "platform/controls.h"
#include "platform/settings.h"

class QWebEngineProfile;

namespace marlowen {

class CookieBridge;
class LogindSleepInhibitor;
class RunWatch;
class TrustedPortGuard;
class MainWindow;
class OpenFileDialog;
class TaskMenuController;

// What the program keeps for its whole run, made on the window thread once the
// QApplication exists: the Qt back ends of the platform layer, the controls' state, the
// browsers' profile with its cookie bridge, the main window and the commands' context.
class Application {
 public:
  // `trustedCertificate` (PEM): the one certificate the browsers accept beyond the
  // system's, for the demo stand-in's sign-in page; empty for the product.
  explicit Application(const Settings& settings, const QByteArray& trustedCertificate = {});
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Null once the window is destroyed.
  MainWindow* Window() const { return window_; }
  MainWindowControls& Controls() { return controls_; }
  CrmContext& Crm() { return crm_; }
  QWebEngineProfile* Profile() const { return profile_.get(); }
  CookieBridge& Cookies() { return *bridge_; }
  TaskMenuController& Tasks() { return *tasks_; }
  // The file dialog of "导入订单表格", apart from the window's: "导入旺旺" keeps its own name.
  OpenFileDialog& OrderFileDialog() { return *orderDialog_; }

 private:
  // "导入订单表格"
  void ImportOrders();

  Settings settings_;
  QtMessagePump pump_;
  QtDesktop desktop_;
  MainWindowControls controls_;
  // Off the record: the seller's session cookies stay in memory, never in a file.
  std::unique_ptr<QWebEngineProfile> profile_;
  std::unique_ptr<CookieBridge> bridge_;
  std::unique_ptr<TrustedPortGuard> trustedPortGuard_;  // with a trusted certificate only
  QPointer<MainWindow> window_;
  CrmContext crm_;
  std::unique_ptr<TaskMenuController> tasks_;  // the menu "任务" and the run record behind it
  std::unique_ptr<OpenFileDialog> orderDialog_;
  std::unique_ptr<LogindSleepInhibitor> inhibitor_;
  std::unique_ptr<RunWatch> runWatch_;  // keeps the machine awake and tells how a run ended
};

}  // namespace marlowen
