#pragma once

// libxlsxwriter writes every part of a workbook to a temporary file before it packs it,
// and does not notice when those writes fail (a full temporary folder, a file size limit):
// it then packs the cut parts and calls the workbook written. A workbook only counts as
// written once it reads back whole.

#include <string>

namespace marlowen {

// Empty when the workbook at `path` opens, every part reads back with its checksum and
// every XML part ends with its root element closed; else what the seller can do about it, in
// UTF-8 (what is wrong goes to the log).
std::string WorkbookDefect(const std::string& path);

}  // namespace marlowen
