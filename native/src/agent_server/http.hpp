// The agent server's HTTP frame on Boost.Beast: a listener on 127.0.0.1, one session
// per connection, and the answers no route gives (guards, unknown path, wrong method,
// body refusals). Routes answer through a callback, from any thread.
//
// A request meets, in order:
//  1. The Host guard: exactly one Host header, visible ASCII and tabs only, naming
//     localhost, 127.0.0.1 or ::1 (port and trailing dots allowed); otherwise 403.
//  2. The bearer guard: the first Authorization header must be exactly "Bearer " and
//     the token, compared in constant time; otherwise 401.
//  3. The route table by exact path: none is 404; a method the route does not take is
//     405 with Allow (GET routes also answer HEAD, without the body).
//  4. POST routes: a JSON media type (else 415) and a body of at most 2 MiB (else 413).
//
// Any local process can connect, so no connection may hold the server or its memory:
//  1. A connection waits at most `idle_timeout` for a request to begin, `head_timeout`
//     from its first byte to the end of its head, `transfer_timeout` for a body or for
//     the client to take an answer; then it is closed.
//  2. At most `max_connections` are open. One more evicts the connection that has waited
//     longest for a request (never one whose request is being answered); when every
//     connection is busy the new one is closed at once.
//  3. A connection buffers at most `max_buffered` bytes besides its body (the head, a
//     chunk header and its extensions), and a body of at most 2 MiB.
#pragma once

#include <chrono>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "quivet/result.hpp"

namespace quivet::mcp {

inline constexpr size_t kMaxBodyBytes = 2 * 1024 * 1024;

struct ServerLimits {
  std::chrono::milliseconds idle_timeout{std::chrono::seconds(30)};
  std::chrono::milliseconds head_timeout{std::chrono::seconds(10)};
  std::chrono::milliseconds transfer_timeout{std::chrono::seconds(30)};
  size_t max_connections = 128;
  size_t max_buffered = 80 * 1024;
};

struct HttpRequest {
  std::string path;
  std::string query;  // after the first "?", without it
  std::string body;
};

struct HttpReply {
  unsigned status = 200;
  std::string content_type;  // none for empty answers
  std::string body;
  std::string allow;
};

// Completes a request exactly once, from any thread.
using Respond = std::function<void(HttpReply)>;

struct Route {
  std::string path;
  bool post = false;  // otherwise GET and HEAD
  std::function<void(HttpRequest, Respond)> handle;
};
using Router = std::vector<Route>;

bool is_local_host(std::optional<std::string_view> text);
// Only 0x20..0x7E and horizontal tabs.
bool is_visible_header_value(std::string_view value);
// "Bearer <token>" exactly, compared without an early exit.
bool bearer_matches(std::string_view header_value, std::string_view token);
// application/json or application/<anything>+json, parameters allowed.
bool is_json_content_type(std::string_view value);

class HttpServer {
 public:
  HttpServer();
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds and listens on 127.0.0.1:port (SO_REUSEADDR as usual, never SO_REUSEPORT).
  std::error_code listen(uint16_t port);
  Result<uint16_t> local_port() const;

  // Before serve(); tests shorten the time-outs.
  void set_limits(const ServerLimits& limits);

  // Serves on worker threads until stop(). `on_failure` runs once if the listener
  // fails for good; the server then stops.
  void serve(Router router, std::string token, std::function<void(const std::string&)> on_failure);

  // Stops accepting, closes idle connections, lets requests in progress finish and
  // answer, then ends. Returns at once.
  void stop();
  // Waits until every serving thread has ended (tests).
  void wait();

  // The listener, its sessions and its threads; shared with them so that the last
  // one to finish frees it.
  struct Core;

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace quivet::mcp
