#include "sheets/export_workbook_check.h"

#include <zip.h>

#include <array>
#include <cstdio>
#include <memory>
#include <string_view>

namespace marlowen {

namespace {

struct ArchiveClose {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct EntryClose {
  void operator()(zip_file_t* entry) const { zip_fclose(entry); }
};

constexpr std::string_view kBlank = " \t\r\n";

// The name of the document's root element: the first element after the declaration.
std::string_view RootName(std::string_view start) {
  std::size_t at = 0;
  while ((at = start.find('<', at)) != std::string_view::npos && at + 1 < start.size() &&
         (start[at + 1] == '?' || start[at + 1] == '!')) {
    ++at;
  }
  if (at == std::string_view::npos) return {};
  const std::size_t end = start.find_first_of(" \t\r\n/>", at + 1);
  return end == std::string_view::npos ? std::string_view() : start.substr(at + 1, end - at - 1);
}

// Whether the text whose first bytes are `start` and last bytes `tail` closes its root:
// a part cut anywhere does not.
bool EndsItsRoot(std::string_view start, std::string_view tail) {
  const std::string_view root = RootName(start);
  const std::size_t last = tail.find_last_not_of(kBlank);
  if (root.empty() || last == std::string_view::npos) return false;
  return tail.substr(0, last + 1).ends_with("</" + std::string(root) + ">");
}

// Whatever the defect, the seller's remedy is the same: the temporary folder's disk (or the
// target's) ran out, as far as anyone can tell. libzip's words are for the log.
std::string Defect(const std::string& path, const std::string& detail) {
  std::fprintf(stderr, "export check %s: %s\n", path.c_str(), detail.c_str());
  return "工作簿写得不完整，临时文件夹或目标文件夹的磁盘可能已满，请腾出空间后再导出";
}

}  // namespace

std::string WorkbookDefect(const std::string& path) {
  int error = 0;
  std::unique_ptr<zip_t, ArchiveClose> archive(zip_open(path.c_str(), ZIP_RDONLY, &error));
  if (!archive) {
    zip_error_t reason;
    zip_error_init_with_code(&reason, error);
    std::string detail = zip_error_strerror(&reason);
    zip_error_fini(&reason);
    return Defect(path, detail);
  }
  const zip_int64_t entries = zip_get_num_entries(archive.get(), 0);
  std::array<char, 1 << 16> buffer{};
  for (zip_int64_t i = 0; i < entries; ++i) {
    const char* name = zip_get_name(archive.get(), static_cast<zip_uint64_t>(i), 0);
    std::unique_ptr<zip_file_t, EntryClose> entry(zip_fopen_index(archive.get(), static_cast<zip_uint64_t>(i), 0));
    if (!entry || name == nullptr) return Defect(path, zip_strerror(archive.get()));
    std::string start;
    std::string tail;
    zip_int64_t n = 0;
    // libzip checks the part's checksum when it reads its last byte.
    while ((n = zip_fread(entry.get(), buffer.data(), buffer.size())) > 0) {
      const std::string_view chunk(buffer.data(), static_cast<std::size_t>(n));
      if (start.size() < 512) start.append(chunk.substr(0, 512 - start.size()));
      tail.append(chunk);
      if (tail.size() > 512) tail.erase(0, tail.size() - 512);
    }
    if (n < 0) return Defect(path, std::string(name) + ": " + zip_file_strerror(entry.get()));
    const std::string_view file(name);
    if ((file.ends_with(".xml") || file.ends_with(".rels")) && !EndsItsRoot(start, tail)) {
      return Defect(path, std::string(name) + " is cut short");
    }
  }
  return {};
}

}  // namespace marlowen
