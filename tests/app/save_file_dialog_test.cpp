// The save dialog of "导出结果" driven as the seller drives it: a name typed into the real
// dialog, the kind picked in its list, Enter, and the question about an existing file.

#include "app/widgets/save_file_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app_test_support.h"

namespace marlowen {
namespace {

using testing::ScratchDir;

// Runs `step` on the modal dialog of type W as soon as one shows; the watch is gone once
// it ran.
template <typename W>
QPointer<QTimer> WhenShown(std::function<void(W*)> step) {
  auto* timer = new QTimer;
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, [timer, step] {
    W* shown = qobject_cast<W*>(QApplication::activeModalWidget());
    if (shown == nullptr) return;
    timer->stop();
    timer->deleteLater();
    step(shown);
  });
  timer->start();
  return timer;
}

struct Case {
  std::string typed;
  bool csvPicked;
  std::vector<std::string> existing;
  bool replace;                    // the answer to a question, if one comes
  std::string question;            // the file the question names; empty: no question
  std::optional<std::string> got;  // the file Ask() returns; none: the seller cancelled
};

TEST(SaveFileDialogTest, TheQuestionNamesTheFileThatIsWritten) {
  const Case cases[] = {
      {"result", false, {"result.xlsx"}, true, "result.xlsx", "result.xlsx"},
      {"result", false, {"result.xlsx"}, false, "result.xlsx", std::nullopt},
      {"result", true, {"result.csv", "result.xlsx"}, true, "result.csv", "result.csv"},
      {"result", true, {"result.xlsx"}, true, "", "result.csv"},
      {"result", false, {"result"}, true, "", "result.xlsx"},
      {"result.xlsx", true, {"result.xlsx"}, true, "result.xlsx", "result.xlsx"},
      {"new", false, {}, true, "", "new.xlsx"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed + (c.csvPicked ? " as CSV" : " as workbook"));
    ScratchDir dir;
    for (const std::string& name : c.existing) dir.Write(name, "the last good export");

    QStringList questions;
    bool stayedOpen = false;
    QPointer<QTimer> questionWatch;
    WhenShown<QFileDialog>([&](QFileDialog* dialog) {
      dialog->setDirectory(QString::fromStdString(dir.PathOf("")));
      if (c.csvPicked) QTest::keyClick(dialog->findChild<QComboBox*>("fileTypeCombo"), Qt::Key_Down);
      QLineEdit* name = dialog->findChild<QLineEdit*>("fileNameEdit");
      QTest::keyClicks(name, QString::fromStdString(c.typed));
      questionWatch = WhenShown<QMessageBox>([&](QMessageBox* box) {
        questions.append(box->text());
        box->button(c.replace ? QMessageBox::Yes : QMessageBox::No)->click();
      });
      QTest::keyClick(name, Qt::Key_Return);
      stayedOpen = dialog->isVisible();
      if (stayedOpen) dialog->reject();
    });

    SaveFileDialog save(nullptr);
    const std::optional<QString> got = save.Ask();
    // A question never asked leaves its watch behind; the next case starts without it.
    delete questionWatch.data();

    ASSERT_EQ(questions.size(), c.question.empty() ? 0 : 1) << questions.join(" / ").toStdString();
    if (!c.question.empty()) {
      EXPECT_EQ(questions.first(), QString::fromUtf8("%1 已存在。\n要替换它吗？").arg(QString::fromStdString(c.question)));
    }
    EXPECT_EQ(stayedOpen, !c.got.has_value());
    ASSERT_EQ(got.has_value(), c.got.has_value());
    if (got) {
      EXPECT_EQ(got->toStdString(), dir.PathOf(*c.got));
    }
    // The dialog only asks; the files are as they were.
    for (const std::string& name : c.existing) {
      QFile file(QString::fromStdString(dir.PathOf(name)));
      ASSERT_TRUE(file.open(QIODevice::ReadOnly));
      EXPECT_EQ(file.readAll(), "the last good export");
    }
  }
}

}  // namespace
}  // namespace marlowen
