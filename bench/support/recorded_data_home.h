#pragma once

#include <stdlib.h>

#include <filesystem>
#include <map>
#include <string>

#include "support/recorded_lists.h"

namespace marlowen::bench {

// A data folder (what XDG_DATA_HOME names) whose run record holds `lists` lists of a
// million rows each, none worked yet; 0: a folder without a record. Made once per
// benchmark process, the first time it is asked for, and removed when the process ends.
// Empty when the record could not be written.
inline const std::string& DataHomeWithLists(int lists) {
  static const struct Folder {
    std::string path;
    Folder() {
      char folderTemplate[] = "/tmp/marlowen-bench-records-XXXXXX";
      path = ::mkdtemp(folderTemplate) != nullptr ? folderTemplate : "";
    }
    ~Folder() {
      std::error_code ignored;
      if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
  } folder;
  static std::map<int, std::string> made;
  if (auto found = made.find(lists); found != made.end()) return found->second;
  const std::string data = folder.path + "/lists-" + std::to_string(lists);
  std::error_code error;
  std::filesystem::create_directories(data, error);
  const bool ok = !folder.path.empty() && !error && (lists == 0 || testing::WriteRecordedLists(data, lists, 1000000));
  return made[lists] = ok ? data : "";
}

}  // namespace marlowen::bench
