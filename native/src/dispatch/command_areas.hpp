// The areas whose commands make up the dispatcher's table. Each area's module defines
// its rows beside its wrappers; adding an area means one line in command_areas.cpp.
#pragma once

#include <span>
#include <vector>

#include "dispatch/dispatcher.hpp"

namespace quivet {

using CommandArea = std::span<const CommandRow> (*)();
std::span<const CommandArea> command_areas();

// Rows of each area.
std::span<const CommandRow> host_commands();
std::span<const CommandRow> config_commands();
std::span<const CommandRow> settings_commands();
std::span<const CommandRow> frontmatter_state_commands();
std::span<const CommandRow> agent_integration_commands();
std::span<const CommandRow> vault_commands();
std::span<const CommandRow> file_commands();
std::span<const CommandRow> export_commands();
std::span<const CommandRow> watcher_commands();
std::span<const CommandRow> search_commands();
std::span<const CommandRow> mcp_commands();
std::span<const CommandRow> appearance_commands();

}  // namespace quivet
