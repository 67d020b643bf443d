#include "app/buyer_list_commands.h"

#include <string>

#include "app/open_file_dialog.h"
#include "platform/desktop.h"
#include "platform/message_pump.h"
#include "platform/text_file.h"

namespace marlowen {

void ImportBuyerList(ListControl& list, OpenFileDialog& dialog) {
  if (list.RowCount() > 2) return;
  dialog.Show();
  TextLineReader reader = TextLineReader::OpenFile(dialog.FileName());
  int number = 0;
  std::string line;
  while (!reader.AtEnd()) {
    line.assign(reader.NextLine());
    const int row = list.AppendRow();
    list.SetCellText(row, 1, line);
    list.SetCellText(row, 0, std::to_string(++number));
    ProcessPendingMessages();
  }
}

void CopyBuyerId(const ListControl& list) {
  CurrentDesktop().SetClipboardText(list.CellText(list.SelectedRow(), 1));
}

}  // namespace marlowen
