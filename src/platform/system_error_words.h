#pragma once

// The seller's words for why the system refused to read or write a file: short Chinese
// text that says what to do, never the system's English nor an error number (those go
// to the log).

#include <string>

namespace marlowen {

// Words for `error` (an errno value) in UTF-8, e.g. "磁盘已满，请腾出空间后再试".
std::string SystemErrorWords(int error);

// The system's own text for `error` with its number, for the log.
std::string SystemErrorDetail(int error);

}  // namespace marlowen
