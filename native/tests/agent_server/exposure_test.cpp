// What any local process can do to the server: hold connections open without a
// request, send half a head, send a chunk header without end, and leave a FIFO or a
// huge file where a note is expected. None of it may stop the server answering.
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <sstream>
#include <thread>

#include "fixture.hpp"
#include "quivet_client/agent_command.hpp"
#include "quivet_client/challenge.hpp"

namespace quivet::agent_server::testing {
namespace {

// Waits at most `limit` for the server to close the connection: true when it did.
bool closed_by_server(int fd, std::chrono::seconds limit) {
  timeval timeout{static_cast<time_t>(limit.count()), 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  char buffer[4096];
  for (;;) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n == 0) return true;
    if (n < 0) return errno == ECONNRESET;
  }
}

size_t resident_bytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmRSS:")) return std::stoul(line.substr(6)) * 1024;
  return 0;
}

// Descriptors for `wanted` client sockets besides the server's own (its unproven
// connections and room for the rest); as many as the hard limit allows (raised when this
// process may).
size_t raise_descriptor_limit(size_t wanted) {
  const size_t reserved = ServerLimits{}.max_unproven + 1024;
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  rlim_t needed = wanted + reserved;
  if (limit.rlim_max < needed) {
    rlimit raised{needed, needed};
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) return wanted;
  }
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
  ::getrlimit(RLIMIT_NOFILE, &limit);
  return std::min<size_t>(wanted, limit.rlim_cur > reserved ? limit.rlim_cur - reserved : 0);
}

class ExposureTest : public AgentTest {
 protected:
  fs::path vault_dir() { return root_ / "vault"; }
  std::vector<int> sockets_;
  void TearDown() override {
    for (int fd : sockets_) ::close(fd);
    AgentTest::TearDown();
  }
  // An agent under attack is answered, not starved: a few seconds leave room for a loaded
  // test machine, far below what waiting out the attackers' time-outs would take.
  Response ping_while_attacked() {
    Request request("GET", "/v1/ping");
    return curl_request(info_.port, info_.token, request, 5000);
  }
};

TEST_F(ExposureTest, TwentyThousandIdleSocketsLeaveRoomForAPing) {
  size_t count = raise_descriptor_limit(20000);
  ASSERT_GE(count, 5000u) << "too few descriptors for the attack";
  add_vaults({{"v", "vault", VaultMode::Edit}});
  start();
  for (size_t i = 0; i < count; ++i) {
    int fd = connect_loopback(info_.port);
    ASSERT_GE(fd, 0) << "connection " << i << ": " << std::strerror(errno);
    sockets_.push_back(fd);
  }
  Response ping = ping_while_attacked();
  EXPECT_EQ(ping.status, 200);
  EXPECT_EQ(ping.body, "\"pong\"");
  // The server still has descriptors of its own: config.json opens.
  Response vaults = curl_request(info_.port, info_.token, Request("GET", "/v1/vaults"), 1000);
  EXPECT_EQ(vaults.status, 200) << vaults.body;
}

TEST_F(ExposureTest, HalfSentHeadsStayWithinTheBufferCap) {
  size_t count = raise_descriptor_limit(4000);
  start();
  std::string partial = "GET /v1/ping HTTP/1.1\r\nHost: localhost\r\nX-Pad: " + std::string(60 * 1024, 'a');
  size_t before = resident_bytes();
  for (size_t i = 0; i < count; ++i) {
    int fd = connect_loopback(info_.port);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    sockets_.push_back(fd);
    (void)::send(fd, partial.data(), partial.size(), MSG_NOSIGNAL);
  }
  Response ping = ping_while_attacked();
  EXPECT_EQ(ping.status, 200);
  // 128 connections of at most 80 KB each, with room for the allocator; without the cap
  // the 4000 heads alone are 240 MB.
  size_t grown = resident_bytes() - std::min(before, resident_bytes());
  EXPECT_LT(grown, 64u * 1024 * 1024) << grown;
}

