// Temporary folders with small trees of notes for the search tests.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace quivet::testing {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quivet-search-XXXXXX").string();
    char* made = mkdtemp(pattern.data());
    EXPECT_NE(made, nullptr);
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }

  // Writes `content` to `relative` (parents created), returns the full path.
  std::filesystem::path write(std::string_view relative, std::string_view content) const {
    std::filesystem::path target = path_ / std::filesystem::path(std::string(relative));
    std::filesystem::create_directories(target.parent_path());
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    return target;
  }
  void mkdir(std::string_view relative) const {
    std::filesystem::create_directories(path_ / std::filesystem::path(std::string(relative)));
  }

 private:
  std::filesystem::path path_;
};

}  // namespace quivet::testing
