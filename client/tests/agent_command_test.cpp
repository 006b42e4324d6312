#include "quivet_client/agent_command.hpp"
#include "quivet_client/discovery.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "temp_dir.hpp"

namespace fs = std::filesystem;

namespace quivet::client {
namespace {

// A one-shot HTTP server on 127.0.0.1: records the raw request it receives and sends
// back a fixed response.
class FakeServer {
 public:
  explicit FakeServer(std::string response) : response_(std::move(response)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(listener_, 4) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      throw std::runtime_error("fake server could not listen");
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~FakeServer() {
    ::shutdown(listener_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    ::close(listener_);
  }
  uint16_t port() const { return port_; }
  // Waits for the server thread, then gives what it received.
  std::string request() {
    if (thread_.joinable()) thread_.join();
    return request_;
  }

 private:
  void serve() {
    int connection = ::accept(listener_, nullptr, nullptr);
    if (connection < 0) return;
    std::string received;
    char buffer[4096];
    size_t wanted = std::string::npos;
    while (wanted == std::string::npos || received.size() < wanted) {
      ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      received.append(buffer, static_cast<size_t>(got));
      size_t head_end = received.find("\r\n\r\n");
      if (head_end == std::string::npos) continue;
      size_t body_length = 0;
      size_t at = received.find("Content-Length: ");
      if (at != std::string::npos && at < head_end) body_length = std::stoul(received.substr(at + 16));
      wanted = head_end + 4 + body_length;
    }
    request_ = received;
    ::send(connection, response_.data(), response_.size(), MSG_NOSIGNAL);
    ::close(connection);
  }

  std::string response_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
  std::string request_;
};

std::string http_response(int status, const std::string& reason, const std::string& body) {
  return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nContent-Type: text/plain\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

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

  // The fake servers listen in this process, so by default it is the one announced.
  void announce(uint16_t port, const std::string& token = "0123abcd",
                std::optional<uint32_t> pid = static_cast<uint32_t>(::getpid())) {
    std::ofstream out(cli_json(), std::ios::trunc);
    out << R"({"port":)" << port << R"(,"token":")" << token
        << R"(","version":"0.1.0-alpha.4","appIdentifier":"com.zelto.quivet")";
    if (pid) out << R"(,"pid":)" << *pid;
    out << "}";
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

TEST_F(AgentCommand, GetSendsBearerTokenToLoopbackAndPrintsTheBody) {
  // A proxy from the environment must never see the token.
  ::setenv("http_proxy", "http://127.0.0.1:9", 1);
  ::setenv("ALL_PROXY", "http://127.0.0.1:9", 1);
  FakeServer server(http_response(200, "OK", R"({"a":1,"b":[]})"));
  announce(server.port(), "Ab09-_.~");
  auto result = run("search", {"a b&c+#\xC3\xA9", "--vault", "v1", "--regex", "--json"});
  ::unsetenv("http_proxy");
  ::unsetenv("ALL_PROXY");
  EXPECT_EQ(result.code, 0) << result.err;
  EXPECT_EQ(result.out, "{\"a\":1,\"b\":[]}\n");
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(result.stdin_untouched);
  std::string request = server.request();
  EXPECT_TRUE(request.starts_with("GET /v1/search?q=a+b%26c%2B%23%C3%A9&vault=v1&regex=true HTTP/1.1\r\n")) << request;
  EXPECT_NE(request.find("\r\nHost: 127.0.0.1:" + std::to_string(server.port()) + "\r\n"), std::string::npos);
  EXPECT_NE(request.find("\r\nAuthorization: Bearer Ab09-_.~\r\n"), std::string::npos);
}

TEST_F(AgentCommand, WritePostsTheBodyFromStandardInput) {
  FakeServer server(http_response(200, "OK", R"({"ok":true})"));
  announce(server.port());
  auto result = run("update", {"v", "dir/n.md", "--force"}, "# Title\r\nline \"two\"\n");
  EXPECT_EQ(result.code, 0) << result.err;
  EXPECT_EQ(result.out, "{\"ok\":true}\n");
  std::string request = server.request();
  EXPECT_TRUE(request.starts_with("POST /v1/write HTTP/1.1\r\n")) << request;
  EXPECT_NE(request.find("\r\nContent-Type: application/json\r\n"), std::string::npos);
  EXPECT_EQ(request.find("Expect:"), std::string::npos);
  EXPECT_TRUE(request.ends_with(
      "\r\n\r\n{\"content\":\"# Title\\r\\nline \\\"two\\\"\\n\",\"force\":true,\"op\":\"update\",\"path\":\"dir/n.md\","
      "\"vault\":\"v\"}"))
      << request;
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
    FakeServer server(http_response(c.status, "X", c.body));
    announce(server.port());
    auto result = run("read", {"v", "p"});
    EXPECT_EQ(result.code, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.err);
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

  // A token that could inject a header makes the file unusable.
  announce(1, "abc\\r\\nX-Injected: 1");
  EXPECT_EQ(run("ping", {}).code, 3);

  std::istringstream in;
  std::ostringstream out, err;
  AgentCommandIo no_config{in, out, err, []() -> Result<fs::path> { return make_error("could not resolve the OS config dir"); }};
  EXPECT_EQ(run_agent_command("ping", {}, no_config), 3);
  EXPECT_EQ(err.str(), "quivet: could not resolve the OS config dir\n");
}

// After the program ended, another process may take its port: the token in the stale
// cli.json must not reach it.
TEST_F(AgentCommand, TokenGoesOnlyToTheProcessThatWroteTheFile) {
  uint32_t other = static_cast<uint32_t>(::getppid());
  {
    FakeServer squatter(http_response(200, "OK", "\"pong\""));
    announce(squatter.port(), "secret-token", other);
    auto result = run("ping", {});
    EXPECT_EQ(result.code, 3);
    EXPECT_EQ(result.err, kNotRunning);
    EXPECT_EQ(squatter.request(), "");  // connected at most, never sent a byte
  }
  {
    // A file without the writer's process id cannot be checked, so it is not used.
    FakeServer squatter(http_response(200, "OK", "\"pong\""));
    announce(squatter.port(), "secret-token", std::nullopt);
    EXPECT_EQ(run("ping", {}).code, 3);
  }
  FakeServer owner(http_response(200, "OK", "\"pong\""));
  announce(owner.port(), "secret-token");
  EXPECT_EQ(run("ping", {}).code, 0);
  EXPECT_NE(owner.request().find("Bearer secret-token"), std::string::npos);
}

TEST(ListenerOwner, MatchesOnlyTheListeningProcess) {
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), length), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  uint16_t port = ntohs(address.sin_port);
  uint32_t self = static_cast<uint32_t>(::getpid());
  EXPECT_FALSE(listener_belongs_to(port, self));  // bound, not listening yet
  ASSERT_EQ(::listen(listener, 1), 0);
  EXPECT_TRUE(listener_belongs_to(port, self));
  EXPECT_FALSE(listener_belongs_to(port, static_cast<uint32_t>(::getppid())));
  EXPECT_FALSE(listener_belongs_to(port, 0x7FFFFFF0));  // no such process
  ::close(listener);
  EXPECT_FALSE(listener_belongs_to(port, self));
}

TEST_F(AgentCommand, UsageErrorComesBeforeDiscovery) {
  auto result = run("ping", {"extra"}, "input");
  EXPECT_EQ(result.code, 2);
  EXPECT_EQ(result.err, "quivet: usage: ping takes no arguments\n");
  EXPECT_TRUE(result.stdin_untouched);
}

TEST_F(AgentCommand, InputThatIsNotTextIsNotSent) {
  FakeServer server(http_response(200, "OK", "{}"));
  announce(server.port());
  auto result = run("append", {"v", "n.md"}, "bad \xC3");
  EXPECT_EQ(result.code, 2);
  EXPECT_EQ(result.err, "quivet: standard input is not valid UTF-8 text\n");
}

}  // namespace
}  // namespace quivet::client
