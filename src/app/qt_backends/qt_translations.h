#pragma once

#include <QLocale>

namespace marlowen {

// Qt's own texts (the file dialog, the buttons of the boxes, the menus of the edit boxes)
// in `locale`'s language when that is Chinese, from Qt's translations as Debian installs
// them (qt6-translations-l10n); for any other language Qt keeps its English. Once the
// QApplication exists, before the first dialog.
void InstallQtTranslations(const QLocale& locale);

}  // namespace marlowen
