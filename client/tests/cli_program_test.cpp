// The quivet-cli program itself: bytes on its standard streams and its exit codes.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "quivet_client/agent_command.hpp"
#include "quivet_client/cli.hpp"
#include "quivet_client/skill.hpp"
#include "temp_dir.hpp"

extern char** environ;

namespace fs = std::filesystem;

namespace quivet::client {
namespace {

// The code stays -1 when the program could not be started or was ended by a signal; a real exit
// status is 0 to 255, so the two cannot be confused.
struct ProgramRun {
  int code = -1;
  std::string out;
  std::string err;
};

// Binary mode keeps CRLF line ends as they are on disk. A file that cannot be opened gives an
// empty string.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs quivet-cli with a private configuration and home folder and no standard input.
ProgramRun run_cli(const TempDir& dir, const std::vector<std::string>& args) {
  fs::path out_path = dir.path() / "stdout", err_path = dir.path() / "stderr";
  std::string program = std::string(QUIVET_BINARY_DIR) + "/quivet-cli";
  std::vector<std::string> env_text = {"XDG_CONFIG_HOME=" + (dir.path() / "config").string(),
                                       "HOME=" + (dir.path() / "home").string(), "PATH=/usr/bin:/bin"};
  std::vector<char*> argv = {program.data()};
  // posix_spawn wants pointers to mutable characters, so the const arguments are copied. The
  // vectors program, owned and env_text must outlive the spawn and must not grow once argv and
  // envp point into them.
  std::vector<std::string> owned = args;
  for (auto& arg : owned) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& entry : env_text) envp.push_back(entry.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // Truncating matters because several runs share one TempDir: without it, a short output would
  // keep the tail of a longer earlier one.
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  ProgramRun run;
  // Failure shows as a nonzero return value, and then there is no child to wait for. The program
  // is given by its full path, so PATH plays no part in finding it.
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  // Read only after waitpid, when the child has ended and its output is complete.
  run.out = slurp(out_path);
  run.err = slurp(err_path);
  return run;
}

TEST(CliProgram, StreamsAndExitCodes) {
  TempDir dir;
  const std::string not_running = std::string(NOT_RUNNING_MESSAGE) + "\n";
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string out;
    std::string err;
  };
  // The private configuration folder holds no record of a running application, so well-formed
  // agent commands end with 3. Bad arguments end with 2 before that matters, as `read --help`
  // shows. The usage text goes to standard output with 0 when asked for, and to standard error
  // with 2 when the command line is not usable.
  const std::vector<Case> cases = {
      {{}, 2, "", std::string(USAGE_TEXT)},
      {{"/some/folder"}, 2, "", std::string(USAGE_TEXT)},
      {{"--help", "read"}, 0, std::string(USAGE_TEXT), ""},
      {{"--version"}, 0, "quivet 0.2.0\n", ""},
      {{"skill"}, 0, render_skill(), ""},
      {{"ping"}, 3, "", not_running},
      {{"create", "v", "n.md"}, 3, "", not_running},
      {{"read", "--help"}, 2, "", "quivet: usage: unknown flag --help\n"},
      {{"skill", "extra"}, 2, "", "quivet: unexpected argument `extra` (usage: quivet skill [--install <dir>])\n"},
  };
  for (const auto& c : cases) {
    auto run = run_cli(dir, c.args);
    std::string label = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(run.code, c.code) << label;
    EXPECT_EQ(run.out, c.out) << label;
    EXPECT_EQ(run.err, c.err) << label;
  }
  // Pins the byte count itself, which the comparison with render_skill() above would not notice
  // changing.
  EXPECT_EQ(run_cli(dir, {"skill"}).out.size(), 3535u);
}

TEST(CliProgram, SkillInstallGoesToTheHomeClaudeFolder) {
  TempDir dir;
  auto run = run_cli(dir, {"skill", "--install"});
  // run_cli sets HOME to this home folder but does not create it, so the install has to make every
  // folder on the way.
  fs::path installed = dir.path() / "home" / ".claude" / "skills" / "use-quivet" / "SKILL.md";
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out, "installed the quivet skill to " + installed.string() + "\n");
  EXPECT_EQ(slurp(installed), render_skill());
}

}  // namespace
}  // namespace quivet::client
