#include "app/program/buyer_id_rules.h"

#include <string_view>

#include "crm/crm_texts.h"
#include "text/file_encoding.h"
#include "text/gbk_chars.h"

namespace marlowen {

namespace {

// No Wangwang ID is longer; a longer line can never name a buyer.
constexpr std::size_t kMaxIdBytes = 256;

// Puts a "?" where the conversion marked a character; true when there was one.
bool ReplaceMarks(std::string& line) {
  bool marked = false;
  for (std::size_t i = 0; i < line.size();) {
    if (line.compare(i, kUnrepresentableMark.size(), kUnrepresentableMark) == 0) {
      line.replace(i, kUnrepresentableMark.size(), "?");
      marked = true;
      i += 1;
    } else {
      i += GbkCharLength(line, i);
    }
  }
  return marked;
}

}  // namespace

const std::string& ImportStatus(std::string& text, bool converted, bool cut) {
  static const std::string none;
  const bool tooLong = cut || text.size() > kMaxIdBytes;
  // Only a converted text holds marks; a local file's bytes are taken as they are.
  const bool unrepresentable = converted && ReplaceMarks(text);
  if (tooLong) return Texts().accountTooLong;
  if (unrepresentable) return Texts().unrepresentable;
  return none;
}

}  // namespace marlowen
