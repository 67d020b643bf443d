#include "task_hands.h"

#include <QAbstractItemView>
#include <QAction>
#include <QComboBox>
#include <QApplication>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTest>

#include "app/main_window.h"
#include "seller_desk.h"

namespace marlowen::e2e {

namespace {

// Menus and item views take a release for a choice only once the pointer has moved there
// and a moment has passed, as a hand's click would.
void ClickAsAHandWould(QWidget* widget, QPoint at) {
  QTest::mouseMove(widget, at);
  QTest::qWait(QApplication::doubleClickInterval() + 50);
  QTest::mouseClick(widget, Qt::LeftButton, {}, at);
}

}  // namespace

bool ChooseFrom(QMainWindow& window, const QString& menuTitle, const QString& item) {
  QMenuBar* bar = window.menuBar();
  QMenu* menu = nullptr;
  for (QAction* action : bar->actions()) {
    if (action->text() == menuTitle) menu = action->menu();
  }
  if (menu == nullptr) return false;
  QAction* chosen = nullptr;
  for (QAction* action : menu->actions()) {
    if (action->text() == item) chosen = action;
  }
  if (chosen == nullptr) return false;
  bool triggered = false;
  const QMetaObject::Connection noted =
      QObject::connect(chosen, &QAction::triggered, [&triggered] { triggered = true; });
  // A popup can close before the click lands; a seller would open the menu again.
  for (int attempt = 0; attempt < 3 && !triggered; ++attempt) {
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(menu->menuAction()).center());
    if (!WaitFor([&] { return menu->isVisible(); }, 5000)) continue;
    ClickAsAHandWould(menu, menu->actionGeometry(chosen).center());
  }
  QObject::disconnect(noted);
  if (menu->isVisible()) menu->close();
  return triggered;
}

bool PickTagIn(QMainWindow& window, int index) {
  auto* combo = window.findChild<QComboBox*>(QString::fromUtf8("组合框1"));
  if (combo == nullptr || index >= combo->count()) return false;
  QAbstractItemView* list = combo->view();
  for (int attempt = 0; attempt < 3; ++attempt) {
    QTest::mouseClick(combo, Qt::LeftButton);
    if (!WaitFor([&] { return list->isVisible(); }, 5000)) continue;
    ClickAsAHandWould(list->viewport(), list->visualRect(combo->model()->index(index, 0)).center());
    if (WaitFor([&] { return !list->isVisible() && combo->currentIndex() == index; }, 2000)) return true;
    combo->hidePopup();
  }
  return false;
}

}  // namespace marlowen::e2e
