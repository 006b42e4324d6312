// Test support for the agent server: an App whose configuration folder and home are
// temporary, a running server on a port range of this test process, and two HTTP
// clients (libcurl for ordinary requests, a raw socket for malformed ones).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <curl/curl.h>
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

namespace quivet::mcp::testing {

namespace fs = std::filesystem;

using quivet::testing::read_text;
using quivet::testing::write_text;

// A port range for this test, away from the real one, so parallel tests do not meet.
inline uint16_t test_port_base() {
  static unsigned tests_in_process = 0;
  unsigned slot = (static_cast<unsigned>(::getpid()) * 7 + tests_in_process++ * 13) % 550;
  return static_cast<uint16_t>(20000 + slot * 21);
}

struct Response {
  long status = 0;
  std::multimap<std::string, std::string> headers;  // names lower-cased
  std::string body;
  std::string header(const std::string& name) const {
    auto found = headers.find(name);
    return found == headers.end() ? std::string() : found->second;
  }
  size_t count(const std::string& name) const { return headers.count(name); }
};

inline std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

inline void parse_header_line(Response& response, std::string line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  if (line.starts_with("HTTP/")) {
    response.headers.clear();
    response.status = std::stol(line.substr(9, 3));
    return;
  }
  size_t colon = line.find(':');
  if (colon == std::string::npos) return;
  std::string value = line.substr(colon + 1);
  while (!value.empty() && value.front() == ' ') value.erase(0, 1);
  response.headers.emplace(lower(line.substr(0, colon)), value);
}

// One request over a raw connection; the answer is read until the server closes.
inline Response raw_request(uint16_t port, const std::string& bytes) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  EXPECT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  std::string answer;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    answer.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  Response response;
  size_t end = answer.find("\r\n\r\n");
  if (end == std::string::npos) return response;
  std::istringstream head(answer.substr(0, end));
  for (std::string line; std::getline(head, line);) parse_header_line(response, line);
  response.body = answer.substr(end + 4);
  return response;
}

struct Request {
  Request(std::string method, std::string target, std::vector<std::string> headers = {}, std::string body = {})
      : method(std::move(method)), target(std::move(target)), headers(std::move(headers)), body(std::move(body)) {}
  std::string method;
  std::string target;
  std::vector<std::string> headers;  // "Name: value"
  std::string body;
  bool with_token = true;
  bool with_body = false;
};

// libcurl, as the command-line client talks to the server.
inline Response curl_request(uint16_t port, const std::string& token, const Request& request,
                             long timeout_ms = 15000) {
  CURL* curl = curl_easy_init();
  Response response;
  std::string url = "http://127.0.0.1:" + std::to_string(port) + request.target;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeout_ms);
  if (request.method == "HEAD") curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  else if (request.method != "GET") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  if (request.with_body || request.method == "POST") {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  }
  curl_slist* headers = nullptr;
  if (request.with_token) headers = curl_slist_append(headers, ("Authorization: Bearer " + token).c_str());
  bool has_content_type = false;
  for (const auto& header : request.headers) {
    headers = curl_slist_append(headers, header.c_str());
    has_content_type = has_content_type || lower(header).starts_with("content-type:");
  }
  if (!has_content_type) headers = curl_slist_append(headers, "Content-Type:");  // none unless asked
  headers = curl_slist_append(headers, "Expect:");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  auto on_body = +[](char* data, size_t size, size_t count, void* out) {
    static_cast<Response*>(out)->body.append(data, size * count);
    return size * count;
  };
  auto on_header = +[](char* data, size_t size, size_t count, void* out) {
    parse_header_line(*static_cast<Response*>(out), std::string(data, size * count));
    return size * count;
  };
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &response);
  CURLcode code = curl_easy_perform(curl);
  EXPECT_EQ(code, CURLE_OK) << curl_easy_strerror(code) << " for " << request.target;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return response;
}

// A fresh App with its own configuration folder, home and vault folder.
class AgentTest : public ::testing::Test {
 protected:
  fs::path root_;
  fs::path config_dir_;
  App app_;
  McpServerHandle* handle_ = nullptr;
  McpLiveState* live_ = nullptr;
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
    register_managed_states(app_);
    handle_ = app_.states().get<McpServerHandle>();
    live_ = app_.states().get<McpLiveState>();
    handle_->port_base = test_port_base();
  }

  void TearDown() override {
    if (auto server = stop_server(app_, *handle_)) server->wait();
    app_.runtime().drain();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  void start() {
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
    fs::create_directories(config_dir_);
    ASSERT_TRUE(save_settings_to_path(config_dir_ / "settings.json", settings).ok());
  }

  void push(const std::string& snapshot_json) {
    auto parsed = json::parse(snapshot_json);
    ASSERT_TRUE(parsed.ok());
    auto snapshot = parse_live_snapshot(json::Decoder(json::Decoder::Positions::Omit), *parsed);
    ASSERT_TRUE(snapshot.ok()) << snapshot.error();
    live_->set(std::move(snapshot).value());
  }

  std::vector<std::pair<std::string, nlohmann::json>> events() {
    std::lock_guard lock(events_mutex_);
    return events_;
  }
};

}  // namespace quivet::mcp::testing
