#pragma once

#include <string>

#include "platform/controls.h"
#include "platform/text_file.h"

namespace marlowen {

class OpenFileDialog;

// "导入旺旺": reads a file chosen in `dialog` into the list, one row per line, unless the
// list already holds more than 2 rows. Pending messages are processed after every row, so
// the window stays usable and the rows show as they come.
void ImportBuyerList(ListControl& list, OpenFileDialog& dialog);

// "复制旺旺": puts the Wangwang ID of the list's current row on the clipboard; with no
// current row, the empty text.
void CopyBuyerId(const ListControl& list);

// Why a file could not be opened, in the seller's words (local text).
std::string FileProblemText(FileProblem problem, int error);

}  // namespace marlowen
