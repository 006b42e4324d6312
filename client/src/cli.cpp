/*
 * Turns the arguments into one variant value and then acts on it. Classifying has no side effects;
 * running prints a text or hands over to the skill or agent command, and its result is the exit
 * code.
 */
#include "quivet_client/cli.hpp"

#include <cstdio>

namespace quivet::client {

const std::string_view USAGE_TEXT =
    "quivet 0.2.0\n"
    "\n"
    "USAGE:\n"
    "  quivet                 launch the app\n"
    "  quivet <path>          open a folder as a vault, or a .md file\n"
    "  quivet <subcommand>    agent access to the running app (read/search/write/\xE2\x80\xA6)\n"
    "  quivet skill           print the agent skill\n"
    "  quivet --version|-V\n"
    "  quivet --help|-h\n";

// The same version stands in the first line of USAGE_TEXT, so the two have to change together.
const std::string_view VERSION_LINE = "quivet 0.2.0\n";

CliInvocation classify_args(const std::vector<std::string>& args) {
  if (args.empty()) return NoArgs{};
  const std::string& first = args[0];
  if (first == "--help" || first == "-h") return Help{};
  if (first == "--version" || first == "-V") return Version{};
  std::vector<std::string> rest(args.begin() + 1, args.end());
  if (first == "skill") return Skill{std::move(rest)};
  for (auto word : AGENT_SUBCOMMANDS)
    if (first == word) return Agent{first, std::move(rest)};
  // Anything not matched above is taken as a path, without a look at the disk.
  return Path{first};
}

namespace {
void print_flushed(FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}
}  // namespace

int run_cli_command(const CliInvocation& invocation) {
  struct Visitor {
    // Launching the app and opening a path are not commands to run here, so both cases print the
    // usage to stderr and return 2.
    int operator()(const NoArgs&) const { return usage_error(); }
    int operator()(const Path&) const { return usage_error(); }
    int operator()(const Help&) const {
      print_flushed(stdout, USAGE_TEXT);
      return 0;
    }
    int operator()(const Version&) const {
      print_flushed(stdout, VERSION_LINE);
      return 0;
    }
    int operator()(const Skill& skill) const { return run_skill_subcommand(skill.rest); }
    int operator()(const Agent& agent) const { return run_agent_command(agent.name, agent.rest); }
    static int usage_error() {
      print_flushed(stderr, USAGE_TEXT);
      return 2;
    }
  };
  return std::visit(Visitor{}, invocation);
}

}  // namespace quivet::client
