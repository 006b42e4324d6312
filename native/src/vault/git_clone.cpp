#include "vault/git_clone.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "quivet/os_error.hpp"

extern char** environ;

namespace quivet {

namespace {

// The child's environment: ours, with git kept from asking anything (it has no
// terminal to ask on) and from reaching local files or helper programs through
// transports such as file:: or ext::.
std::vector<std::string> git_environment() {
  std::vector<std::string> out;
  bool has_ssh_command = false;
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view item(*entry);
    if (item.starts_with("GIT_TERMINAL_PROMPT=") || item.starts_with("GIT_ALLOW_PROTOCOL=")) continue;
    if (item.starts_with("GIT_SSH_COMMAND=")) has_ssh_command = true;
    out.emplace_back(item);
  }
  out.emplace_back("GIT_TERMINAL_PROMPT=0");
  out.emplace_back("GIT_ALLOW_PROTOCOL=http:https:ssh:git");
  // A command the user set on purpose is kept; otherwise ssh fails instead of asking
  // for a password or a host-key confirmation.
  if (!has_ssh_command) out.emplace_back("GIT_SSH_COMMAND=ssh -o BatchMode=yes");
  return out;
}

struct Pipe {
  int read_end = -1, write_end = -1;
  ~Pipe() {
    if (read_end >= 0) ::close(read_end);
    if (write_end >= 0) ::close(write_end);
  }
};

}  // namespace

Result<GitOutcome> run_git_clone(const std::string& url, const std::filesystem::path& target) {
  Pipe out, err;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return os_failure(errno);
  out.read_end = fds[0];
  out.write_end = fds[1];
  if (::pipe2(fds, O_CLOEXEC) != 0) return os_failure(errno);
  err.read_end = fds[0];
  err.write_end = fds[1];

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out.write_end, 1);
  posix_spawn_file_actions_adddup2(&actions, err.write_end, 2);

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  // A new session has no controlling terminal, so neither git nor ssh can prompt.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> argument_texts = {"git", "clone", "--", url, target.string()};
  std::vector<char*> argv;
  for (auto& text : argument_texts) argv.push_back(text.data());
  argv.push_back(nullptr);
  std::vector<std::string> environment = git_environment();
  std::vector<char*> envp;
  for (auto& text : environment) envp.push_back(text.data());
  envp.push_back(nullptr);

  pid_t pid = 0;
  int spawned = ::posix_spawnp(&pid, "git", &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) return os_failure(spawned);
  ::close(out.write_end);
  out.write_end = -1;
  ::close(err.write_end);
  err.write_end = -1;

  // Both streams are drained together so that git never blocks on a full pipe.
  GitOutcome outcome;
  std::string ignored_output;
  pollfd polled[2] = {{out.read_end, POLLIN, 0}, {err.read_end, POLLIN, 0}};
  int open_streams = 2;
  char buffer[8192];
  while (open_streams > 0) {
    if (::poll(polled, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (polled[i].fd < 0 || polled[i].revents == 0) continue;
      ssize_t got = ::read(polled[i].fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        polled[i].fd = -1;
        --open_streams;
        continue;
      }
      (i == 0 ? ignored_output : outcome.standard_error).append(buffer, static_cast<size_t>(got));
    }
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  outcome.succeeded = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return outcome;
}

}  // namespace quivet
