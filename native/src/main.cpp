// quivet: the desktop program. A known client word is answered in-process; anything
// else launches the application.
#include <cstdio>
#include <string>
#include <vector>

#include "quivet_client/cli.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  auto invocation = quivet::client::classify_args(args);
  if (!std::holds_alternative<quivet::client::NoArgs>(invocation) &&
      !std::holds_alternative<quivet::client::Path>(invocation))
    return quivet::client::run_cli_command(invocation);
  // The window shell is not part of this build yet.
  std::fwrite(quivet::client::USAGE_TEXT.data(), 1, quivet::client::USAGE_TEXT.size(), stdout);
  return 0;
}