TEST_F(ExposureTest, IdleAndSlowConnectionsAreClosed) {
  handle_->limits.idle_timeout = std::chrono::milliseconds(200);
  handle_->limits.head_timeout = std::chrono::milliseconds(300);
  handle_->limits.transfer_timeout = std::chrono::milliseconds(300);
  start();
  int silent = connect_loopback(info_.port);
  int half_head = connect_loopback(info_.port);
  std::string head = "GET /v1/ping HTTP/1.1\r\nHost: localhost\r\n";
  ::send(half_head, head.data(), head.size(), MSG_NOSIGNAL);
  int half_body = connect_loopback(info_.port);
  std::string post = local_head("POST /v1/write HTTP/1.1", info_.token,
                                "Content-Type: application/json\r\nContent-Length: 100\r\n\r\n{\"op\":");
  ::send(half_body, post.data(), post.size(), MSG_NOSIGNAL);
  int kept_alive = connect_loopback(info_.port);
  std::string ping = local_head("GET /v1/ping HTTP/1.1", info_.token);
  ::send(kept_alive, ping.data(), ping.size(), MSG_NOSIGNAL);
  for (int fd : {silent, half_head, half_body, kept_alive}) {
    sockets_.push_back(fd);
    EXPECT_TRUE(closed_by_server(fd, std::chrono::seconds(10))) << fd;
  }
}

// A burst of agents that all connect before any of them writes, as a load tester does:
// each is answered, none evicted while it had not yet sent its request.
TEST_F(ExposureTest, BurstOfConnectionsThatWriteLateIsServedWhole) {
  size_t count = std::min<size_t>(raise_descriptor_limit(600), 600);
  start();
  for (size_t i = 0; i < count; ++i) {
    int fd = connect_loopback(info_.port);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    sockets_.push_back(fd);
  }
  // Far beyond the grace a new connection has before it may give way to another.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::string ping = local_head("GET /v1/ping HTTP/1.1", info_.token, "Connection: close\r\n\r\n");
  for (int fd : sockets_) ASSERT_TRUE(send_bytes(fd, ping));
  size_t answered = 0;
  for (int fd : sockets_) {
    timeval timeout{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::string answer = read_until_closed(fd);
    if (answer.starts_with("HTTP/1.1 200") && answer.ends_with("\"pong\"")) ++answered;
  }
  EXPECT_EQ(answered, count);
}

// Connections whose answers are under way are never evicted; with all of them busy a new
// connection waits in the listen queue and is served once a place frees.
TEST_F(ExposureTest, BusyConnectionsAreKeptAndTheExcessWaits) {
  handle_->limits.max_connections = 2;
  add_vaults({{"v", "vault", VaultMode::Edit}});
  start();
  // An answer far larger than the socket buffers, which its clients never read.
  write_text(vault_dir() / "large.md", std::string(48 * 1024 * 1024, 'a'));
  std::string read = local_head("GET /v1/read?vault=v&path=large.md HTTP/1.1", info_.token);
  for (int i = 0; i < 2; ++i) {
    int fd = connect_loopback(info_.port);
    sockets_.push_back(fd);
    ::send(fd, read.data(), read.size(), MSG_NOSIGNAL);
  }
  // Both answers have begun once their first bytes arrive.
  for (int fd : sockets_) {
    char byte;
    EXPECT_EQ(::recv(fd, &byte, 1, 0), 1);
  }
  int excess = connect_loopback(info_.port);
  ASSERT_GE(excess, 0);
  std::string ping = local_head("GET /v1/ping HTTP/1.1", info_.token, "Connection: close\r\n\r\n");
  ASSERT_TRUE(send_bytes(excess, ping));
  // Neither answered nor closed while both places are taken.
  timeval short_wait{0, 500 * 1000};
  ::setsockopt(excess, SOL_SOCKET, SO_RCVTIMEO, &short_wait, sizeof short_wait);
  char byte;
  errno = 0;
  EXPECT_EQ(::recv(excess, &byte, 1, MSG_PEEK), -1);
  EXPECT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK) << std::strerror(errno);
  for (int fd : sockets_) ::close(fd);
  sockets_.clear();
  // Their clients gone, the waiting one is served.
  timeval long_wait{10, 0};
  ::setsockopt(excess, SOL_SOCKET, SO_RCVTIMEO, &long_wait, sizeof long_wait);
  std::string answer = read_until_closed(excess);
  ::close(excess);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer.substr(0, 200);
  EXPECT_TRUE(answer.ends_with("\"pong\"")) << answer.substr(0, 200);
}

// A request without the token is answered and its connection closed at once: its body is
// never read, so it cannot keep a place while it trickles in.
TEST_F(ExposureTest, TokenlessRequestIsAnsweredAndClosedWithoutItsBody) {
  start();
  for (bool with_host : {true, false}) {
    int fd = connect_loopback(info_.port);
    ASSERT_GE(fd, 0);
    sockets_.push_back(fd);
    std::string head = std::string("POST /v1/write HTTP/1.1\r\n") + (with_host ? "Host: localhost\r\n" : "") +
                       "Content-Type: application/json\r\nContent-Length: 1048576\r\n\r\n{";
    ASSERT_TRUE(send_bytes(fd, head));
    timeval timeout{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::string answer;
    char buffer[4096];
    ssize_t n;
    while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) answer.append(buffer, static_cast<size_t>(n));
    // Closed (an end or a reset), not timed out waiting for the rest of the body.
    EXPECT_TRUE(n == 0 || errno == ECONNRESET) << std::strerror(errno);
    EXPECT_TRUE(answer.starts_with(with_host ? "HTTP/1.1 401" : "HTTP/1.1 403")) << answer;
  }
}

