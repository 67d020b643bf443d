#include "app/qt_backends/browser_engine.h"

#include <QByteArray>
#include <QLoggingCategory>

namespace marlowen {

void QuietBrowserEngine() {
  // QT_LOGGING_RULES is applied after these rules, so it can turn the report back on.
  QLoggingCategory::setFilterRules(QStringLiteral("qt.webenginecontext.info=false"));
  // Chromium takes the last of repeated switches: the user's own come after ours.
  const QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
  qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--log-level=3" + (flags.isEmpty() ? QByteArray() : " " + flags));
}

}  // namespace marlowen
