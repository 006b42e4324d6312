#include "quivet_client/agent_command.hpp"
#include "quivet_client/discovery.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "fake_quivet.hpp"
#include "temp_dir.hpp"

namespace fs = std::filesystem;

namespace quivet::client {
namespace {

const std::string kToken = "0123abcd";

struct CommandRun {
  int code;
  std::string out;
  std::string err;
  bool stdin_untouched;
};

class AgentCommand : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path cli_json() const { return dir.path() / "cli.json"; }

  void announce(uint16_t port, const std::string& token = kToken) {
    std::ofstream out(cli_json(), std::ios::trunc);
    out << R"({"port":)" << port << R"(,"token":")" << token
        << R"(","version":"0.1.0-alpha.4","appIdentifier":"com.zelto.quivet"})";
  }

  CommandRun run(const std::string& name, const std::vector<std::string>& rest, const std::string& input = "") {
    std::istringstream in(input);
    std::ostringstream out, err;
    AgentCommandIo io{in, out, err, [this]() -> Result<fs::path> { return cli_json(); }};
    int code = run_agent_command(name, rest, io);
    return {code, out.str(), err.str(), in.tellg() == std::streampos(0)};
  }
};

const std::string kNotRunning = std::string(NOT_RUNNING_MESSAGE) + "\n";

bool has_token(const std::string& request, const std::string& token) {
  return request.find(token) != std::string::npos;
}

TEST_F(AgentCommand, GetSendsBearerTokenToLoopbackAndPrintsTheBody) {
  // A proxy from the environment must never see the token.
  ::setenv("http_proxy", "http://127.0.0.1:9", 1);
  ::setenv("ALL_PROXY", "http://127.0.0.1:9", 1);
  FakeQuivet server("Ab09-_.~", http_response(200, "OK", R"({"a":1,"b":[]})"));
  announce(server.port(), "Ab09-_.~");
  auto result = run("search", {"a b&c+#\xC3\xA9", "--vault", "v1", "--regex", "--json"});
  ::unsetenv("http_proxy");
  ::unsetenv("ALL_PROXY");
  EXPECT_EQ(result.code, 0) << result.err;
  EXPECT_EQ(result.out, "{\"a\":1,\"b\":[]}\n");
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(result.stdin_untouched);
  // The challenge first, without the token; then, on the connection that answered it,
  // the request with the token.
  auto connections = server.connections();
  ASSERT_EQ(connections.size(), 1u);
  ASSERT_EQ(connections[0].size(), 2u);
  const std::string& challenge = connections[0][0];
  EXPECT_TRUE(challenge.starts_with("GET /v1/challenge?nonce=")) << challenge;
  EXPECT_NE(challenge.find("\r\nHost: 127.0.0.1:" + std::to_string(server.port()) + "\r\n"), std::string::npos);
  EXPECT_FALSE(has_token(challenge, "Ab09-_.~"));
  const std::string& request = connections[0][1];
  EXPECT_TRUE(request.starts_with("GET /v1/search?q=a+b%26c%2B%23%C3%A9&vault=v1&regex=true HTTP/1.1\r\n")) << request;
  EXPECT_NE(request.find("\r\nHost: 127.0.0.1:" + std::to_string(server.port()) + "\r\n"), std::string::npos);
  EXPECT_NE(request.find("\r\nAuthorization: Bearer Ab09-_.~\r\n"), std::string::npos);
}

TEST_F(AgentCommand, WritePostsTheBodyFromStandardInput) {
  FakeQuivet server(kToken, http_response(200, "OK", R"({"ok":true})"));
  announce(server.port());
  auto result = run("update", {"v", "dir/n.md", "--force"}, "# Title\r\nline \"two\"\n");
  EXPECT_EQ(result.code, 0) << result.err;
  EXPECT_EQ(result.out, "{\"ok\":true}\n");
  auto connections = server.connections();
  ASSERT_EQ(connections.size(), 1u);
  ASSERT_EQ(connections[0].size(), 2u);
  const std::string& request = connections[0][1];
  EXPECT_TRUE(request.starts_with("POST /v1/write HTTP/1.1\r\n")) << request;
  EXPECT_NE(request.find("\r\nContent-Type: application/json\r\n"), std::string::npos);
  EXPECT_EQ(request.find("Expect:"), std::string::npos);
  EXPECT_TRUE(request.ends_with(
      "\r\n\r\n{\"content\":\"# Title\\r\\nline \\\"two\\\"\\n\",\"force\":true,\"op\":\"update\",\"path\":\"dir/n.md\","
      "\"vault\":\"v\"}"))
      << request;
}

