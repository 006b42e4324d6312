// The config.json commands: load and save of the whole record for the page. The
// record, its file and its lock are store/config.hpp.
#pragma once

#include <span>

#include "command_call/command_row.hpp"

namespace quivet {

std::span<const CommandRow> config_commands();

}  // namespace quivet
