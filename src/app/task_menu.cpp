#include "app/task_menu.h"

#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <memory>
#include <utility>

namespace marlowen {

namespace {

constexpr const char* kMenuName = "任务";

// The menu's commands, shared by its actions and owned by the menu.
class CommandsHolder : public QObject {
 public:
  CommandsHolder(QObject* menu, std::shared_ptr<TaskMenuCommands> commands)
      : QObject(menu), commands_(std::move(commands)) {
    setObjectName(QStringLiteral("taskMenuCommands"));
  }
  TaskMenuCommands& Commands() { return *commands_; }

 private:
  std::shared_ptr<TaskMenuCommands> commands_;
};

}  // namespace

QMenu* AddTaskMenu(QMainWindow& window, TaskMenuCommands commands) {
  QMenu* menu = window.menuBar()->addMenu(QString::fromUtf8(kMenuName));
  menu->setObjectName(QString::fromUtf8(kMenuName));
  // The actions outlive this call; they share one copy of the commands.
  const auto shared = std::make_shared<TaskMenuCommands>(std::move(commands));
  new CommandsHolder(menu, shared);
  const std::pair<const char*, std::function<void()> TaskMenuCommands::*> items[] = {
      {"停止添加", &TaskMenuCommands::stopRun},
      {"继续添加", &TaskMenuCommands::continueRun},
      {"重试失败", &TaskMenuCommands::retryFailedRows},
      {"载入上次名单", &TaskMenuCommands::loadLastList},
      {"导出结果", &TaskMenuCommands::exportResults},
      {"导入订单表格", &TaskMenuCommands::importOrderFile},
  };
  for (const auto& [text, command] : items) {
    menu->addAction(QString::fromUtf8(text), menu, [shared, command] {
      if ((*shared).*command) ((*shared).*command)();
    });
  }
  return menu;
}

void SetTaskMenuCommand(QMainWindow& window, std::function<void()> TaskMenuCommands::*item,
                        std::function<void()> command) {
  auto* menu = window.menuBar()->findChild<QMenu*>(QString::fromUtf8(kMenuName));
  if (menu == nullptr) return;
  // Found by its name and told by its type: it declares no meta-object of its own.
  if (auto* holder = dynamic_cast<CommandsHolder*>(menu->findChild<QObject*>(QStringLiteral("taskMenuCommands")))) {
    holder->Commands().*item = std::move(command);
  }
}

}  // namespace marlowen
