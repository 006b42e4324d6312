// Test support shared by the native suites: one command run through the real dispatcher,
// an App whose configuration folder and home lie in a temporary folder, and a sink that
// collects one module's log records; with the temporary folders and whole-file reads and
// writes of support/temp_files.hpp.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <spdlog/sinks/base_sink.h>

#include "dispatch/dispatcher.hpp"
#include "quivet/log.hpp"
#include "quivet/strict_json.hpp"
#include "runtime/app.hpp"
#include "store/config.hpp"
#include "support/temp_files.hpp"

namespace quivet::testing {

inline Vault make_vault(const std::filesystem::path& folder, VaultMode mode = VaultMode::Edit) {
  Vault vault;
  vault.id = "v1";
  vault.name = "Test";
  vault.path = folder.string();
  vault.mode = mode;
  vault.color = "#112233";
  return vault;
}

struct Reply {
  bool ok = false;
  std::string json;  // the result, or the error text as a JSON string
  ErrorKind kind = ErrorKind::Other;  // the failure's kind, as the bridge passes it on
  std::string error() const { return ok ? std::string() : nlohmann::json::parse(json).get<std::string>(); }
  nlohmann::json value() const { return nlohmann::json::parse(json); }
};

// Runs one command through the real dispatcher and waits for its reply. The payload is
// JSON text, parsed as the bridge parses it.
inline Reply invoke(App& app, const std::string& name, const std::string& payload) {
  class PromiseReply : public ReplyChannel {
   public:
    std::promise<Reply> promise;

   protected:
    void send(bool ok, std::string json) override { promise.set_value({ok, std::move(json)}); }
    void send_failure(std::string json, ErrorKind kind) override { promise.set_value({false, std::move(json), kind}); }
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
inline Reply invoke(App& app, const std::string& name, const char* payload) {
  return invoke(app, name, std::string(payload));
}
// The same with a payload built in the test ({{"vaultId", "v1"}}).
inline Reply invoke(App& app, const std::string& name, const nlohmann::json& payload) {
  return invoke(app, name, payload.dump());
}
inline Reply invoke(App& app, const std::string& name) { return invoke(app, name, std::string("{}")); }

// An App whose configuration folder is <temp>/config/com.zelto.quivet (not created),
// with HOME and XDG_CONFIG_HOME pointed inside the temporary folder too: nothing here
// may reach the real folders of the user running the tests.
class AppFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    config_dir = temp / "config/com.zelto.quivet";
    setenv("XDG_CONFIG_HOME", (temp / "config").c_str(), 1);
    setenv("HOME", (temp / "home").c_str(), 1);
    app.set_config_dir_resolver([dir = config_dir]() -> Result<std::filesystem::path> { return dir; });
  }

  // Registers `folder` as a vault with this id straight in config.json.
  Vault register_vault(const std::filesystem::path& folder, VaultMode mode = VaultMode::Edit,
                       const std::string& id = "v1") {
    Vault vault = make_vault(folder, mode);
    vault.id = id;
    auto saved = update_config(app, [&](Config& config) -> Status {
      config.vaults.push_back(vault);
      return {};
    });
    EXPECT_TRUE(saved.ok());
    return vault;
  }

  TempDir temp;
  std::filesystem::path config_dir;
  App app;
};

// How a captured log record reads: its level and message, or the message alone.
enum class LogLine { LevelAndMessage, Message };

// Collects the formatted records of one module's logger while it lives.
class LogCapture {
 public:
  explicit LogCapture(std::string_view target, LogLine line = LogLine::LevelAndMessage)
      : logger_(logger(target)), sink_(std::make_shared<Sink>(line)) {
    logger_->sinks().push_back(sink_);
  }
  ~LogCapture() { std::erase(logger_->sinks(), sink_); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> messages() const {
    std::lock_guard lock(sink_->records_mutex);
    return sink_->records;
  }

 private:
  struct Sink : spdlog::sinks::base_sink<std::mutex> {
    explicit Sink(LogLine line) : line(line) {}
    const LogLine line;
    mutable std::mutex records_mutex;
    std::vector<std::string> records;
    void sink_it_(const spdlog::details::log_msg& msg) override {
      std::string text(msg.payload.data(), msg.payload.size());
      if (line == LogLine::LevelAndMessage) {
        auto level = spdlog::level::to_string_view(msg.level);
        text = std::string(level.data(), level.size()) + " " + text;
      }
      std::lock_guard lock(records_mutex);
      records.push_back(std::move(text));
    }
    void flush_() override {}
  };
  std::shared_ptr<spdlog::logger> logger_;
  std::shared_ptr<Sink> sink_;
};

}  // namespace quivet::testing
