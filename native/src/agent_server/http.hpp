// The agent server's HTTP frame on Boost.Beast: a listener on 127.0.0.1, one session
// per connection, and the answers no route gives (guards, unknown path, wrong method,
// body refusals). Routes answer through a callback, from any thread.
//
// A request meets, in order:
//  1. The Host guard: exactly one Host header, visible ASCII and tabs only, naming
//     localhost, 127.0.0.1 or ::1 (port and trailing dots allowed); otherwise 403.
//  2. The bearer guard: the first Authorization header must be exactly "Bearer " and
//     the token, compared in constant time, with no white space after it or folded
//     into it; otherwise 401. Routes marked `token_free` skip this guard only.
//  3. The route table by exact path: none is 404; a method the route does not take is
//     405 with Allow (GET routes also answer HEAD, without the body).
//  4. POST routes: a JSON media type (else 415) and a body of at most 2 MiB (else 413).
//
// Any local process can connect, so no connection may hold the server or its memory,
// and none without the token may take the place of one with it:
//  1. A connection waits at most `idle_timeout` for a request to begin, `head_timeout`
//     from its first byte to the end of its head, `transfer_timeout` for a body or for
//     the client to take an answer; then it is closed.
//  2. A request refused by a guard is answered and its connection closed at once: its
//     body is never read, and it holds no slot longer than its answer takes.
//  3. An unproven connection is answered one token-free request: the next must show the
//     token, or it is refused and closed. Bytes sent before that answer (pipelining ahead
//     of the proof) close the connection once it is written. So the work and the time a
//     connection gets without the token are bounded, whatever its pace.
//  4. A connection is unproven until one of its requests shows the token. At most
//     `max_unproven` unproven connections are open: one more evicts the unproven one that
//     has waited longest for a request (never one whose request is being answered, nor
//     one whose request has arrived unread; one answered the challenge has a little
//     longer to send its proof). Of these, at most `max_partial_heads` may hold
//     part of a head: one more evicts the one that has held its part longest. A new
//     connection costs little until it sends, so the first cap is wide enough for a burst
//     of agent connections to be accepted whole before any of them has written; the second
//     bounds what unproven connections buffer.
//     Connections that showed the token count apart, at most `max_connections` of them,
//     and are never evicted for another; only their idle time-out closes them.
//  5. With no room, the server stops accepting until a place frees: new clients wait in
//     the listen queue instead of being closed.
//  6. A connection buffers at most `max_buffered` bytes besides its body (the head, a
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

namespace quivet::agent_server {

inline constexpr size_t kMaxBodyBytes = 2 * 1024 * 1024;

struct ServerLimits {
  std::chrono::milliseconds idle_timeout{std::chrono::seconds(30)};
  std::chrono::milliseconds head_timeout{std::chrono::seconds(10)};
  std::chrono::milliseconds transfer_timeout{std::chrono::seconds(30)};
  // Connections that showed the token.
  size_t max_connections = 1024;
  // Connections that have not (yet) shown it, and those of them part-way through a head.
  size_t max_unproven = 1024;
  size_t max_partial_heads = 128;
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
  // Sent instead of `body` when set: an answer kept for later requests goes out without
  // a copy.
  std::shared_ptr<const std::string> shared_body = nullptr;
};

// Completes a request exactly once, from any thread.
using Respond = std::function<void(HttpReply)>;

struct Route {
  std::string path;
  bool post = false;  // otherwise GET and HEAD
  std::function<void(HttpRequest, Respond)> handle;
  // Answered without the bearer guard (the Host guard still applies); the connection
  // stays open for the request that follows it with the token.
  bool token_free = false;
};
using Router = std::vector<Route>;

bool is_local_host(std::optional<std::string_view> text);
// Only 0x20..0x7E and horizontal tabs.
bool is_visible_header_value(std::string_view value);
// "Bearer <token>" exactly, compared without an early exit.
bool bearer_matches(std::string_view header_value, std::string_view token);
// The raw head of a request (the request line to the empty line): true when its first
// Authorization header is exactly "Bearer <token>" as sent. The parser drops white space
// after a value and joins folded lines, so the check reads the bytes themselves.
bool head_shows_token(std::string_view head, std::string_view token);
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

}  // namespace quivet::agent_server
