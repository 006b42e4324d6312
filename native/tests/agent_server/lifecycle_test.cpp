// Start, stop and status of the agent server, the port scan, the token file and the
// discovery file cli.json.
#include <atomic>
#include <sys/stat.h>

#include <future>
#include <thread>

#include <spdlog/sinks/base_sink.h>

#include "fixture.hpp"
#include "dispatch/dispatcher.hpp"
#include "agent_server/discovery.hpp"
#include "quivet/log.hpp"

namespace quivet::agent_server::testing {
namespace {

// lstat looks at the path itself, so a link would show its own mode and not its target's. The mask
// drops the file type and keeps the permission bits; if the call fails, the zeroed struct gives 0.
mode_t mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 0777;
}

// A socket bound to the loopback `port` as a listener binds it, or -1 when the port is taken.
int bound_socket(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // With SO_REUSEADDR a port whose old connections are still timing out can be bound again, while
  // one with a live listener still fails.
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address = loopback_address(port);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
  ::close(fd);
  return -1;
}

// A listener held by "another program".
struct Occupied {
  // The socket listens and is not merely bound: on Linux two sockets with SO_REUSEADDR may share a
  // port as long as neither listens, so a bound one would not make the server's bind fail.
  int fd = -1;
  // The checks are EXPECT because a fatal assertion returns from its function, which a constructor
  // does not allow.
  explicit Occupied(uint16_t port) : fd(bound_socket(port)) {
    EXPECT_GE(fd, 0) << port;
    EXPECT_EQ(::listen(fd, 1), 0);
  }
  ~Occupied() { ::close(fd); }
};

using quivet::testing::invoke;
using quivet::testing::Reply;

using LifecycleTest = AgentTest;

TEST_F(LifecycleTest, CommandsStartStopAndReport) {
  EXPECT_EQ(invoke(app_, "mcp_status").json, "null");
  Reply first = invoke(app_, "mcp_start");
  ASSERT_TRUE(first.ok) << first.json;
  auto info = nlohmann::json::parse(first.json);
  // Comparing the whole text shows that the reply holds port and token, in this order and without
  // spaces, and nothing more.
  EXPECT_EQ(first.json, nlohmann::ordered_json({{"port", info["port"]}, {"token", info["token"]}}).dump());
  // A second start changes nothing and binds nothing new.
  EXPECT_EQ(invoke(app_, "mcp_start").json, first.json);
  EXPECT_EQ(invoke(app_, "mcp_status").json, first.json);
  // The server was started by the command and not by start(), so info_ is filled by hand for get()
  // to use.
  info_ = {info["port"].get<uint16_t>(), info["token"].get<std::string>()};
  EXPECT_EQ(get("/v1/ping").body, "\"pong\"");

  Reply stopped = invoke(app_, "mcp_stop");
  EXPECT_TRUE(stopped.ok);
  EXPECT_EQ(stopped.json, "null");
  EXPECT_EQ(invoke(app_, "mcp_status").json, "null");
  // Stopping takes away the discovery file but leaves the token file, from which the next start
  // reads the same token.
  EXPECT_FALSE(fs::exists(config_dir_ / "cli.json"));
  EXPECT_TRUE(fs::exists(config_dir_ / "mcp-token"));

  // The next start keeps the token.
  Reply again = invoke(app_, "mcp_start");
  ASSERT_TRUE(again.ok);
  EXPECT_EQ(nlohmann::json::parse(again.json)["token"], info["token"]);
}

// No server runs here; the file stands for one left by an earlier run. Stop must clear it all the
// same, or clients would go on trying port 1.
TEST_F(LifecycleTest, StopWithoutServerRemovesStaleDiscoveryFile) {
  write_text(config_dir_ / "cli.json", "{\"port\":1}");
  EXPECT_EQ(invoke(app_, "mcp_stop").json, "null");
  EXPECT_FALSE(fs::exists(config_dir_ / "cli.json"));
  EXPECT_TRUE(remove_cli_json(app_).ok());  // nothing there is still success
}

TEST_F(LifecycleTest, StoppedServerRefusesNewConnectionsAfterDraining) {
  start();
  // stop_server hands back the server while it may still be winding down. The connection is tried
  // after wait(), since before that the outcome would depend on timing.
  auto server = stop_server(app_, *handle_);
  ASSERT_TRUE(server);
  server->wait();
  int fd = connect_loopback(info_.port);
  EXPECT_EQ(fd, -1);
  if (fd >= 0) ::close(fd);
}

// True when a listener could take `port` now.
bool port_free(uint16_t port) {
  // The probe gives the port up again at once, so the answer holds for this moment and reserves
  // nothing.
  int fd = bound_socket(port);
  if (fd >= 0) ::close(fd);
  return fd >= 0;
}

// Other tests' servers run beside these and may share their range: a test that names the ports
// it takes and the one the scan lands on first moves to a range whose first `count` are free.
void move_to_free_ports(McpServerHandle& handle, int count) {
  // Each failed try takes a new base. With count 3, a range whose third port is taken stops at
  // open = 2 and is dropped as a whole. The assertion leaves just this function, so callers wrap
  // it in ASSERT_NO_FATAL_FAILURE to stop as well.
  for (int tries = 0;; ++tries, handle.port_base = test_port_base()) {
    ASSERT_LT(tries, 100) << "no free ports to test with";
    int open = 0;
    while (open < count && port_free(static_cast<uint16_t>(handle.port_base + open))) ++open;
    if (open == count) return;
  }
}

TEST_F(LifecycleTest, TakenPortsAreSkipped) {
  // Three ports must be free: two to occupy and the third for the scan to land on.
  ASSERT_NO_FATAL_FAILURE(move_to_free_ports(*handle_, 3));
  Occupied first(handle_->port_base), second(static_cast<uint16_t>(handle_->port_base + 1));
  start();
  EXPECT_EQ(info_.port, handle_->port_base + 2);
  // The file must name the port really bound, not the base the scan began with, or clients would
  // reach the other program.
  auto stored = nlohmann::json::parse(read_text(config_dir_ / "cli.json"));
  EXPECT_EQ(stored["port"], handle_->port_base + 2);
}

// scan_ports gets its bind step as a function, so each outcome can be played through without
// opening a socket.
TEST(PortScan, Messages) {
  auto in_use = [](uint16_t) { return std::make_error_code(std::errc::address_in_use); };
  // The span is added to the base and both ends count: base 22360 with span 20 covers 22360 to
  // 22380, which is 21 ports.
  auto all_taken = scan_ports(22360, 20, in_use);
  ASSERT_FALSE(all_taken.ok());
  EXPECT_EQ(all_taken.error(),
            "No free MCP port in 22360..=22380 — another Quivet instance may already be running. "
            "(Address already in use (os error 98))");
  // The page words the failure by its kind, in the user's language.
  EXPECT_EQ(all_taken.error_kind(), ErrorKind::PortsTaken);

  std::vector<uint16_t> tried;
  // Just "address in use" moves the scan on. Another error ends it at that port, so 22362 is never
  // tried and the message names 22361, the port that failed.
  auto refused_at_second = [&](uint16_t port) {
    tried.push_back(port);
    return port == 22361 ? std::make_error_code(std::errc::permission_denied) : std::make_error_code(std::errc::address_in_use);
  };
  auto refused = scan_ports(22360, 20, refused_at_second);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "MCP bind 127.0.0.1:22361 failed: Permission denied (os error 13)");
  EXPECT_EQ(refused.error_kind(), ErrorKind::Io);
  EXPECT_EQ(tried, (std::vector<uint16_t>{22360, 22361}));

