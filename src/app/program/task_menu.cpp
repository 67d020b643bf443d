/*
 * Builds the task menu and ties each item to one function in a shared TaskMenuCommands. Plain
 * items call theirs without arguments, and the checkable ones pass on their new state. An empty
 * function makes its item do nothing when clicked, though the item still appears. Items show in
 * the order they are added here, and the two checkable ones can be found again later by object
 * name.
 */
#include "app/program/task_menu.h"

#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <initializer_list>
#include <memory>
#include <utility>

namespace marlowen {

namespace {

constexpr const char* kMenuName = "任务";
// Object names, not captions: addCheck sets them and the finders at the end search for them, so a
// caption can change without breaking the lookup.
constexpr const char* kSkipItemName = "skipKnownBuyers";
constexpr const char* kNextTagItemName = "nextTagWhenFull";

}  // namespace

// The menu bar owns the returned menu, so the caller must not delete it.
QMenu* AddTaskMenu(QMainWindow& window, TaskMenuCommands commands) {
  QMenu* menu = window.menuBar()->addMenu(QString::fromUtf8(kMenuName));
  menu->setObjectName(QString::fromUtf8(kMenuName));
  // The actions outlive this call; they share one copy of the commands.
  const auto shared = std::make_shared<TaskMenuCommands>(std::move(commands));
  using Item = std::pair<const char*, std::function<void()> TaskMenuCommands::*>;
  const auto addItems = [&](std::initializer_list<Item> items) {
    for (const auto& [text, command] : items) {
      // The member pointer is copied into the lambda because the initializer list is gone once
      // addItems returns. The function itself is looked up at each click, and the test matters
      // because calling an empty std::function throws.
      menu->addAction(QString::fromUtf8(text), menu, [shared, command] {
        if ((*shared).*command) ((*shared).*command)();
      });
    }
  };
  addItems({
      {"停止添加", &TaskMenuCommands::stopRun},
      {"继续添加", &TaskMenuCommands::continueRun},
      {"重试失败", &TaskMenuCommands::retryFailedRows},
      {"载入上次名单", &TaskMenuCommands::loadLastList},
      {"导出结果", &TaskMenuCommands::exportResults},
      {"导入订单表格", &TaskMenuCommands::importOrderFile},
  });
  using Check = std::function<void(bool)> TaskMenuCommands::*;
  const auto addCheck = [&](const char* text, const char* name, Check command) {
    QAction* item = menu->addAction(QString::fromUtf8(text));
    item->setObjectName(QString::fromUtf8(name));
    item->setCheckable(true);
    // Told of the seller's clicks only: a caller that sets the state itself is not told back.
    QObject::connect(item, &QAction::triggered, menu, [shared, command](bool on) {
      if ((*shared).*command) ((*shared).*command)(on);
    });
  };
  addCheck("跳过已完成的买家", kSkipItemName, &TaskMenuCommands::skipKnownBuyers);
  addCheck("标签满后换下一个标签", kNextTagItemName, &TaskMenuCommands::nextTagWhenFull);
  // Qt emits this just before the menu appears, which gives the owner a chance to bring the check
  // marks up to date.
  QObject::connect(menu, &QMenu::aboutToShow, menu, [shared] {
    if (shared->aboutToShow) shared->aboutToShow();
  });
  menu->addAction(QString::fromUtf8("运行设置…"), menu, [shared] {
    if (shared->openRunSettings) shared->openRunSettings();
  });
  menu->addAction(QString::fromUtf8("历史名单…"), menu, [shared] {
    if (shared->openHistory) shared->openHistory();
  });
  // The commands that take rows out of the list come last, away from the ones used daily.
  addItems({
      {"清空名单", &TaskMenuCommands::clearList},
      {"删除选中行", &TaskMenuCommands::deleteSelectedRows},
  });
  return menu;
}

// Works because addCheck creates the action as a direct child of the menu. The result is null for
// a menu that holds no such item.
QAction* SkipKnownBuyersItem(const QMenu& menu) {
  return menu.findChild<QAction*>(QString::fromUtf8(kSkipItemName), Qt::FindDirectChildrenOnly);
}

QAction* NextTagWhenFullItem(const QMenu& menu) {
  return menu.findChild<QAction*>(QString::fromUtf8(kNextTagItemName), Qt::FindDirectChildrenOnly);
}

}  // namespace marlowen
