#pragma once

#include <QString>
#include <functional>
#include <optional>
#include <string>

class QWidget;

namespace marlowen {

// The window's open-file dialog: no filter, no title, no starting folder of its own. It
// keeps the last chosen name for the whole run of the program.
class OpenFileDialog {
 public:
  // Asks the seller for a file; no value when the dialog is cancelled.
  using Chooser = std::function<std::optional<QString>()>;

  explicit OpenFileDialog(QWidget* parent);

  // Answers in the seller's place (tests).
  void SetChooser(Chooser chooser) { chooser_ = std::move(chooser); }

  // After OK the chosen file is the dialog's name; after Cancel the name stays.
  void Show();
  // The name as the file system spells it; empty until a file was chosen.
  const std::string& FileName() const { return fileName_; }

 private:
  Chooser chooser_;
  std::string fileName_;
};

}  // namespace marlowen
