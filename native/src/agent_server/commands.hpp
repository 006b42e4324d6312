// The agent server's lifecycle and its four commands: start (port scan, token,
// cli.json), stop, status and the live-snapshot push; plus what the host calls at
// launch and at exit.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <system_error>

#include "command_call/command_row.hpp"
#include "runtime/app.hpp"
#include "agent_server/state.hpp"
#include "quivet/result.hpp"

namespace quivet::agent_server {

// Tries base..base+span in order: the first port that binds wins; address-in-use moves
// on, any other failure ends the scan. Messages name 127.0.0.1 and the ports.
Result<uint16_t> scan_ports(uint16_t base, uint16_t span, const std::function<std::error_code(uint16_t)>& try_bind);

// Starts the server, or returns the running one's info unchanged.
Result<McpServerInfo> start_server(App& app, McpServerHandle& handle);
// Signals the running server to stop and removes cli.json; never fails. Returns the
// server it signalled (none when none ran), which finishes its requests in the background.
std::shared_ptr<HttpServer> stop_server(App& app, McpServerHandle& handle);
std::optional<McpServerInfo> server_info(McpServerHandle& handle);

// Launch-time start (when settings say agent access is on): a detached task whose
// failure is kept for launch_error.
void auto_start_server(App& app);
// The launch-time start's failure, with its kind for the page to word, once it has ended
// (waiting at most `wait`); none when it succeeded, is still running, or a server runs now.
std::optional<Error> launch_error(McpServerHandle& handle, std::chrono::milliseconds wait);
// Exit hook: removes cli.json only while it still describes this process's server.
void remove_cli_json_at_exit(App& app);

}  // namespace quivet::agent_server

namespace quivet {

// The agent server's rows of the command table.
std::span<const CommandRow> mcp_commands();

}  // namespace quivet
