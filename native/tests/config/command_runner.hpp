// Test support: an App whose configuration folder is a temporary folder, a way to run
// one command through the real dispatcher, and a sink that collects log records.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>

#include "runtime/app.hpp"
#include "dispatch/dispatcher.hpp"
#include "quivet/log.hpp"
#include "quivet/random.hpp"

namespace quivet::testing {

struct Reply {
  bool ok = false;
  std::string json;  // the result, or the error text as a JSON string
  std::string error() const { return ok ? std::string() : nlohmann::json::parse(json).get<std::string>(); }
};

inline Reply invoke(App& app, const std::string& name, const std::string& payload = "{}") {
  class PromiseReply : public ReplyChannel {
   public:
    std::promise<Reply> promise;

   protected:
    void send(bool ok, std::string json) override { promise.set_value({ok, std::move(json)}); }
  };
  auto reply = std::make_shared<PromiseReply>();
  auto answer = reply->promise.get_future();
  CommandCall call;
  call.name = name;
  auto parsed = json::parse(payload);
  EXPECT_TRUE(parsed.ok()) << payload;
  call.payload = std::move(parsed).value();
  call.reply = reply;
  call.app = &app;
  EXPECT_TRUE(invoke_handler(call)) << name;
  return answer.get();
}

// A fresh temporary folder removed at the end of the test.
class TempDir {
 public:
  TempDir() {
    path_ = std::filesystem::temp_directory_path() / ("quivet-test-" + random_hex(8));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// Collects the formatted messages of one module's logger while it lives.
class LogCapture {
 public:
  explicit LogCapture(std::string_view target) : logger_(logger(target)), sink_(std::make_shared<Sink>()) {
    logger_->sinks().push_back(sink_);
  }
  ~LogCapture() {
    auto& sinks = logger_->sinks();
    std::erase(sinks, sink_);
  }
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
      records.push_back(std::string(spdlog::level::to_string_view(msg.level).data(),
                                    spdlog::level::to_string_view(msg.level).size()) +
                        " " + std::string(msg.payload.data(), msg.payload.size()));
    }
    void flush_() override {}
  };
  std::shared_ptr<spdlog::logger> logger_;
  std::shared_ptr<Sink> sink_;
};

// An App whose configuration folder is <temp>/config/com.zelto.quivet (not created).
class AppFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    config_dir = temp.path() / "config" / "com.zelto.quivet";
    // Nothing here may reach the real folders of the user running the tests.
    setenv("XDG_CONFIG_HOME", (temp.path() / "config").c_str(), 1);
    setenv("HOME", (temp.path() / "home").c_str(), 1);
    app.set_config_dir_resolver([dir = config_dir]() -> Result<std::filesystem::path> { return dir; });
  }
  TempDir temp;
  std::filesystem::path config_dir;
  App app;
};

}  // namespace quivet::testing
