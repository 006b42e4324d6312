// Test support for the agent server: an App whose configuration folder and home are
// temporary, and a running server on a port range of this test process, reached through
// the HTTP clients of support/http_wire.hpp.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "store/config.hpp"
#include "store/settings.hpp"
#include "runtime/app.hpp"
#include "app/host_setup.hpp"
#include "runtime/task_runtime.hpp"
#include "agent_server/commands.hpp"
#include "agent_server/http.hpp"
#include "agent_server/state.hpp"
#include "quivet/random.hpp"
#include "support/command_runner.hpp"
#include "support/http_wire.hpp"

namespace quivet::agent_server::testing {

namespace fs = std::filesystem;

using quivet::testing::connect_loopback;
using quivet::testing::curl_request;
using quivet::testing::local_head;
using quivet::testing::loopback_address;
using quivet::testing::raw_request;
using quivet::testing::read_text;
using quivet::testing::read_until_closed;
using quivet::testing::Request;
using quivet::testing::Response;
using quivet::testing::send_bytes;
using quivet::testing::write_text;

// A port range for this test, away from the real one, so parallel tests do not meet.
inline uint16_t test_port_base() {
  // An inline function's static is shared by the whole process, so each call moves on to another
  // slot whichever test file makes it.
  static unsigned tests_in_process = 0;
  // With process id 1000 the first call gives 7000 % 550 = slot 400, port 28400; the second gives
  // 7013 % 550 = slot 413, port 28673.
  unsigned slot = (static_cast<unsigned>(::getpid()) * 7 + tests_in_process++ * 13) % 550;
  // Slots start 21 ports apart, and the highest, 549, starts at 31529, well inside uint16_t.
  return static_cast<uint16_t>(20000 + slot * 21);
}

// A fresh App with its own configuration folder, home and vault folder.
class AgentTest : public ::testing::Test {
 protected:
  fs::path root_;
  fs::path config_dir_;
  App app_;
  // Borrowed from app_.states() and not deleted here; null until SetUp() has registered the
  // states. Tests change handle_->limits through it before start().
  McpServerHandle* handle_ = nullptr;
  McpLiveState* live_ = nullptr;
  // Filled only by start(); get(), send() and write() take their port and token from it.
  McpServerInfo info_;
  std::mutex events_mutex_;
  std::vector<std::pair<std::string, nlohmann::json>> events_;

  void SetUp() override {
    root_ = fs::temp_directory_path() / ("quivet-mcp-" + random_hex(8));
    fs::create_directories(root_ / "home");
    ::setenv("HOME", (root_ / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    config_dir_ = root_ / "config" / "com.zelto.quivet";
    app_.set_config_dir_resolver([dir = config_dir_]() -> Result<fs::path> { return dir; });
    app_.set_event_sink([this](std::string_view name, const nlohmann::json& payload) {
      std::lock_guard lock(events_mutex_);
      events_.emplace_back(std::string(name), payload);
    });
    // The states have to be registered before the two lookups below can find them.
    register_managed_states(app_);
    handle_ = app_.states().get<McpServerHandle>();
    live_ = app_.states().get<McpLiveState>();
    handle_->port_base = test_port_base();
  }

  void TearDown() override {
    // Order matters: the server is stopped and waited for, then the runtime's tasks are drained,
    // and only then is the folder they may use removed.
    if (auto server = stop_server(app_, *handle_)) server->wait();
    app_.runtime().drain();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  void start() {
    // A failed ASSERT returns from start() alone, so the calling test continues with info_ unset.
    auto started = start_server(app_, *handle_);
    ASSERT_TRUE(started.ok()) << started.error();
    info_ = started.value();
  }

  Response get(const std::string& target) { return curl_request(info_.port, info_.token, {"GET", target}); }
  Response send(Request request) { return curl_request(info_.port, info_.token, request); }
  Response write(const nlohmann::json& body) {
    return curl_request(info_.port, info_.token,
                        {"POST", "/v1/write", {"Content-Type: application/json"}, body.dump()});
  }

  // Registers vaults in config.json: (id, folder below the test root, mode).
  void add_vaults(const std::vector<std::tuple<std::string, std::string, VaultMode>>& vaults,
                  std::optional<LastOpenedFile> last = std::nullopt) {
    // Built from the defaults on every call, so a second call does not carry over the vaults of
    // the first; list all of them in one call.
    Config config = default_config();
    for (const auto& [id, folder, mode] : vaults) {
      fs::create_directories(root_ / folder);
      config.vaults.push_back(Vault{id, "Name " + id, (root_ / folder).string(), mode, "#123456"});
    }
    config.last_opened_file = std::move(last);
    auto path = config_path(app_);
    ASSERT_TRUE(path.ok());
    ASSERT_TRUE(save_config_to_path(*path, config).ok());
  }

  void allow_writes(bool allowed) {
    UserSettings settings = default_user_settings();
    settings.mcp.enabled = true;
    settings.mcp.allow_write = allowed;
    // SetUp() creates only the home folder, so the configuration folder may not exist yet.
    fs::create_directories(config_dir_);
    ASSERT_TRUE(save_settings_to_path(config_dir_ / "settings.json", settings).ok());
  }

  // Puts the snapshot straight into the live state without an HTTP request, so it works whether or
  // not the server is running.
  void push(const std::string& snapshot_json) {
    auto parsed = json::parse(snapshot_json);
    ASSERT_TRUE(parsed.ok());
    auto snapshot = parse_live_snapshot(json::Decoder(json::Decoder::Positions::Omit), *parsed);
    ASSERT_TRUE(snapshot.ok()) << snapshot.error();
    live_->set(std::move(snapshot).value());
  }

  // Returns a copy made under the lock, so a test can walk it while the sink goes on appending.
  std::vector<std::pair<std::string, nlohmann::json>> events() {
    std::lock_guard lock(events_mutex_);
    return events_;
  }
};

}  // namespace quivet::agent_server::testing