// The token goes only on a connection that proved the server just before: a server that
// closes every connection after its challenge, saying so or not, never sees it, and the
// command gives up after a few proofs instead of asking forever.
TEST_F(AgentCommand, TokenNeverGoesOnAConnectionThatWasNotProved) {
  for (ChallengeReply reply : {ChallengeReply::ProveAndClose, ChallengeReply::ProveAndDrop}) {
    FakeQuivet server(kToken, http_response(200, "OK", "\"pong\""), reply);
    announce(server.port());
    auto result = run("ping", {});
    EXPECT_EQ(result.code, 3) << result.err;
    auto connections = server.connections();
    EXPECT_EQ(connections.size(), 3u);
    for (const auto& connection : connections)
      for (const auto& received : connection) EXPECT_FALSE(has_token(received, kToken)) << received;
  }
}

// Whatever listens on the announced port after the application is gone (or beside it)
// gets no token unless it proves it holds it; the command says the application is not
// running.
TEST_F(AgentCommand, ListenerThatCannotProveTheTokenNeverSeesIt) {
  const std::vector<std::pair<ChallengeReply, const char*>> strangers = {
      {ChallengeReply::NotFound, "a server without the route"},
      {ChallengeReply::WrongToken, "a proof made with another token"},
      {ChallengeReply::OtherPort, "a proof passed on from another port"},
      {ChallengeReply::CloseSilently, "no answer"},
      {ChallengeReply::NotHttp, "another protocol"},
  };
  for (const auto& [reply, label] : strangers) {
    FakeQuivet stranger(kToken, http_response(200, "OK", "\"pong\""), reply);
    announce(stranger.port());
    auto result = run("create", {"v", "n.md"}, "text");
    EXPECT_EQ(result.code, 3) << label;
    EXPECT_EQ(result.err, kNotRunning) << label;
    EXPECT_EQ(result.out, "") << label;
    for (const auto& connection : stranger.connections())
      for (const auto& request : connection) EXPECT_FALSE(has_token(request, kToken)) << label << ": " << request;
  }
}

