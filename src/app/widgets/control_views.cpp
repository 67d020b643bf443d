#include "app/widgets/control_views.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QStyle>
#include <algorithm>
#include <atomic>
#include <memory>

#include "app/qt_backends/local_text.h"
#include "app/qt_backends/window_thread.h"

namespace marlowen {

namespace {

constexpr const char* kFullTagTip = "这个标签已满：往里添加又成功一次之前，“标签满后换下一个标签”会跳过它";

struct RefreshState {
  std::atomic<bool> posted{false};
  QPointer<QObject> view;  // read on the window thread only
  std::function<void()> refresh;
};

}  // namespace

void RefreshOnChange(Control& control, QObject* view, std::function<void()> refresh) {
  auto state = std::make_shared<RefreshState>();
  state->view = view;
  state->refresh = std::move(refresh);
  control.SetChangeHandler([state] {
    if (state->posted.exchange(true)) return;
    PostToWindowThread([state] {
      // Cleared before reading, so a change made during the refresh posts another one.
      state->posted.store(false);
      if (state->view) state->refresh();
    });
  });
}

void BindLabel(TextControl& control, QLabel* label, int room) {
  auto refresh = [&control, label, room] {
    const QString text = LocalToQString(control.Text());
    const QString shown = room > 0 ? label->fontMetrics().elidedText(text, Qt::ElideRight, room) : text;
    label->setText(shown);
    label->setToolTip(shown != text ? text : QString());
  };
  refresh();
  RefreshOnChange(control, label, refresh);
}

void BindLineEdit(TextControl& control, QLineEdit* edit) {
  auto refresh = [&control, edit] {
    const QString text = LocalToQString(control.Text());
    if (edit->text() != text) edit->setText(text);
  };
  refresh();
  RefreshOnChange(control, edit, refresh);
  QObject::connect(edit, &QLineEdit::textEdited, edit,
                   [&control](const QString& text) { control.SetText(QStringToLocal(text)); });
}

void BindComboBox(ComboControl& control, QComboBox* combo) {
  auto refresh = [&control, combo] {
    const QSignalBlocker quiet(combo);
    const std::vector<ComboControl::Item> items = control.Items();
    const int count = static_cast<int>(items.size());
    for (int i = 0; i < count; ++i) {
      const QString text = LocalToQString(items[i].text);
      if (i < combo->count()) {
        if (combo->itemText(i) != text) combo->setItemText(i, text);
      } else {
        combo->addItem(text);
      }
      // A full tag is marked beside its entry, whose text stays the tag list's.
      const bool marked = combo->itemData(i, Qt::ToolTipRole).isValid();
      if (items[i].full != marked) {
        combo->setItemIcon(i, items[i].full ? combo->style()->standardIcon(QStyle::SP_MessageBoxWarning) : QIcon());
        combo->setItemData(i, items[i].full ? QVariant(QString::fromUtf8(kFullTagTip)) : QVariant(), Qt::ToolTipRole);
      }
    }
    while (combo->count() > count) combo->removeItem(combo->count() - 1);
    // The list opens at least as wide as its widest entry, however narrow the box.
    QAbstractItemView* list = combo->view();
    int wide = list->sizeHintForColumn(0) + 2 * list->frameWidth();
    if (count > combo->maxVisibleItems()) wide += list->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    list->setMinimumWidth(count > 0 ? wide : 0);
    combo->setCurrentIndex(control.CurrentIndex());
    // A box narrower than its entry shows the entry whole on the pointer.
    combo->setToolTip(combo->currentText());
  };
  refresh();
  RefreshOnChange(control, combo, refresh);
  QObject::connect(combo, &QComboBox::currentIndexChanged, combo, [&control, combo](int index) {
    control.SetCurrentIndex(index);
    combo->setToolTip(combo->currentText());
  });
}

void BindProgressBar(ProgressControl& control, QProgressBar* bar) {
  auto refresh = [&control, bar] {
    const int maximum = control.Maximum();
    const int position = control.Position();
    bar->setRange(0, maximum);
    // The bar shows nothing outside its range; the control keeps the value all the same.
    bar->setValue(std::clamp(position, 0, maximum));
  };
  refresh();
  RefreshOnChange(control, bar, refresh);
}

}  // namespace marlowen
