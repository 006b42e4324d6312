// A small blocking HTTP/1.1 client for the loopback agent server: one connection to
// 127.0.0.1, requests written whole, answers read with their framing checked, so that
// an answer cut short or too large is told apart from a complete one. Never a proxy:
// the token must reach no one but the server.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quivet::client {

using Deadline = std::chrono::steady_clock::time_point;

struct HttpAnswer {
  enum class Outcome {
    Complete,    // the status and the whole body
    NoAnswer,    // no status line: refused, timed out, closed early, or not HTTP at all
    CutOff,      // the connection ended before the whole body had arrived
    Unreadable,  // the body's framing is broken or missing (delimited by the end of the
                 // connection), or reading it failed or timed out
    TooLarge,    // the body is longer than the limit asked for
  };
  Outcome outcome = Outcome::NoAnswer;
  long status = 0;
  std::string body;
  // CutOff: the body bytes that had arrived, and what the head announced (none when
  // chunked or delimited by the end of the connection). NoAnswer: the bytes that arrived.
  size_t received = 0;
  std::optional<uint64_t> announced;
  // Unreadable: why.
  std::string reason;
  // The answer is complete and the server keeps the connection for another request.
  bool reusable = false;
};

class LoopbackConnection {
 public:
  // A connection to 127.0.0.1:port, or nothing when it is refused or not made within
  // `connect_timeout` (nor before `deadline`).
  static std::optional<LoopbackConnection> open(uint16_t port, std::chrono::milliseconds connect_timeout,
                                                Deadline deadline);
  LoopbackConnection(LoopbackConnection&& other) noexcept;
  LoopbackConnection& operator=(LoopbackConnection&& other) noexcept;
  LoopbackConnection(const LoopbackConnection&) = delete;
  LoopbackConnection& operator=(const LoopbackConnection&) = delete;
  ~LoopbackConnection();

  // Writes `request` (a complete HTTP/1.1 request) and reads its answer, all before
  // `deadline`; a body longer than `body_limit` is not read further.
  HttpAnswer exchange(std::string_view request, Deadline deadline, size_t body_limit);

 private:
  explicit LoopbackConnection(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace quivet::client