// Another program listening on the same port number over IPv6 only is no concern: the
// client speaks to 127.0.0.1, and the server there answers.
TEST_F(AgentCommand, IPv6OnlyListenerOnTheSamePortIsIgnored) {
  FakeQuivet server(kToken, http_response(200, "OK", "\"pong\""));
  int other = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(other, 0);
  int one = 1;
  ::setsockopt(other, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_any;
  address.sin6_port = htons(server.port());
  if (::bind(other, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(other, 1) != 0) {
    ::close(other);
    GTEST_SKIP() << "no IPv6 here";
  }
  announce(server.port());
  auto result = run("ping", {});
  ::close(other);
  EXPECT_EQ(result.code, 0) << result.err;
  EXPECT_EQ(result.out, "\"pong\"\n");
}

TEST_F(AgentCommand, ErrorStatusesPrintTheTrimmedMessageAndExitOne) {
  struct Case {
    int status;
    std::string body;
    std::string err;
  };
  const std::vector<Case> cases = {
      {409, "note has unsaved changes\n", "quivet: 409 \xE2\x80\x94 note has unsaved changes\n"},
      {404, " \xE2\x80\x83missing\t", "quivet: 404 \xE2\x80\x94 missing\n"},
      {401, "", "quivet: 401 \xE2\x80\x94 \n"},
      {500, "bad \xFF byte", "quivet: 500 \xE2\x80\x94 bad \xEF\xBF\xBD byte\n"},
  };
  for (const auto& c : cases) {
    FakeQuivet server(kToken, http_response(c.status, "X", c.body));
    announce(server.port());
    auto result = run("read", {"v", "p"});
    EXPECT_EQ(result.code, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.err);
  }
}

// An answer that does not arrive whole must never pass for a complete one: an agent that
// read an empty note this way might write it back.
TEST_F(AgentCommand, AnswersThatDoNotArriveWholeFailWithExitOne) {
  struct Case {
    std::string answer;
    std::string err;
  };
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
  const std::string chunked = head + "Transfer-Encoding: chunked\r\n\r\n";
  const std::vector<Case> cases = {
      {head + "Content-Length: 100\r\n\r\n{\"content\":\"", "quivet: the answer from Quivet was cut off: 12 of 100 bytes arrived\n"},
      {"HTTP/1.1 404 Not Found\r\nContent-Length: 50\r\n\r\nFile not",
       "quivet: the answer from Quivet was cut off: 8 of 50 bytes arrived\n"},
      {chunked + "5\r\nhello\r\n10\r\nwor", "quivet: the answer from Quivet was cut off after 8 bytes\n"},
      {chunked + "zz\r\nhello\r\n0\r\n\r\n", "quivet: the answer from Quivet could not be read: malformed chunk size\n"},
      {chunked + "5\r\nhelloXX0\r\n\r\n", "quivet: the answer from Quivet could not be read: malformed chunk\n"},
      {head + "Content-Length: 12x\r\n\r\n", "quivet: the answer from Quivet could not be read: invalid Content-Length\n"},
      {head + "Content-Length: 4\r\nContent-Length: 5\r\n\r\nabcde",
       "quivet: the answer from Quivet could not be read: invalid Content-Length\n"},
      // Ended by the close alone: a cut anywhere, mid-JSON here, would look the same.
      {"HTTP/1.0 200 OK\r\nContent-Type: application/json\r\n\r\n{\"content\":\"# Not",
       "quivet: the answer from Quivet could not be read: it gave no length, so a cut-off answer could not be "
       "told from a whole one\n"},
      // Refused at once from its length, without a byte of it buffered.
      {head + "Content-Length: 4294967296\r\n\r\n{\"content\":\"",
       "quivet: the answer from Quivet is larger than 256 MiB, more than this command takes\n"},
  };
  for (const auto& c : cases) {
    FakeQuivet server(kToken, c.answer);
    announce(server.port());
    auto result = run("read", {"v", "n.md"});
    EXPECT_EQ(result.code, 1) << c.answer;
    EXPECT_EQ(result.out, "") << c.answer;
    EXPECT_EQ(result.err, c.err) << c.answer;
  }
}

TEST_F(AgentCommand, ChunkedAndLengthDelimitedAnswersAreRead) {
  const std::vector<std::string> answers = {
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4;x=y\r\n\"pon\r\n2\r\ng\"\r\n0\r\nTrailer: 1\r\n\r\n",
      "HTTP/1.0 200 OK\r\nContent-Type: application/json\r\nContent-Length: 6\r\n\r\n\"pong\"",
      "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\ncontent-length:  6 \r\n\r\n\"pong\"",
  };
  for (const auto& answer : answers) {
    FakeQuivet server(kToken, answer);
    announce(server.port());
    auto result = run("ping", {});
    EXPECT_EQ(result.code, 0) << answer << result.err;
    EXPECT_EQ(result.out, "\"pong\"\n") << answer;
  }
}

TEST_F(AgentCommand, UnreachableApplicationExitsThree) {
  // No cli.json: nothing is read from standard input, even for a write.
  auto missing = run("create", {"v", "n.md"}, "content");
  EXPECT_EQ(missing.code, 3);
  EXPECT_EQ(missing.err, kNotRunning);
  EXPECT_TRUE(missing.stdin_untouched);

  // A cli.json left behind by an application that is gone: the connection is refused.
  int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(probe, reinterpret_cast<sockaddr*>(&address), length);
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(probe);
  announce(ntohs(address.sin_port));
  auto refused = run("ping", {});
  EXPECT_EQ(refused.code, 3);
  EXPECT_EQ(refused.err, kNotRunning);
  EXPECT_EQ(refused.out, "");

  // The server proves itself, then closes without answering the request: it is there, and
  // the message says what it did instead of "not running".
  FakeQuivet mute(kToken, "");
  announce(mute.port());
  auto unanswered = run("ping", {});
  EXPECT_EQ(unanswered.code, 3);
  EXPECT_EQ(unanswered.err, "quivet: Quivet (port " + std::to_string(mute.port()) +
                                ") proved it holds the token but closed the connection without answering\n");

  // The server proves itself, then holds the request without a word: named, with how long
  // the client waited.
  FakeQuivet silent(kToken, std::string(FakeQuivet::kNeverAnswer));
  announce(silent.port());
  auto unheard = run("ping", {});
  EXPECT_EQ(unheard.code, 3);
  EXPECT_EQ(unheard.err, "quivet: Quivet (port " + std::to_string(silent.port()) + ") proved it holds the token but did not answer within " +
                             std::to_string(AGENT_API_TIMEOUT.count() / 1000) + " seconds\n");
  EXPECT_EQ(unheard.out, "");

  // A token that could inject a header makes the file unusable.
  announce(1, "abc\\r\\nX-Injected: 1");
  EXPECT_EQ(run("ping", {}).code, 3);

  std::istringstream in;
  std::ostringstream out, err;
  AgentCommandIo no_config{in, out, err, []() -> Result<fs::path> { return make_error("could not resolve the OS config dir"); }};
  EXPECT_EQ(run_agent_command("ping", {}, no_config), 3);
  EXPECT_EQ(err.str(), "quivet: could not resolve the OS config dir\n");
}

TEST_F(AgentCommand, UsageErrorComesBeforeDiscovery) {
  auto result = run("ping", {"extra"}, "input");
  EXPECT_EQ(result.code, 2);
  EXPECT_EQ(result.err, "quivet: usage: ping takes no arguments\n");
  EXPECT_TRUE(result.stdin_untouched);
}

TEST_F(AgentCommand, InputThatIsNotTextIsNotSent) {
  FakeQuivet server(kToken, http_response(200, "OK", "{}"));
  announce(server.port());
  auto result = run("append", {"v", "n.md"}, "bad \xC3");
  EXPECT_EQ(result.code, 2);
  EXPECT_EQ(result.err, "quivet: standard input is not valid UTF-8 text\n");
  EXPECT_TRUE(server.connections().empty());
}

}  // namespace
}  // namespace quivet::client
