// The challenge route, asked without the token, and the command-line client that asks it
// before it trusts the server with the token.
#include <sstream>

#include "fixture.hpp"
#include "quivet_client/agent_command.hpp"
#include "quivet_client/challenge.hpp"

namespace quivet::agent_server::testing {
namespace {

class ChallengeTest : public AgentTest {
 protected:
  // The base SetUp() must come first: it sets handle_ and the port base that start() uses. Each
  // test body then begins with info_ already holding the port and token.
  void SetUp() override {
    AgentTest::SetUp();
    start();
  }
  // Adds no token of its own, so any 200 seen through it was granted without one. The host
  // parameter lets a test present a foreign Host header.
  Response ask(const std::string& target, const std::string& host = "127.0.0.1") {
    return raw_request(info_.port, "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n");
  }
};

TEST_F(ChallengeTest, ProvesTheTokenWithoutBeingShownIt) {
  std::string nonce = client::challenge_nonce();
  Response answer = ask("/v1/challenge?nonce=" + nonce);
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, "\"" + client::challenge_proof(info_.token, nonce, info_.port) + "\"");

  // One fault per entry: no nonce, the nonce given twice, 63 digits once substr(1) drops the
  // first, and 64 characters that are not hexadecimal.
  const std::pair<std::string, std::string> refused[] = {
      {"/v1/challenge", "Failed to deserialize query string: missing field `nonce`"},
      {"/v1/challenge?nonce=" + nonce + "&nonce=" + nonce, "Failed to deserialize query string: duplicate field `nonce`"},
      {"/v1/challenge?nonce=" + nonce.substr(1), "nonce must be 64 hexadecimal digits"},
      {"/v1/challenge?nonce=" + std::string(64, 'g'), "nonce must be 64 hexadecimal digits"},
  };
  for (const auto& [target, message] : refused) {
    Response response = ask(target);
    EXPECT_EQ(response.status, 400) << target;
    EXPECT_EQ(response.body, message) << target;
  }
  // Only that exact path goes without the token, and the Host guard still stands first.
  EXPECT_EQ(ask("/v1/challenge/?nonce=" + nonce).status, 401);
  // The challenge path inside a query string must not exempt another route from the token.
  EXPECT_EQ(ask("/v1/ping?x=/v1/challenge").status, 401);
  EXPECT_EQ(ask("/v1/challenge?nonce=" + nonce, "evil.example").status, 403);
}

// Without the token a connection is answered one challenge: asking again closes it, and
// so does sending anything before the proof has been read.
TEST_F(ChallengeTest, OneChallengePerConnectionAndNothingSentAheadOfIt) {
  const std::string nonce = client::challenge_nonce();
  // No "Connection: close" here, so the server is free to keep the connection and the same socket
  // can carry a second request.
  const std::string challenge = "GET /v1/challenge?nonce=" + nonce + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  const std::string proof = "\"" + client::challenge_proof(info_.token, nonce, info_.port) + "\"";
  auto open = [&] {
    int fd = connect_loopback(info_.port);
    timeval timeout{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    return fd;
  };

  int again = open();
  ASSERT_TRUE(send_bytes(again, challenge));
  std::string first;
  char buffer[4096];
  // The answer may arrive in pieces, so read on until the whole proof is in. Sending the second
  // challenge earlier would test the other case, bytes sent ahead of the proof.
  while (first.find(proof) == std::string::npos) {
    ssize_t n = ::recv(again, buffer, sizeof buffer, 0);
    ASSERT_GT(n, 0) << "no proof on a connection kept open";
    first.append(buffer, static_cast<size_t>(n));
  }
  ASSERT_TRUE(send_bytes(again, challenge));
  std::string second = read_until_closed(again);
  ::close(again);
  EXPECT_TRUE(second.starts_with("HTTP/1.1 401")) << second;

  int ahead = open();
  // Both requests leave in one send. The second carries the valid token, yet it must go unanswered
  // because it was sent before the proof was read.
  ASSERT_TRUE(send_bytes(ahead, challenge + local_head("GET /v1/ping HTTP/1.1", info_.token)));
  std::string answers = read_until_closed(ahead);
  ::close(ahead);
  EXPECT_TRUE(answers.starts_with("HTTP/1.1 200")) << answers;
  EXPECT_TRUE(answers.ends_with(proof)) << answers;
  EXPECT_EQ(answers.find("pong"), std::string::npos) << answers;
}

TEST_F(ChallengeTest, ClientTalksToTheRealServer) {
  add_vaults({{"v", "vault", VaultMode::Edit}});
  write_text(root_ / "vault" / "n.md", "# Note\n");
  auto run = [&](const std::string& name, const std::vector<std::string>& rest) {
    std::istringstream in;
    std::ostringstream out, err;
    // The client is handed neither port nor token, only a way to locate cli.json in this test's
    // configuration folder.
    client::AgentCommandIo io{in, out, err, [this]() -> Result<fs::path> { return config_dir_ / "cli.json"; }};
    int code = client::run_agent_command(name, rest, io);
    return std::make_tuple(code, out.str(), err.str());
  };
  EXPECT_EQ(run("ping", {}), std::make_tuple(0, std::string("\"pong\"\n"), std::string()));
  // Inside the raw string \n stays a backslash and an n, as JSON escapes it; the line end the
  // client prints is added separately.
  EXPECT_EQ(run("read", {"v", "n.md"}),
            std::make_tuple(0, std::string(R"({"content":"# Note\n","dirty":false,"live":false})") + "\n", std::string()));
  EXPECT_EQ(std::get<0>(run("read", {"v", "missing.md"})), 1);
}

}  // namespace
}  // namespace quivet::agent_server::testing
