/*
 * Exercises cloning a vault from a git address, from the address check through to the saved
 * configuration. Two table tests cover the pure functions that accept an address and derive a
 * vault name from it. The Clone fixture then builds a real bare repository and, for tests that
 * call serve, exposes it through a git daemon on the loopback interface. Its tests run the
 * vault_clone_git command and inspect the reply, the cloned files and config.json. Several of them
 * change environment variables, which belong to the whole process and therefore have to be put
 * back.
 */
#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "commands/vaults.hpp"
#include "support/command_runner.hpp"

// Passed to the programs spawned here, so that variables set with setenv reach them.
extern char** environ;

namespace quivet {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::read_text;
using testing::write_text;

TEST(RepoUrl, AcceptedForms) {
  struct Case {
    std::string url, error;  // empty: accepted
  } cases[] = {
      {"https://example.com/org/repo.git", ""},
      {"  https://example.com/org/repo.git \t", ""},
      {"HTTPS://EXAMPLE.COM/org/repo", ""},
      {"http://example.com/repo", ""},
      {"ssh://git@example.com/org/repo.git", ""},
      {"Git://example.com/repo", ""},
      {"git@example.com:org/repo.git", ""},
      {"", "Repository URL cannot be empty"},
      {" \n ", "Repository URL cannot be empty"},
      {"--upload-pack=touch /tmp/x", "Unsafe repository URL (looks like an option): --upload-pack=touch /tmp/x"},
      {"-x@host:path://", "Unsafe repository URL (looks like an option): -x@host:path://"},
      {"file:///tmp/repo", "Unsupported or unsafe repository URL: file:///tmp/repo"},
      {"C:\\repos\\x", "Unsupported or unsafe repository URL: C:\\repos\\x"},
      {"host:org/repo", "Unsupported or unsafe repository URL: host:org/repo"},
      {"/srv/repo.git", "Unsupported or unsafe repository URL: /srv/repo.git"},
      {"ext::sh -c touch% /tmp/x", "Unsupported or unsafe repository URL: ext::sh -c touch% /tmp/x"},
      {"user@host:path://x", "Unsupported or unsafe repository URL: user@host:path://x"},
      {std::string("https://h/r\0x", 13), "Unsupported or unsafe repository URL: " + std::string("https://h/r\0x", 13)},
      // ssh would read a host or user that starts with "-" as an option.
      {"ssh://-oProxyCommand=x/repo", "Unsafe repository URL (looks like an option): ssh://-oProxyCommand=x/repo"},
      {"ssh://git@-oProxyCommand=x/repo", "Unsafe repository URL (looks like an option): ssh://git@-oProxyCommand=x/repo"},
      {"SSH://-u@host/repo", "Unsafe repository URL (looks like an option): SSH://-u@host/repo"},
      {"ssh://[-oProxyCommand=x]/repo", "Unsafe repository URL (looks like an option): ssh://[-oProxyCommand=x]/repo"},
      {"git@-oProxyCommand=x:repo", "Unsafe repository URL (looks like an option): git@-oProxyCommand=x:repo"},
  };
  for (const auto& c : cases) {
    Status checked = check_repo_url(c.url);
    EXPECT_EQ(checked ? "" : checked.error(), c.error) << c.url;
  }
}

// The name is the last path segment after trailing slashes and ".git" endings are removed.
// "repo.git.git" loses both endings and gives "repo", while "Repo.GIT" stays whole because the
// ending is matched by case. What is left must be usable as a folder name, so an empty result, "."
// and ".." are refused.
TEST(RepoUrl, VaultNames) {
  struct Case {
    std::string url, name;  // empty name: refused
  } cases[] = {
      {"https://example.com/org/repo.git", "repo"},
      {"https://example.com/org/repo/", "repo"},
      {"https://example.com/org/repo.git/", "repo"},
      {"ssh://git@example.com/org/repo.git.git", "repo"},
      {"git@example.com:org/repo.git", "repo"},
      {"git@example.com:repo", "repo"},
      {" git@example.com:repo.git ", "repo"},
      {"https://example.com/org/Repo.GIT", "Repo.GIT"},
      {"https://example.com/org/.git", ""},
      {"https://example.com/org/..", ""},
      {"https://example.com/org/.", ""},
      {"https://example.com/org/repo.git/.git", ""},
  };
  for (const auto& c : cases) {
    auto name = vault_name_from_url(c.url);
    if (c.name.empty()) {
      ASSERT_FALSE(name) << c.url;
      EXPECT_EQ(name.error(), "Cannot derive a vault name from URL: " + c.url);
    } else {
      ASSERT_TRUE(name) << c.url;
      EXPECT_EQ(*name, c.name) << c.url;
    }
  }
}

// Runs git inside the given folder and returns its exit code, or -1 when it could not be started
// or was ended by a signal.
int run_program(const std::vector<std::string>& arguments, const fs::path& folder) {
  std::vector<std::string> texts = {"git", "-C", folder.string()};
  texts.insert(texts.end(), arguments.begin(), arguments.end());
  // The pointers lead into the strings of texts, so they are collected only after the last
  // insertion; a later one could move the strings and leave the pointers dangling.
  std::vector<char*> argv;
  for (auto& text : texts) argv.push_back(text.data());
  // The argument array of a spawned program has to end with a null pointer.
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, "git", nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int free_loopback_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is still zero here, which asks the kernel to pick an unused one. getsockname then
  // reads back the number it chose.
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

// Tells whether something accepts connections on the port; the connection is closed at once
// without sending anything.
bool port_answers(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return connected;
}

// A bare repository with one note, served by a loopback `git daemon`.
class Clone : public testing::AppFixture {
 protected:
  void SetUp() override {
    // The base fixture goes first, since everything below uses its temp folder.
    AppFixture::SetUp();
    fs::create_directories(temp / "home");
    // Keeps the machine's system-wide git settings from influencing the results.
    setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    // A commit needs a name and an address, and naming the default branch makes the repository the
    // same on every machine.
    write_text(temp / "home/.gitconfig", "[user]\n\tname = Test\n\temail = test@example.com\n"
                                          "[init]\n\tdefaultBranch = main\n");
    fs::path work = temp / "work";
    fs::create_directories(work);
    write_text(work / "hello.md", "# Hello\n");
    // When one of these steps fails, gtest skips the test body but still runs TearDown, which
    // therefore has to cope with a daemon that was never started.
    ASSERT_EQ(run_program({"init", "-q"}, work), 0);
    ASSERT_EQ(run_program({"add", "hello.md"}, work), 0);
    ASSERT_EQ(run_program({"commit", "-q", "-m", "first"}, work), 0);
    fs::create_directories(temp / "repos");
    // The daemon serves only the repos folder, so the repository is copied there in bare form,
    // apart from the working folder it came from.
    ASSERT_EQ(run_program({"clone", "-q", "--bare", work.string(), (temp / "repos/notes.git").string()}, temp.path()), 0);
    parent = temp / "parent";
    fs::create_directories(parent);
  }

  void TearDown() override {
    // The guard matters: kill with -1, the initial value, would signal every process the user may
    // signal. Waiting afterwards reaps the daemon so that it does not linger as a zombie.
    if (daemon_pid > 0) {
      kill(daemon_pid, SIGTERM);
      waitpid(daemon_pid, nullptr, 0);
    }
    unsetenv("GIT_CONFIG_NOSYSTEM");
  }

  // Starts the daemon and returns the address that repository names are appended to: with
  // "/notes.git" added, the base path option maps it to repos/notes.git. The export-all option is
  // needed because the repository carries no marker file that permits serving it.
  std::string serve() {
    port = free_loopback_port();
    std::vector<std::string> texts = {"git", "daemon", "--reuseaddr", "--export-all", "--informative-errors",
                                      "--listen=127.0.0.1", "--port=" + std::to_string(port),
                                      "--base-path=" + (temp / "repos").string(), (temp / "repos").string()};
    std::vector<char*> argv;
    for (auto& text : texts) argv.push_back(text.data());
    argv.push_back(nullptr);
    // The readiness probe connects and hangs up, which the daemon reports on stderr.
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
    EXPECT_EQ(posix_spawnp(&daemon_pid, "git", &quiet, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&quiet);
    // Tries up to 200 times with pauses of 25 ms, about 5 seconds in total. If the port never
    // answers, the address is returned all the same and the clone that follows fails.
    for (int i = 0; i < 200 && !port_answers(port); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    return "git://127.0.0.1:" + std::to_string(port);
  }

  // Sends the full set of arguments with only the address left open, so a failure can be put down
  // to the address or the surroundings.
  testing::Reply clone(const std::string& url) {
    return testing::invoke(app, "vault_clone_git",
                           {{"parentDir", parent.string()}, {"repoUrl", url}, {"mode", "edit"}, {"color", "#123456"}});
  }

  // Folder that receives the clones; each lands in a subfolder with the name derived from its
  // address.
  fs::path parent;
  // Stays at -1 until serve has started a daemon.
  pid_t daemon_pid = -1;
  int port = 0;
};

TEST_F(Clone, ClonesFromALoopbackDaemonAndRegistersTheVault) {
  // A vault registered beforehand shows that cloning appends to the saved list and does not
  // replace it.
  register_vault(temp / "earlier", VaultMode::Edit, "earlier");
  std::string base = serve();
  auto reply = clone("  " + base + "/notes.git  ");
  ASSERT_TRUE(reply.ok) << reply.json;
  EXPECT_EQ(reply.value()["name"], "notes");
  EXPECT_EQ(reply.value()["path"], (parent / "notes").string());
  EXPECT_EQ(read_text(parent / "notes/hello.md"), "# Hello\n");
  // Read from disk, so this covers what was saved and not merely what the reply claims.
  json vaults = json::parse(read_text(config_dir / "config.json"))["vaults"];
  ASSERT_EQ(vaults.size(), 2u);
  EXPECT_EQ(vaults[0]["id"], "earlier");
  EXPECT_EQ(vaults[1], reply.value());

  // The target exists now: git is not started again.
  EXPECT_EQ(clone(base + "/notes.git").error(),
            "A directory or file already exists at: " + (parent / "notes").string());

  // The server is up but has no such repository, so the failure comes from git itself. Its error
  // output follows the fixed prefix, with the trailing line break removed, and no record is added
  // to the configuration.
  auto missing = clone(base + "/missing.git");
  ASSERT_FALSE(missing.ok);
  EXPECT_TRUE(missing.error().starts_with("git clone failed: ")) << missing.error();
  EXPECT_NE(missing.error().find("fatal: remote error"), std::string::npos) << missing.error();
  EXPECT_FALSE(missing.error().ends_with("\n"));
  EXPECT_EQ(json::parse(read_text(config_dir / "config.json"))["vaults"].size(), 2u);
}

// The record is appended to the configuration as it stands when git has finished.
TEST_F(Clone, KeepsWhatOtherCommandsSavedWhileGitRan) {
  std::string base = serve();
  fs::path bin = temp / "slow-bin";
  fs::path ready = temp / "ready";
  write_text(bin / "git", "#!/bin/sh\nwhile [ ! -e '" + ready.string() + "' ]; do sleep 0.02; done\nexec " +
                              "/usr/bin/git \"$@\"\n");
  fs::permissions(bin / "git", fs::perms(0755));
  // Copied into a string because setenv may invalidate the pointer that getenv returns.
  std::string path = getenv("PATH") ? getenv("PATH") : "";
  setenv("PATH", (bin.string() + ":" + path).c_str(), 1);
  testing::Reply reply;
  std::thread cloning([&] { reply = clone(base + "/notes.git"); });
  // Gives the clone time to get as far as the waiting script, so that the next registration falls
  // while git is running.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  register_vault(temp / "saved-meanwhile", VaultMode::Edit, "meanwhile");
  // Releases the script. This has to happen before the join, which would otherwise wait forever.
  write_text(ready, "");
  cloning.join();
  setenv("PATH", path.c_str(), 1);

  ASSERT_TRUE(reply.ok) << reply.json;
  json vaults = json::parse(read_text(config_dir / "config.json"))["vaults"];
  // Both vaults must be there, with the one saved meanwhile first. Writing back a configuration
  // read before git started would have lost it.
  ASSERT_EQ(vaults.size(), 2u);
  EXPECT_EQ(vaults[0]["id"], "meanwhile");
  EXPECT_EQ(vaults[1]["name"], "notes");
}

// Only network transports are allowed, also when git's own configuration would
// rewrite an accepted address into a local one.
TEST_F(Clone, LocalTransportsStayClosed) {
  write_text(temp / "home/.gitconfig", read_text(temp / "home/.gitconfig") + "[url \"file://" +
                                           (temp / "repos").string() + "/\"]\n\tinsteadOf = https://rewritten.invalid/\n");
  auto reply = clone("https://rewritten.invalid/notes.git");
  ASSERT_FALSE(reply.ok);
  EXPECT_TRUE(reply.error().starts_with("git clone failed: ")) << reply.error();
  EXPECT_NE(reply.error().find("transport 'file' not allowed"), std::string::npos) << reply.error();
  EXPECT_FALSE(fs::exists(parent / "notes/hello.md"));
}

// No daemon runs here, as each call is expected to fail before git is needed. Where a call has two
// faults, the message shows the order: a bad mode is reported before the bad address "x", and a
// missing parent folder before the option-like "-x".
TEST_F(Clone, ChecksComeBeforeGit) {
  EXPECT_EQ(testing::invoke(app, "vault_clone_git", {{"mode", "edit"}}).error(),
            "invalid args `parentDir` for command `vault_clone_git`: command vault_clone_git missing required key "
            "parentDir");
  // Only the first 47 characters are compared, which ends inside the command name and leaves the
  // wording of the reason open.
  EXPECT_EQ(testing::invoke(app, "vault_clone_git",
                            {{"parentDir", parent.string()}, {"repoUrl", "x"}, {"mode", "rw"}, {"color", ""}})
                .error()
                .substr(0, 47),
            "invalid args `mode` for command `vault_clone_gi");
  EXPECT_EQ(testing::invoke(app, "vault_clone_git",
                            {{"parentDir", (parent / "nope").string()}, {"repoUrl", "-x"}, {"mode", "edit"},
                             {"color", ""}})
                .error(),
            "Parent path is not a directory: " + (parent / "nope").string());
  EXPECT_EQ(clone("--upload-pack=x").error(), "Unsafe repository URL (looks like an option): --upload-pack=x");
  EXPECT_EQ(clone("https://example.com/org/..").error(),
            "Cannot derive a vault name from URL: https://example.com/org/..");

  // A separate app whose config folder cannot be resolved. The arguments are valid, so the
  // resolver's error is what surfaces, behind a fixed prefix.
  App unresolved;
  unresolved.set_config_dir_resolver([]() -> Result<fs::path> { return make_error("unknown path"); });
  EXPECT_EQ(testing::invoke(unresolved, "vault_clone_git",
                            {{"parentDir", parent.string()}, {"repoUrl", "https://h/r"}, {"mode", "edit"}, {"color", ""}})
                .error(),
            "Cannot resolve app config dir: unknown path");
}

TEST_F(Clone, MissingGitIsReported) {
  std::string path = getenv("PATH") ? getenv("PATH") : "";
  fs::create_directories(temp / "empty-bin");
  // With only an empty folder on the search path, starting git fails with "no such file", which is
  // error 2.
  setenv("PATH", (temp / "empty-bin").c_str(), 1);
  auto reply = clone("https://example.com/org/repo.git");
  // Restored straight after the call, since other tests start git by name.
  setenv("PATH", path.c_str(), 1);
  EXPECT_EQ(reply.error(), "Failed to invoke git: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace quivet
