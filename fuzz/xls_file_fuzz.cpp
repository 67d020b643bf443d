// Reads the input as an XLS workbook, every sheet of it to its end: the compound file and the
// BIFF records come from whoever made the file, so no bytes may read out of bounds, loop for
// ever or take memory past the caps.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "sheets/order_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = "/tmp/marlowen_xls_fuzz_" + std::to_string(::getpid()) + ".xls";
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  std::size_t sheets = 1;
  for (std::size_t sheet = 0; sheet < sheets && sheet < 8; ++sheet) {
    marlowen::OpenedOrderSheet opened = marlowen::OpenOrderFile(path, sheet);
    if (!opened) break;
    sheets = (*opened)->SheetCount();
    std::vector<std::string> cells;
    for (int rows = 0; rows < 100000 && (*opened)->NextRow(cells); ++rows) {
    }
  }
  return 0;
}
