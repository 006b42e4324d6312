// Shared helpers of the watcher tests: a real temporary folder, file actions as other
// programs do them, and waiting with generous deadlines (never asserting on timing).
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "support/command_runner.hpp"

namespace watch_test {

namespace fs = std::filesystem;

class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  // The canonical path, so reported paths compare equal.
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

void write_file(const fs::path& path, const std::string& text);
// Runs a shell command line; false when it did not exit with 0.
bool run(const std::string& command_line);

// Polls `done` until it holds or `limit` passes; the last answer.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(15));

size_t open_descriptor_count();
size_t thread_count();

// Waits until every reader and batching thread has ended.
bool watch_threads_ended();

// Collects one module's log messages, without their level, while it lives.
class LogCapture : public quivet::testing::LogCapture {
 public:
  explicit LogCapture(std::string_view target)
      : quivet::testing::LogCapture(target, quivet::testing::LogLine::Message) {}
};

}  // namespace watch_test
