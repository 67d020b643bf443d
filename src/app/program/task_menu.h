#pragma once

#include <functional>

class QAction;
class QMainWindow;
class QMenu;

namespace marlowen {

// What the menu "任务" runs; every one on the window thread.
struct TaskMenuCommands {
  std::function<void()> stopRun;          // "停止添加"
  std::function<void()> continueRun;      // "继续添加"
  std::function<void()> retryFailedRows;  // "重试失败"
  std::function<void()> loadLastList;     // "载入上次名单"
  std::function<void()> exportResults;    // "导出结果"
  std::function<void()> importOrderFile;  // "导入订单表格"
  // "跳过已完成的买家", a check item (off, unless the caller checks it): told the new state
  // whenever the seller changes it.
  std::function<void(bool on)> skipKnownBuyers;
  // "标签满后换下一个标签", a check item right after it, told in the same way.
  std::function<void(bool on)> nextTagWhenFull;
  // Called as the menu opens, before it shows: the caller sets the check items' states.
  std::function<void()> aboutToShow;
  std::function<void()> openRunSettings;     // "运行设置…", after the check items
  // After it, in this order:
  std::function<void()> openHistory;         // "历史名单…"
  std::function<void()> clearList;           // "清空名单"
  std::function<void()> deleteSelectedRows;  // "删除选中行"
};

// Puts the menu "任务" on the window's menu bar, after "菜单". The buyer list's
// right-click menu is "菜单" alone and stays so.
QMenu* AddTaskMenu(QMainWindow& window, TaskMenuCommands commands);

// The check items "跳过已完成的买家" and "标签满后换下一个标签" of a menu that AddTaskMenu made.
QAction* SkipKnownBuyersItem(const QMenu& menu);
QAction* NextTagWhenFullItem(const QMenu& menu);

}  // namespace marlowen
