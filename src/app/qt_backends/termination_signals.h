#pragma once

#include <QObject>

class QWidget;

namespace marlowen {

// SIGTERM (a logout, a shutdown), SIGINT and SIGHUP close the program as the seller's close
// of the window does: open boxes go, the window closes, the record commits what it was
// handed and the process ends normally. A signal handler may do next to nothing, so it
// only writes a byte that the window thread reads.
class TerminationSignals : public QObject {
 public:
  // Installs the handlers; `window` is closed when a signal comes. One per process.
  explicit TerminationSignals(QWidget* window);
  ~TerminationSignals() override;
  TerminationSignals(const TerminationSignals&) = delete;
  TerminationSignals& operator=(const TerminationSignals&) = delete;
};

}  // namespace marlowen
