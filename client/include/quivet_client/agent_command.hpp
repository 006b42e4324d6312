// Running one agent subcommand: usage check, discovery, the loopback HTTP request with
// the bearer token, and what is printed with which exit code.
//
// Exit codes: 0 the server answered 2xx; 1 it answered anything else; 2 the arguments
// were wrong; 3 the running application could not be reached.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "quivet/result.hpp"
#include "quivet_client/discovery.hpp"

namespace quivet::client {

inline constexpr std::string_view NOT_RUNNING_MESSAGE =
    "quivet: Quivet is not running, or agent access is disabled in Settings. Launch Quivet and enable agent access.";
inline constexpr std::chrono::milliseconds AGENT_API_CONNECT_TIMEOUT{2000};
inline constexpr std::chrono::milliseconds AGENT_API_TIMEOUT{15000};

// Where a command reads and writes; the real streams and cli_json_path by default,
// tests substitute their own.
struct AgentCommandIo {
  std::istream& in;
  std::ostream& out;
  std::ostream& err;
  std::function<Result<std::filesystem::path>()> discovery_path = cli_json_path;
};

int run_agent_command(const std::string& name, const std::vector<std::string>& rest, AgentCommandIo& io);

// One answered HTTP exchange: the status and the body as sent.
struct HttpAnswer {
  long status = 0;
  std::string body;
};

struct HttpRequest {
  std::string method;  // "GET" or "POST"
  std::string url;
  std::string authorization;
  std::optional<std::string> json_body;
  // Once connected and before a byte is sent, the listener on the port must belong to
  // this process; otherwise the request is abandoned, so the token reaches no one else.
  std::optional<uint32_t> listener_pid;
};

// A blocking HTTP client for the loopback server: 2 s to connect, 15 s for the whole
// exchange, never through a proxy.
class LoopbackClient {
 public:
  // Nothing when the client cannot be made.
  static std::optional<LoopbackClient> create();
  LoopbackClient(LoopbackClient&&) noexcept;
  LoopbackClient& operator=(LoopbackClient&&) noexcept;
  ~LoopbackClient();

  // Nothing when the request failed before any answer arrived (refused, timed out,
  // closed before the status line).
  std::optional<HttpAnswer> send(const HttpRequest& request);

 private:
  explicit LoopbackClient(void* handle) : handle_(handle) {}
  void* handle_ = nullptr;
};

}  // namespace quivet::client
