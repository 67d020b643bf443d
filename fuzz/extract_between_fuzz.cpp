// Drives ExtractBetween and the search beneath it with arbitrary bytes (invalid GBK, lone
// lead bytes, empty markers, any start) and checks the search against the byte-by-byte
// oracle and the extraction against what it must return.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>

#include "../tests/text/reference_find.h"
#include "text/find_text.h"
#include "text/extract_between.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  const int start = input.ConsumeIntegralInRange<int>(-2, 300);
  const bool useLeft = input.ConsumeBool();
  const bool ignoreCase = input.ConsumeBool();
  const bool beginAtAnchor = input.ConsumeBool();
  const std::string anchor = input.ConsumeRandomLengthString(8);
  const std::string left = input.ConsumeRandomLengthString(4);
  const std::string right = input.ConsumeRandomLengthString(4);
  const std::string text = input.ConsumeRemainingBytesAsString();

  for (const std::string* needle : {&anchor, &left, &right}) {
    if (marlowen::FindText(text, *needle, start, ignoreCase) !=
        marlowen::ReferenceFind(text, *needle, start, ignoreCase)) {
      std::abort();
    }
  }

  int position = start;
  const std::string part =
      marlowen::ExtractBetween(text, position, anchor, left, useLeft, right, ignoreCase, beginAtAnchor);
  if (position == -1) {
    if (!part.empty()) std::abort();
  } else {
    // The result is the text's own bytes from the reported position on.
    if (position < 1 || static_cast<std::size_t>(position) > text.size() + 1) std::abort();
    if (text.compare(static_cast<std::size_t>(position) - 1, part.size(), part) != 0) std::abort();
  }
  return 0;
}
