// Commands of the Agent access settings page for the agent integrations: the agent
// skill across the coding agents, the command shim (Windows only; here it says so),
// and the Claude Desktop extension bundle.
#pragma once

#include <span>
#include <string>

#include "command_call/command_row.hpp"
#include "quivet/result.hpp"

namespace quivet {

// The shim is a Windows batch file; this build has none to offer.
inline constexpr const char* kCliShimUnsupported =
    "The `quivet` command shim exists only on Windows; run quivet-cli directly on this system.";

std::string cli_status();
Status install_cli();
Status uninstall_cli();

// This area's rows of the command table.
std::span<const CommandRow> agent_integration_commands();

}  // namespace quivet