  auto third = scan_ports(22360, 20, [](uint16_t port) {
    // An empty error code means success: 22360 and 22361 are in use, and 22362 is returned.
    return port < 22362 ? std::make_error_code(std::errc::address_in_use) : std::error_code();
  });
  ASSERT_TRUE(third.ok());
  EXPECT_EQ(third.value(), 22362);
}

TEST_F(LifecycleTest, AllPortsTakenLeavesNothingBehind) {
  // A span of 2 covers base, base + 1 and base + 2, so three occupied ports leave the scan none.
  handle_->port_span = 2;
  ASSERT_NO_FATAL_FAILURE(move_to_free_ports(*handle_, 3));
  Occupied a(handle_->port_base), b(static_cast<uint16_t>(handle_->port_base + 1)),
      c(static_cast<uint16_t>(handle_->port_base + 2));
  // start_server is called directly because the failed result itself is examined here.
  auto started = start_server(app_, *handle_);
  ASSERT_FALSE(started.ok());
  EXPECT_TRUE(started.error().starts_with("No free MCP port in ")) << started.error();
  EXPECT_TRUE(started.error().ends_with("(Address already in use (os error 98))")) << started.error();
  // A failed start must leave the handle empty, or status would report a server that does not
  // exist.
  EXPECT_FALSE(server_info(*handle_));
  EXPECT_FALSE(fs::exists(config_dir_ / "cli.json"));
}

