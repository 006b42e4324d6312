// A row of the command table: a command's name, where it runs, and its wrapper, which
// decodes the arguments and replies (args.hpp). Each command area lists its rows
// beside its wrappers and declares them in its own header; dispatch/ joins them.
#pragma once

#include <string_view>

#include "command_call/command_call.hpp"

namespace quivet {

enum class CommandMode { Loop, Task, TaskAndPool };

struct CommandRow {
  std::string_view name;
  CommandMode mode;
  void (*wrapper)(CommandCall&& call);
};

}  // namespace quivet
