#pragma once

#include <QString>
#include <functional>
#include <optional>
#include <string>

class QWidget;

namespace marlowen {

// An open-file dialog: no title and no starting folder of its own; the window's has no
// filter either. It keeps the last chosen name for the whole run of the program.
class OpenFileDialog {
 public:
  // Asks the seller for a file; no value when the dialog is cancelled.
  using Chooser = std::function<std::optional<QString>()>;

  // `filter`: the kinds of file offered, as Qt's file dialog reads it ("表格 (*.csv *.xlsx)").
  explicit OpenFileDialog(QWidget* parent, const QString& filter = {});

  // Answers in the seller's place (tests).
  void SetChooser(Chooser chooser) { chooser_ = std::move(chooser); }

  // After OK the chosen file is the dialog's name; after Cancel the name stays. True after OK.
  bool Show();
  // The name as the file system spells it; empty until a file was chosen.
  const std::string& FileName() const { return fileName_; }

 private:
  Chooser chooser_;
  std::string fileName_;
};

}  // namespace marlowen