TEST_F(LifecycleTest, DiscoveryFileBytesAndModes) {
  start();
  // Clients read this file, so the key order and the lack of spaces are pinned down byte for byte.
  std::string expected = "{\"port\":" + std::to_string(info_.port) + ",\"token\":\"" + info_.token +
                         "\",\"version\":\"0.1.0-alpha.4\",\"appIdentifier\":\"com.zelto.quivet\"}";
  EXPECT_EQ(read_text(config_dir_ / "cli.json"), expected);
  // Both files hold the token, hence read and write for the owner alone.
  EXPECT_EQ(mode_of(config_dir_ / "cli.json"), 0600u);
  EXPECT_EQ(mode_of(config_dir_ / "mcp-token"), 0600u);
  EXPECT_EQ(read_text(config_dir_ / "mcp-token"), info_.token);
  EXPECT_FALSE(fs::exists(config_dir_ / "cli.json.tmp"));
}

// The token is two UUIDs without dashes, 32 hex digits each. The version digit stands at index 12
// and the variant digit at 16, so in the second half they stand at 12 + 32 = 44 and 16 + 32 = 48.
// A random digit is a 4 once in 16 times, so one token would prove little; twenty do.
TEST(TokenFormat, TwoVersionFourUuids) {
  for (int i = 0; i < 20; ++i) {
    std::string token = generate_token();
    // The length is a fatal check because the fixed indexes below rely on it.
    ASSERT_EQ(token.size(), 64u);
    EXPECT_TRUE(is_valid_token(token));
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(token[12], '4');
    EXPECT_EQ(token[44], '4');
    EXPECT_NE(std::string("89ab").find(token[16]), std::string::npos);
    EXPECT_NE(std::string("89ab").find(token[48]), std::string::npos);
  }
}

class TokenFileTest : public AgentTest {
 protected:
  fs::path token_path() { return config_dir_ / "mcp-token"; }
  // The mode is set explicitly after the write, so the umask of the test run has no say. It
  // matters because a token file with wider rights is not reused.
  void store(const std::string& bytes, mode_t mode = 0600) {
    write_text(token_path(), bytes);
    fs::permissions(token_path(), static_cast<fs::perms>(mode));
  }
};

TEST_F(TokenFileTest, ValidTokensAreReusedAsStored) {
  std::string lower_token(64, 'c');
  std::string upper_token = "ABCDEF" + std::string(58, '1');
  // White space around the token is dropped, including a line feed and the no-break space, whose
  // UTF-8 form is C2 A0. Capital hex digits are valid and keep their case: "ABCDEF" and 58 ones
  // make 64 characters.
  const std::pair<std::string, std::string> cases[] = {
      {lower_token + "\n", lower_token},
      {"  " + lower_token + " \t", lower_token},
      {"\xC2\xA0" + lower_token, lower_token},
      {upper_token, upper_token},
  };
  for (const auto& [stored, expected] : cases) {
    store(stored);
    auto token = load_or_create_token(app_);
    ASSERT_TRUE(token.ok());
    EXPECT_EQ(token.value(), expected);
  }
  store(upper_token);
  start();
  EXPECT_EQ(info_.token, upper_token);
  EXPECT_NE(read_text(config_dir_ / "cli.json").find(upper_token), std::string::npos);
}

TEST_F(TokenFileTest, UnusableTokenFilesAreReplaced) {
  // The first three are one digit short, one too long and of the right length with a letter
  // outside hex. The last two are well formed, so the file mode alone rules them out.
  const std::pair<std::string, mode_t> cases[] = {
      {std::string(63, 'a'), 0600},
      {std::string(65, 'a'), 0600},
      {std::string(63, 'a') + "g", 0600},
      {std::string(64, 'a'), 0644},  // readable by others: it may have leaked
      {std::string(64, 'a'), 0660},
  };
  for (const auto& [stored, mode] : cases) {
    store(stored, mode);
    auto token = load_or_create_token(app_);
    ASSERT_TRUE(token.ok());
    // This check matters for the two mode cases, where the stored token would otherwise be fit for
    // use. For the others the validity check below carries the proof.
    EXPECT_NE(token.value(), std::string(64, 'a')) << stored;
    EXPECT_TRUE(is_valid_token(token.value()));
    EXPECT_EQ(read_text(token_path()), token.value());
    // The replacement does not take over the rights of the old file, which were 0644 and 0660 in
    // the last two cases.
    EXPECT_EQ(mode_of(token_path()), 0600u);
  }
}

