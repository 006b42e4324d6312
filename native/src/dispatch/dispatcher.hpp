// The command dispatcher: the program's one fixed table of named commands, each bound
// to its wrapper. It owns name matching only; wrappers decode and reply (args.hpp).
#pragma once

#include <span>
#include <string_view>

#include "command_call/command_call.hpp"
#include "command_call/command_row.hpp"

namespace quivet {

// Every row of every area, in table order.
std::span<const CommandRow> command_table();

// Exact, case-sensitive whole-name lookup; allocates nothing.
const CommandRow* find_command(std::string_view name);

// Runs the call's command. False (the call untouched and unanswered) when the name is
// not in the table: the shell then rejects it with not_found_message().
bool invoke_handler(CommandCall& call);

std::string not_found_message(std::string_view name);

}  // namespace quivet
