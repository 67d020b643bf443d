#pragma once

// ICU converters by code page, opened in this one place so that every part of the program
// means the same table by a code page: Microsoft's 936 (0x80 is the euro sign, which
// glibc's GBK lacks) and Microsoft's 950 ("cp950" is IBM's table, without the euro).

#include <unicode/ucnv.h>

#include <memory>

namespace marlowen {

struct ConverterClose {
  void operator()(UConverter* converter) const { ucnv_close(converter); }
};
using Converter = std::unique_ptr<UConverter, ConverterClose>;

// A new converter for code page 936 (and 0, the local one), 950 or 65001 (UTF-8); null
// for any other, or when ICU cannot open it.
Converter OpenCodePage(int codePage);

// A new converter by ICU's name, for the encodings that are no code page of the program's
// own (a file's UTF-16); null when ICU cannot open it.
Converter OpenConverter(const char* icuName);

}  // namespace marlowen
