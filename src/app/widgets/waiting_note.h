#pragma once

#include <QWidget>

class QString;

namespace marlowen {

// A small window of one line and a moving bar, for a wait that comes before the program's
// own window exists and whose end nobody can foretell.
class WaitingNote final : public QWidget {
 public:
  explicit WaitingNote(const QString& text);
};

}  // namespace marlowen
