#pragma once

class QWidget;

namespace marlowen {

// Gives a top-level window an empty caption on the desktop. Qt never hands the window
// system an empty title: it puts the program's name there instead. On X11 the window's
// name properties are emptied once its native window exists (call it from the window's
// show event, before the window is mapped); other platforms keep Qt's title.
void ShowEmptyCaption(QWidget* window);

}  // namespace marlowen