TEST_F(TokenFileTest, OldTokenNoLongerOpensTheServer) {
  store(std::string(63, 'a') + "g");
  start();
  EXPECT_NE(info_.token, std::string(63, 'a') + "g");
  // curl_request takes the token as an argument, which get() does not, so the old one can be sent
  // to the new server.
  Response refused = curl_request(info_.port, std::string(63, 'a') + "g", {"GET", "/v1/ping"});
  EXPECT_EQ(refused.status, 401);
}

TEST_F(TokenFileTest, LinkIsReplacedAndItsTargetLeftAlone) {
  fs::path target = root_ / "elsewhere";
  // The target holds a valid token and has the right mode, so being reached through a link is what
  // makes it unusable.
  write_text(target, std::string(64, 'b'));
  fs::permissions(target, static_cast<fs::perms>(0600));
  fs::create_directories(config_dir_);
  fs::create_symlink(target, token_path());
  auto token = load_or_create_token(app_);
  ASSERT_TRUE(token.ok());
  // A new token shows that the link was not read through, and the unchanged target that it was not
  // written through.
  EXPECT_NE(token.value(), std::string(64, 'b'));
  EXPECT_FALSE(fs::is_symlink(token_path()));
  EXPECT_EQ(read_text(target), std::string(64, 'b'));
}

TEST_F(TokenFileTest, StaleTemporaryFilesAreReplaced) {
  fs::path elsewhere = root_ / "planted";
  write_text(elsewhere, "keep");
  fs::create_directories(config_dir_);
  // The name of the temporary file already exists as a link. A writer that opened it as it stands
  // would put the token into the linked file and overwrite "keep".
  fs::create_symlink(elsewhere, config_dir_ / "mcp-token.tmp");
  write_text(config_dir_ / "cli.json.tmp", "stale");
  start();
  EXPECT_EQ(read_text(elsewhere), "keep");
  EXPECT_FALSE(fs::exists(config_dir_ / "mcp-token.tmp"));
  EXPECT_FALSE(fs::exists(config_dir_ / "cli.json.tmp"));
  EXPECT_EQ(read_text(token_path()), info_.token);
}

TEST_F(LifecycleTest, BlockedDiscoveryFileFailsTheStart) {
  // A plain leftover file under this name is replaced, but a folder is not, so creating the
  // temporary file fails and with it the start.
  fs::create_directories(config_dir_ / "cli.json.tmp");
  auto started = start_server(app_, *handle_);
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error(), "failed to write cli.json: create cli.json tmp: File exists (os error 17)");
  // The start is undone when the discovery file cannot be written: no server stays in the handle.
  // The token file was written earlier and remains for the next try.
  EXPECT_FALSE(server_info(*handle_));
  EXPECT_TRUE(fs::exists(config_dir_ / "mcp-token"));
}

// Agent access was left on, so the page must hear when the launch-time start fails.
TEST_F(LifecycleTest, LaunchFailureIsKeptForThePage) {
  fs::create_directories(config_dir_ / "cli.json.tmp");
  // The start at launch gives its caller no result to check; the failure is kept until the page
  // asks for it with mcp_launch_error.
  auto_start_server(app_);
  Reply reply = invoke(app_, "mcp_launch_error");
  ASSERT_TRUE(reply.ok) << reply.json;
  // The kind rides beside the text, so the page words the failure in the user's language.
  EXPECT_EQ(nlohmann::json::parse(reply.json),
            (nlohmann::json{{"message", "failed to write cli.json: create cli.json tmp: File exists (os error 17)"},
                            {"kind", "alreadyExists"}}));
  EXPECT_FALSE(server_info(*handle_));
  // Started by the user afterwards: nothing left to report.
  fs::remove(config_dir_ / "cli.json.tmp");
  start();
  // A successful start clears the kept failure, so the page does not go on showing it.
  EXPECT_EQ(invoke(app_, "mcp_launch_error").json, "null");
}

