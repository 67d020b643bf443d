#pragma once

#include <functional>

#include "platform/controls.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QObject;
class QProgressBar;

namespace marlowen {

// Turns a control's change notifications, which come from any thread and may come
// thousands at once, into one refresh on the window thread: the first change after a
// refresh posts it, later ones only find it posted. The refresh runs only while `view`
// lives.
void RefreshOnChange(Control& control, QObject* view, std::function<void()> refresh);

// Widgets as views of their controls. Edits by the seller go into the control; changes
// from any thread come back to the widget.
// With a `room` above 0, a label shows at most that many pixels of its text: a longer text
// ends in "…" and is read whole on the pointer.
void BindLabel(TextControl& control, QLabel* label, int room = 0);
void BindLineEdit(TextControl& control, QLineEdit* edit);
void BindComboBox(ComboControl& control, QComboBox* combo);
void BindProgressBar(ProgressControl& control, QProgressBar* bar);

}  // namespace marlowen
