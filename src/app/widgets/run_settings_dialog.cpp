/*
 * Builds the settings form and keeps it open until the caller's check finds nothing wrong. The
 * constructor fills the fields from the given values. OK leads to accept(), which passes what
 * Entered() reads to the check, then either shows the answer in the red label or closes the
 * dialog. Cancel goes to reject(), so the check is not run.
 */
#include "app/widgets/run_settings_dialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace marlowen {

RunSettingsDialog::RunSettingsDialog(QWidget* parent, const QString& shop, const Values& values,
                                     std::function<QString(const Values&)> check)
    : QDialog(parent), check_(std::move(check)) {
  setObjectName(QStringLiteral("运行设置"));
  setWindowTitle(QString::fromUtf8("运行设置"));
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(shop.isEmpty() ? QString::fromUtf8("未填写登录旺旺：以下设置用于未填写店铺时")
                                              : QString::fromUtf8("店铺：") + shop));
  auto* form = new QFormLayout;
  const QString unlimited = QString::fromUtf8("不限");
  // The fields are made without a parent; adding the form to the dialog's layout below makes the
  // dialog their owner.
  perHour_ = new QLineEdit(values.addsPerHour);
  perHour_->setObjectName(QStringLiteral("addsPerHour"));
  perHour_->setPlaceholderText(unlimited);
  perDay_ = new QLineEdit(values.addsPerDay);
  perDay_->setObjectName(QStringLiteral("addsPerDay"));
  perDay_->setPlaceholderText(unlimited);
  form->addRow(QString::fromUtf8("每小时最多添加"), perHour_);
  form->addRow(QString::fromUtf8("每天最多添加"), perDay_);
  layout->addLayout(form);
  auto* note = new QLabel(QString::fromUtf8("留空表示不限。到达上限后暂停，到点自动继续。"));
  note->setWordWrap(true);
  layout->addWidget(note);
  resume_ = new QCheckBox(QString::fromUtf8("网络恢复后自动继续"));
  resume_->setObjectName(QStringLiteral("resumeAfterOutage"));
  resume_->setChecked(values.resumeAfterOutage);
  layout->addWidget(resume_);
  problem_ = new QLabel;
  problem_->setObjectName(QStringLiteral("problem"));
  problem_->setStyleSheet(QStringLiteral("color: #c00000"));
  problem_->setWordWrap(true);
  // Hidden, the label takes no room in the layout until accept() has a problem to show.
  problem_->hide();
  layout->addWidget(problem_);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  buttons->button(QDialogButtonBox::Ok)->setText(QString::fromUtf8("确定"));
  buttons->button(QDialogButtonBox::Cancel)->setText(QString::fromUtf8("取消"));
  // accept() is virtual, so this pointer to QDialog's version still reaches the override below.
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
  setMinimumWidth(300);
}

RunSettingsDialog::Values RunSettingsDialog::Entered() const {
  return {perHour_->text(), perDay_->text(), resume_->isChecked()};
}

// An empty answer counts as right, and so does having no check at all. Otherwise returning before
// QDialog::accept() is what keeps the dialog open with the typed texts in place.
void RunSettingsDialog::accept() {
  const QString problem = check_ ? check_(Entered()) : QString();
  if (!problem.isEmpty()) {
    problem_->setText(problem);
    problem_->show();
    return;
  }
  QDialog::accept();
}

}  // namespace marlowen
