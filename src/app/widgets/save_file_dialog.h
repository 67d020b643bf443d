#pragma once

#include <QString>
#include <functional>
#include <optional>

class QWidget;

namespace marlowen {

// The save dialog of "导出结果": the seller picks a name and the kind of file; a name
// without ".csv" or ".xlsx" gets the chosen kind's ending, and the dialog asks before
// replacing a file under the name with that ending.
class SaveFileDialog {
 public:
  // Asks for a name; no value when the dialog is cancelled. `xlsxChosen` tells which kind
  // the seller picked.
  using Chooser = std::function<std::optional<QString>(bool& xlsxChosen)>;

  explicit SaveFileDialog(QWidget* parent);
  // Answers in the seller's place (tests).
  void SetChooser(Chooser chooser) { chooser_ = std::move(chooser); }
  // The file to write, ending in ".csv" or ".xlsx"; no value after Cancel.
  std::optional<QString> Ask();

 private:
  Chooser chooser_;
};

}  // namespace marlowen
