// The agent and skill subcommands land with the command-line client; until then
// they say so plainly instead of pretending to run.
#include <cstdio>

#include "quivet_client/cli.hpp"

namespace quivet::client {

int run_agent_command(const std::string& name, const std::vector<std::string>&) {
  std::fprintf(stderr, "quivet: the %s subcommand is not available in this build\n", name.c_str());
  return 1;
}

int run_skill_subcommand(const std::vector<std::string>&) {
  std::fprintf(stderr, "quivet: the skill subcommand is not available in this build\n");
  return 1;
}

}  // namespace quivet::client