TEST_F(LifecycleTest, ExitRemovesOnlyOurDiscoveryFile) {
  start();
  remove_cli_json_at_exit(app_);
  EXPECT_FALSE(fs::exists(config_dir_ / "cli.json"));

  // Another instance wrote its own file since: it stays.
  ASSERT_TRUE(write_cli_json(app_, static_cast<uint16_t>(info_.port + 1), info_.token).ok());
  remove_cli_json_at_exit(app_);
  EXPECT_TRUE(fs::exists(config_dir_ / "cli.json"));

  // Without a server of ours nothing is removed either.
  ASSERT_TRUE(stop_server(app_, *handle_));
  // This file names our former port and token exactly, yet it stays: ownership needs a running
  // server to compare with.
  ASSERT_TRUE(write_cli_json(app_, info_.port, info_.token).ok());
  remove_cli_json_at_exit(app_);
  EXPECT_TRUE(fs::exists(config_dir_ / "cli.json"));
}

TEST_F(LifecycleTest, LiveSnapshotCommand) {
  // The unknown key "extra" is ignored, so a page that sends more than the server knows is still
  // accepted.
  EXPECT_TRUE(invoke(app_, "mcp_sync_state", R"({"snapshot":{"openTabs":[{"vaultId":"v","relativePath":"a.md","isDirty":true}],"extra":1}})").ok);
  ASSERT_TRUE(live_->snapshot());
  EXPECT_EQ(live_->open_tabs().size(), 1u);

  // Absent and null are different things. A snapshot may leave out openTabs, activeNote or
  // selection, but an openTabs that is null is refused, and so is an activeNote without isDirty.
  const std::pair<std::string, std::string> refused[] = {
      {R"({})", "invalid args `snapshot` for command `mcp_sync_state`: command mcp_sync_state missing required key snapshot"},
      {R"({"snapshot":null})",
       "invalid args `snapshot` for command `mcp_sync_state`: invalid type: null, expected struct LiveSnapshot"},
      {R"({"snapshot":{"openTabs":null}})",
       "invalid args `snapshot` for command `mcp_sync_state`: invalid type: null, expected a sequence"},
      {R"({"snapshot":{"activeNote":{"vaultId":"v","relativePath":"a","content":""}}})",
       "invalid args `snapshot` for command `mcp_sync_state`: missing field `isDirty`"},
      {R"({"snapshot":{"selection":{"text":null}}})",
       "invalid args `snapshot` for command `mcp_sync_state`: invalid type: null, expected a string"},
  };
  for (const auto& [payload, message] : refused) {
    Reply reply = invoke(app_, "mcp_sync_state", payload);
    EXPECT_FALSE(reply.ok) << payload;
    // The error comes as a JSON string, so it is parsed before the texts are compared.
    EXPECT_EQ(nlohmann::json::parse(reply.json).get<std::string>(), message);
  }
  EXPECT_EQ(live_->open_tabs().size(), 1u);  // the earlier snapshot stays

  // A snapshot replaces the earlier one as a whole. An empty one does not keep the old tab; it
  // leaves no tabs.
  EXPECT_TRUE(invoke(app_, "mcp_sync_state", R"({"snapshot":{}})").ok);
  ASSERT_TRUE(live_->snapshot());
  EXPECT_TRUE(live_->open_tabs().empty());
}

TEST(DirtyTabs, ExactVaultAndPath) {
  EXPECT_FALSE(tab_is_dirty(std::nullopt, "v", "a.md"));
  LiveSnapshot snapshot;
  // The same note is open twice, once clean and once dirty, and one dirty tab is enough. Vault and
  // path must both match as text: "./a.md" and "A.md" name other tabs.
  snapshot.open_tabs = {{"v", "a.md", false}, {"v", "a.md", true}, {"w", "b.md", true}};
  EXPECT_TRUE(tab_is_dirty(snapshot, "v", "a.md"));
  EXPECT_FALSE(tab_is_dirty(snapshot, "w", "a.md"));
  EXPECT_FALSE(tab_is_dirty(snapshot, "v", "./a.md"));
  EXPECT_FALSE(tab_is_dirty(snapshot, "v", "A.md"));
  EXPECT_TRUE(tab_is_dirty(snapshot, "w", "b.md"));
}

// Collects the records of one logger.
class RecordSink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // The base sink holds mutex_ while it calls sink_it_, so reading takes the same lock. A copy is
  // returned because the logging thread may add records once the lock is gone.
  std::vector<std::pair<spdlog::level::level_enum, std::string>> records() {
    std::lock_guard lock(mutex_);
    return records_;
  }

 protected:
  // The lock is already held here, so taking it again would deadlock. The payload is a view that
  // lasts only for this call and must be copied; it is the bare message, without time or level.
  void sink_it_(const spdlog::details::log_msg& message) override {
    records_.emplace_back(message.level, std::string(message.payload.data(), message.payload.size()));
  }
  void flush_() override {}

 private:
  std::vector<std::pair<spdlog::level::level_enum, std::string>> records_;
};

