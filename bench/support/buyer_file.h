#pragma once

#include <unistd.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>

namespace marlowen::bench {

// This benchmark's own folder under the temporary one, made on first use; main() removes it.
inline const std::filesystem::path& BenchDir() {
  static const std::filesystem::path dir = [] {
    auto d = std::filesystem::temp_directory_path() / ("marlowen_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(d);
    return d;
  }();
  return dir;
}

// Wangwang IDs as sellers' files hold them: Chinese names in GBK with digits, CR LF.
struct BuyerFile {
  std::string path;
  std::size_t idBytes = 0;
  std::size_t lines = 0;
};

// Writes `name` in BenchDir(): at least `lines` lines and at least `minBytes` bytes.
inline BuyerFile MakeBuyerFile(const std::string& name, std::size_t lines, std::size_t minBytes) {
  BuyerFile file;
  file.path = (BenchDir() / name).string();
  std::ofstream out(file.path, std::ios::binary);
  const char* const names[] = {"\xC2\xF2\xBC\xD2", "\xD0\xA1\xC3\xF7", "\xCC\xD4\xB1\xA6\xBF\xCD", "buyer_"};
  std::size_t bytes = 0;
  std::string id;
  for (std::size_t i = 0; i < lines || bytes < minBytes; ++i) {
    id = names[i % 4] + std::to_string(i * 7919 % 100000000);
    out << id << "\r\n";
    file.idBytes += id.size();
    bytes += id.size() + 2;
    ++file.lines;
  }
  return file;
}

}  // namespace marlowen::bench
