#include "app/task_menu.h"

#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <memory>
#include <utility>

namespace marlowen {

QMenu* AddTaskMenu(QMainWindow& window, TaskMenuCommands commands) {
  QMenu* menu = window.menuBar()->addMenu(QString::fromUtf8("任务"));
  menu->setObjectName(QString::fromUtf8("任务"));
  // The actions outlive this call; they share one copy of the commands.
  const auto shared = std::make_shared<TaskMenuCommands>(std::move(commands));
  const std::pair<const char*, std::function<void()> TaskMenuCommands::*> items[] = {
      {"停止添加", &TaskMenuCommands::stopRun},
      {"继续添加", &TaskMenuCommands::continueRun},
      {"重试失败", &TaskMenuCommands::retryFailedRows},
      {"载入上次名单", &TaskMenuCommands::loadLastList},
      {"导出结果", &TaskMenuCommands::exportResults},
  };
  for (const auto& [text, command] : items) {
    menu->addAction(QString::fromUtf8(text), menu, [shared, command] {
      if ((*shared).*command) ((*shared).*command)();
    });
  }
  return menu;
}

}  // namespace marlowen
