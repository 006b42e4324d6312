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

#include <spdlog/sinks/base_sink.h>

#include "quivet/log.hpp"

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

// Collects one module's log messages while it lives.
class LogCapture {
 public:
  explicit LogCapture(std::string_view target) : logger_(quivet::logger(target)), sink_(std::make_shared<Sink>()) {
    logger_->sinks().push_back(sink_);
  }
  ~LogCapture() { std::erase(logger_->sinks(), sink_); }
  std::vector<std::string> messages() const {
    std::lock_guard lock(sink_->records_mutex);
    return sink_->records;
  }

 private:
  struct Sink : spdlog::sinks::base_sink<std::mutex> {
    mutable std::mutex records_mutex;
    std::vector<std::string> records;
    void sink_it_(const spdlog::details::log_msg& msg) override {
      std::lock_guard lock(records_mutex);
      records.emplace_back(msg.payload.data(), msg.payload.size());
    }
    void flush_() override {}
  };
  std::shared_ptr<spdlog::logger> logger_;
  std::shared_ptr<Sink> sink_;
};

}  // namespace watch_test
