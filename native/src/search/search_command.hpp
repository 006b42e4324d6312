// search_in_vault, the search area's command.
#pragma once

#include <span>

#include "command_call/command_row.hpp"

namespace quivet {

std::span<const CommandRow> search_commands();

}  // namespace quivet
