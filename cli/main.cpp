// quivet-cli: the console program agents and terminals run. It answers through the
// shared client and never starts the desktop application.
#include <string>
#include <vector>

#include "quivet_client/cli.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return quivet::client::run_cli_command(quivet::client::classify_args(args));
}
