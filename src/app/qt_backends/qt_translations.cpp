#include "app/qt_backends/qt_translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace marlowen {

void InstallQtTranslations(const QLocale& locale) {
  if (locale.language() != QLocale::Chinese) return;
  // "qt" is the catalogue that pulls in qtbase and the other modules' texts.
  auto* translator = new QTranslator(QCoreApplication::instance());
  if (translator->load(locale, QStringLiteral("qt"), QStringLiteral("_"),
                       QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    QCoreApplication::installTranslator(translator);
  } else {
    delete translator;
  }
}

}  // namespace marlowen