// The listening socket of `port` in this process.
int listening_fd(uint16_t port) {
  // The server runs inside the test process, so its socket is among the process's own descriptors.
  // Those that are not sockets make getsockname fail and are passed over.
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    int fd = std::stoi(entry.path().filename().string());
    sockaddr_in address{};
    socklen_t length = sizeof address;
    int listening = 0;
    socklen_t flag_length = sizeof listening;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 || address.sin_family != AF_INET) continue;
    // Accepted connections have the same local port as their listener, so the port alone would not
    // tell them apart; SO_ACCEPTCONN is set just for the listening one.
    if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &flag_length) != 0 || !listening) continue;
    if (ntohs(address.sin_port) == port) return fd;
  }
  return -1;
}

TEST_F(LifecycleTest, ServeFailureGivesUpSlotAndDiscoveryFile) {
  auto sink = std::make_shared<RecordSink>();
  auto log = logger("quivet_lib::mcp::http");
  // The sink is attached before the start so that no message of the serving thread is missed.
  log->sinks().push_back(sink);
  start();
  int fd = listening_fd(info_.port);
  ASSERT_GE(fd, 0);
  ::shutdown(fd, SHUT_RDWR);  // the next accept fails for good
  // The server notices the failure on its own thread, so the test polls: at most 200 rounds of 10
  // ms, about 2 seconds, and fewer once the slot is empty.
  for (int i = 0; i < 200 && server_info(*handle_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  log->sinks().clear();
  EXPECT_FALSE(server_info(*handle_));
  EXPECT_FALSE(fs::exists(config_dir_ / "cli.json"));
  auto records = sink->records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].first, spdlog::level::err);
  EXPECT_TRUE(records[0].second.starts_with("MCP server error: ")) << records[0].second;
  // The log may be read by others than the owner of the token file, so the token must not appear
  // in the message.
  EXPECT_EQ(records[0].second.find(info_.token), std::string::npos);
  // A new start works again.
  handle_->port_base = static_cast<uint16_t>(handle_->port_base + 5);
  start();
  EXPECT_EQ(get("/v1/ping").status, 200);
}

TEST_F(LifecycleTest, StopLetsRequestsInProgressFinishAndClosesIdleConnections) {
  add_vaults({{"v", "vault", VaultMode::Edit}});
  allow_writes(true);
  start();
  // The event goes out before the answer, so a slow page holds the request open; the
  // server is stopped only once the request is that far, however slowly the client started.
  std::atomic<bool> in_progress{false};
  // The flag is raised before the pause, so the main thread has about 300 ms to stop the server
  // while the write is still unanswered.
  app_.set_event_sink([&in_progress](std::string_view, const nlohmann::json&) {
    in_progress = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  });
  // This connection never sends a byte. It is opened ahead of the write so that the stop finds one
  // idle and one busy connection.
  int idle = connect_loopback(info_.port);
  ASSERT_GE(idle, 0);

  Response slow{};
  std::thread writer([&] {
    slow = curl_request(info_.port, info_.token,
                        {"POST", "/v1/write", {"Content-Type: application/json"},
                         R"({"op":"create","vault":"v","path":"late.md","content":"x"})"});
  });
  // The wait counts its own pauses: 10000 in steps of 5 ms gives up after about 10 seconds.
  for (int waited = 0; !in_progress && waited < 10000; waited += 5)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(in_progress);
  auto server = stop_server(app_, *handle_);
  ASSERT_TRUE(server);
  char byte;
  // A result of 0 means that the other side closed in good order. The call blocks until then, and
  // a server that left idle connections open would hang the test here.
  EXPECT_EQ(::recv(idle, &byte, 1, 0), 0);  // the idle connection is closed, not served
  ::close(idle);
  // The thread writes slow, so the join must come before the first look at it.
  writer.join();
  EXPECT_EQ(slow.status, 200);
  EXPECT_EQ(slow.body, R"({"ok":true})");
  // The request is finished with a full answer, but the header tells the client not to reuse the
  // connection.
  EXPECT_EQ(slow.header("connection"), "close");
  server->wait();
}

}  // namespace
}  // namespace quivet::agent_server::testing
