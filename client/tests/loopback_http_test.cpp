/*
 * Runs LoopbackConnection::exchange against a FakeQuivet that sends raw answers framed by
 * connection close, by chunks or by Content-Length, and checks the outcome at different body
 * limits.
 */
#include "quivet_client/loopback_http.hpp"

#include <gtest/gtest.h>

#include "fake_quivet.hpp"

namespace quivet::client {
namespace {

// The limit holds however the body is framed, and a body of exactly the limit passes.
TEST(LoopbackHttp, BodyLimitHoldsForEveryFraming) {
  const std::string big(10 * 1024, 'x');
  std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  // Chunk sizes are hexadecimal: 400 is 1024 bytes, so ten chunks carry the same 10240 bytes as
  // big. The zero chunk below ends the body.
  for (int i = 0; i < 10; ++i) chunked += "400\r\n" + std::string(1024, 'x') + "\r\n";
  chunked += "0\r\n\r\n";
  struct Case {
    std::string answer;
    size_t limit;
    HttpAnswer::Outcome outcome;
  };
  const std::vector<Case> cases = {
      {"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + big, 1024, HttpAnswer::Outcome::TooLarge},
      {chunked, 1024, HttpAnswer::Outcome::TooLarge},
      {http_response(200, "OK", big), 1024, HttpAnswer::Outcome::TooLarge},
      {http_response(200, "OK", big), big.size(), HttpAnswer::Outcome::Complete},
      {chunked, big.size(), HttpAnswer::Outcome::Complete},
  };
  for (const auto& c : cases) {
    FakeQuivet server("t", c.answer);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    auto connection = LoopbackConnection::open(server.port(), std::chrono::seconds(2), deadline);
    ASSERT_TRUE(connection);
    // This request does not match the challenge route, so the fake sends c.answer as it stands.
    HttpAnswer answer = connection->exchange("GET /x HTTP/1.1\r\nHost: h\r\n\r\n", deadline, c.limit);
    EXPECT_EQ(answer.outcome, c.outcome) << c.answer.substr(0, 60);
    // A body over the limit must come back empty, not cut off at the limit.
    EXPECT_EQ(answer.body, c.outcome == HttpAnswer::Outcome::Complete ? big : "");
  }
}

}  // namespace
}  // namespace quivet::client
