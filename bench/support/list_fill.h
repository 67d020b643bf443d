#pragma once

#include <string>

#include "platform/controls.h"
#include "text/text_line_reader.h"

namespace marlowen::bench {

// What the import command does per line of a buyer file, without the message pump: the
// floor the real import is set against. Inline, so that it is timed as if written in place.
inline void FillListFromFile(ListControl& list, const std::string& path) {
  TextLineReader reader(OpenRegularFile(path).read);
  int number = 0;
  std::string line;
  while (!reader.AtEnd()) {
    line.assign(reader.NextLine());
    const int row = list.AppendRow();
    list.SetCellText(row, 1, line);
    list.SetCellText(row, 0, std::to_string(++number));
  }
}

}  // namespace marlowen::bench