// Any local process can send requests without the token as fast as it likes; the
// agents that hold it keep being answered.
TEST_F(ExposureTest, TokenlessFloodLeavesAuthenticatedPingsAnswered) {
  raise_descriptor_limit(2048);
  start();
  std::atomic<bool> stop{false};
  std::atomic<size_t> floods{0};
  std::string flood = "POST /v1/write HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\n"
                      "Content-Length: 65536\r\n\r\n" + std::string(65536, 'x');
  std::vector<std::thread> attackers;
  for (int i = 0; i < 200; ++i)
    attackers.emplace_back([&] {
      while (!stop) {
        int fd = connect_loopback(info_.port);
        if (fd < 0) continue;
        timeval timeout{2, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        (void)::send(fd, flood.data(), flood.size(), MSG_NOSIGNAL);
        char buffer[512];
        while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
        }
        ::close(fd);
        ++floods;
      }
    });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  int answered = 0;
  for (int i = 0; i < 15; ++i) {
    Response ping = ping_while_attacked();
    if (ping.status == 200 && ping.body == "\"pong\"") ++answered;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  stop = true;
  for (auto& attacker : attackers) attacker.join();
  EXPECT_EQ(answered, 15);
  EXPECT_GT(floods.load(), 200u);  // the flood did run
}

// Keeps `count` connections without the token open against the server from a thread of
// its own, each sending `payload` as soon as it is connected, and opens a new one whenever
// the server closes one. A slow reader takes one byte of what it was sent every pass; the
// others never read. A small receive buffer makes the server's answers back up soon.
class Flood {
 public:
  enum class Pace { NeverReads, SlowReader };
  Flood(uint16_t port, size_t count, std::string payload, Pace pace, int receive_buffer)
      : port_(port), payload_(std::move(payload)), pace_(pace), receive_buffer_(receive_buffer), fds_(count, -1) {
    thread_ = std::thread([this] { run(); });
  }
  ~Flood() {
    stop_ = true;
    thread_.join();
    for (int fd : fds_)
      if (fd >= 0) ::close(fd);
  }
  size_t open_now() const { return open_.load(); }
  // Connections the server closed and the flood opened again.
  size_t reopened() const { return reopened_.load(); }

 private:
  int connect_one() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // A full listen queue drops the handshake; try again on the next pass instead.
    timeval timeout{0, 200 * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    if (receive_buffer_ > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer_, sizeof receive_buffer_);
    sockaddr_in address = loopback_address(port_);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd);
      return -1;
    }
    if (!payload_.empty()) (void)::send(fd, payload_.data(), payload_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    return fd;
  }

  void run() {
    std::vector<pollfd> polled;
    bool first_pass = true;
    while (!stop_) {
      size_t open = 0;
      for (int& fd : fds_) {
        if (stop_) return;
        if (fd < 0) {
          fd = connect_one();
          if (fd >= 0 && !first_pass) ++reopened_;
        }
        if (fd >= 0) ++open;
      }
      first_pass = false;
      open_ = open;
      polled.clear();
      short events = POLLRDHUP | (pace_ == Pace::SlowReader ? POLLIN : 0);
      for (int fd : fds_) polled.push_back({fd, events, 0});
      if (::poll(polled.data(), polled.size(), 20) < 0) continue;
      for (size_t i = 0; i < polled.size(); ++i) {
        short revents = polled[i].revents;
        if (revents & (POLLRDHUP | POLLHUP | POLLERR)) {
          ::close(fds_[i]);
          fds_[i] = -1;
        } else if (revents & POLLIN) {
          char byte;
          (void)::recv(fds_[i], &byte, 1, MSG_DONTWAIT);
        }
      }
      if (pace_ == Pace::SlowReader) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  uint16_t port_;
  std::string payload_;
  Pace pace_;
  int receive_buffer_;
  std::vector<int> fds_;
  std::atomic<bool> stop_{false};
  std::atomic<size_t> open_{0};
  std::atomic<size_t> reopened_{0};
  std::thread thread_;
};

// Whatever any number of local processes without the token do, at any pace, an agent
// that asks through the real client (challenge first, then the token) is answered.
TEST_F(ExposureTest, TokenlessFloodsOfEveryFormLeaveTheAgentAnswered) {
  using Pace = Flood::Pace;
  std::string challenge =
      "GET /v1/challenge?nonce=" + client::challenge_nonce() + " HTTP/1.1\r\nHost: localhost\r\n\r\n";
  // More answers than a small receive buffer and the server's send buffer hold together.
  std::string pipelined;
  for (int i = 0; i < 512; ++i) pipelined += challenge;
  struct Case {
    const char* name;
    size_t connections;
    std::string payload;
    Pace pace;
    int receive_buffer = 0;
  };
  const Case cases[] = {
      {"idle", 5000, "", Pace::NeverReads},
      {"half heads", 5000, "GET /v1/ping HTTP/1.1\r\nHost: localhost\r\nX-Pad: " + std::string(1024, 'a'),
       Pace::NeverReads},
      {"pipelined challenges, never read", 1100, pipelined, Pace::NeverReads, 4096},
      {"pipelined challenges, never read", 5000, pipelined, Pace::NeverReads, 4096},
      {"one challenge, read slowly", 1100, challenge, Pace::SlowReader},
      {"pipelined challenges, read slowly", 5000, pipelined, Pace::SlowReader, 4096},
  };
  size_t most = 0;
  for (const Case& flood : cases) most = std::max(most, flood.connections);
  ASSERT_GE(raise_descriptor_limit(most + 64), most + 64) << "too few descriptors for the floods";
  start();
  auto ping = [&] {
    std::istringstream in;
    std::ostringstream out, err;
    client::AgentCommandIo io{in, out, err, [this]() -> Result<fs::path> { return config_dir_ / "cli.json"; }};
    int code = client::run_agent_command("ping", {}, io);
    return std::make_tuple(code, out.str(), err.str());
  };
  for (const Case& flood : cases) {
    SCOPED_TRACE(std::string(flood.name) + " x" + std::to_string(flood.connections));
    Flood attack(info_.port, flood.connections, flood.payload, flood.pace, flood.receive_buffer);
    // Under way: the flood holds more connections than the server has places for, and has
    // had a moment to settle (or the server has begun turning them away).
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (attack.open_now() < 1100 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_GE(attack.open_now(), 1100u);
    auto settled = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (attack.reopened() == 0 && std::chrono::steady_clock::now() < settled)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(ping(), std::make_tuple(0, std::string("\"pong\"\n"), std::string()));
    // The server turned some of the flood away rather than letting it hold every place.
    until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (attack.reopened() == 0 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_GT(attack.reopened(), 0u);
  }
}

TEST_F(ExposureTest, EndlessChunkExtensionIsRefused) {
  start();
  int fd = connect_loopback(info_.port);
  sockets_.push_back(fd);
  std::string head = local_head("POST /v1/write HTTP/1.1", info_.token,
                                "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n5;ext=");
  ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
  std::string extension(64 * 1024, 'x');
  for (int i = 0; i < 32; ++i)
    if (::send(fd, extension.data(), extension.size(), MSG_NOSIGNAL) < 0) break;
  timeval timeout{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  std::string answer = read_until_closed(fd);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 400")) << answer.substr(0, 200);
}

TEST_F(ExposureTest, FifoNoteIsRefusedWithoutBlockingAnyone) {
  add_vaults({{"v", "vault", VaultMode::Edit}});
  start();
  ASSERT_EQ(::mkfifo((vault_dir() / "x.md").c_str(), 0600), 0);
  for (const char* route : {"/v1/read", "/v1/outline"}) {
    Response read = get(std::string(route) + "?vault=v&path=x.md");
    EXPECT_EQ(read.status, 400);
    EXPECT_EQ(read.body, "Failed to read x.md: Not a regular file");
  }
  EXPECT_EQ(ping_while_attacked().status, 200);
  // A large note is read whole, off the serving threads, while pings go on.
  std::string large;
  while (large.size() < 8 * 1024 * 1024) large += "# Heading\nSome text of a large note.\n";
  write_text(vault_dir() / "large.md", large);
  std::thread reader([&] {
    Response read = get("/v1/read?vault=v&path=large.md");
    EXPECT_EQ(read.status, 200);
    EXPECT_EQ(nlohmann::json::parse(read.body)["content"], large);
  });
  EXPECT_EQ(ping_while_attacked().status, 200);
  reader.join();
}

}  // namespace
}  // namespace quivet::agent_server::testing
