#pragma once

// The seller's hands on the menus the run's record adds: a click on a menu of the menu
// bar, then on its item, as tests/e2e's desk does for "菜单".

#include <QString>

class QMainWindow;
class QMenu;

namespace marlowen::e2e {

// Clicks the menu `menuTitle` in the window's menu bar, then `item`; true once the item
// ran.
bool ChooseFrom(QMainWindow& window, const QString& menuTitle, const QString& item);

// Opens the window's tag box and clicks the entry at `index`.
bool PickTagIn(QMainWindow& window, int index);

}  // namespace marlowen::e2e
