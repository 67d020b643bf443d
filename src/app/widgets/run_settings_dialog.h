#pragma once

#include <QDialog>
#include <QString>
#include <functional>

class QCheckBox;
class QLabel;
class QLineEdit;

namespace marlowen {

// "运行设置": a shop's caps on member adds and whether a run resumes once the network is
// back. The dialog only shows and takes the texts; what they mean is the caller's.
class RunSettingsDialog : public QDialog {
 public:
  struct Values {
    QString addsPerHour;  // as typed; empty: no limit
    QString addsPerDay;
    bool resumeAfterOutage = true;
  };
  // `check` answers the values the seller confirms with what is wrong with them, or
  // nothing; the dialog stays open and says it until they are right.
  RunSettingsDialog(QWidget* parent, const QString& shop, const Values& values,
                    std::function<QString(const Values&)> check);

  Values Entered() const;
  void accept() override;

 private:
  std::function<QString(const Values&)> check_;
  QLineEdit* perHour_;
  QLineEdit* perDay_;
  QCheckBox* resume_;
  QLabel* problem_;
};

}  // namespace marlowen
