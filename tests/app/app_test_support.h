/*
 * Supplies the window tests with a common footing: settings with a dead sign-in host, a catcher
 * for addresses bound for the browser, and a scratch folder. Catcher and folder set themselves up
 * when built and undo it when destroyed. A test therefore builds the catcher before the first
 * click and keeps it until the addresses are compared.
 */
#pragma once

#include <QCoreApplication>
#include <QDesktopServices>
#include <QObject>
#include <QStringList>
#include <QUrl>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "platform/settings.h"
#include "support/texts.h"
#include "support/wait_for.h"

namespace marlowen::testing {

// Settings whose hosts answer nothing, so the windows never wait on the network.
inline Settings OfflineSettings() {
  Settings s = DemoSettings();
  s.loginHost = "127.0.0.1:9";
  return s;
}

using test::WaitFor;

// Catches what the desktop services would open in a browser.
class OpenedAddresses : public QObject {
  Q_OBJECT
 public:
  OpenedAddresses() {
    QDesktopServices::setUrlHandler("http", this, "open");
    QDesktopServices::setUrlHandler("https", this, "open");
  }
  // The handlers are registered for the whole process, so they go with the object they point to.
  ~OpenedAddresses() override {
    QDesktopServices::unsetUrlHandler("http");
    QDesktopServices::unsetUrlHandler("https");
  }
  QStringList urls;

 public slots:
  void open(const QUrl& url) { urls.append(url.toString()); }
};

// A scratch folder removed with the object.
class ScratchDir {
 public:
  ScratchDir() {
    // The process id separates test programs running side by side, the counter the folders within
    // one: the first ends in "_1".
    path_ = std::filesystem::temp_directory_path() /
            ("marlowen_app_test_" + std::to_string(QCoreApplication::applicationPid()) + "_" +
             std::to_string(++count_));
    std::filesystem::create_directories(path_);
  }
  ~ScratchDir() { std::filesystem::remove_all(path_); }
  std::string Write(const std::string& name, const std::string& bytes) const {
    const auto file = path_ / name;
    std::ofstream(file, std::ios::binary) << bytes;
    return file.string();
  }
  std::string PathOf(const std::string& name) const { return (path_ / name).string(); }

 private:
  static inline int count_ = 0;
  std::filesystem::path path_;
};

}  // namespace marlowen::testing
