// Qt's own dialogs speak Chinese for a Chinese locale (Debian's qt6-translations-l10n) and
// stay English for any other.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QPushButton>
#include <QTranslator>

#include "app/qt_backends/qt_translations.h"

namespace marlowen {
namespace {

void RemoveTranslations() {
  for (QTranslator* translator : qApp->findChildren<QTranslator*>()) {
    QCoreApplication::removeTranslator(translator);
    delete translator;
  }
}

TEST(QtTranslations, QtsFileDialogInTheLocalesChineseAndEnglishForOtherLanguages) {
  struct Case {
    const char* locale;
    const char* title;   // of the dialog that opens a file
    const char* cancel;  // its button
  };
  const Case cases[] = {
      {"zh_CN", "打开", "取消"},
      {"zh_TW", "開啟", "取消"},
      {"en_US", "Open", "Cancel"},
      {"de_DE", "Open", "Cancel"},  // Qt has German, but the program's window is Chinese anyway
  };
  for (const Case& c : cases) {
    InstallQtTranslations(QLocale(QString::fromUtf8(c.locale)));
    QFileDialog dialog;
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    EXPECT_EQ(dialog.windowTitle().toStdString(), c.title) << c.locale;
    auto* buttons = dialog.findChild<QDialogButtonBox*>();
    ASSERT_NE(buttons, nullptr);
    EXPECT_EQ(buttons->button(QDialogButtonBox::Cancel)->text().remove('&').toStdString(), c.cancel) << c.locale;
    RemoveTranslations();
  }
}

}  // namespace
}  // namespace marlowen
