// The agent server's two files in the configuration folder: mcp-token (the bearer
// token kept across restarts) and cli.json (where the command-line client finds us).
// Both are private to the user (mode 0600) and replaced only by an exclusive
// temporary file renamed over them, so readers see a whole file or none.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "runtime/app.hpp"
#include "quivet/result.hpp"

namespace quivet::agent_server {

// The agent interface version, shared with the skill text and /v1/info.
inline constexpr const char* kAgentInterfaceVersion = "0.1.0-alpha.4";

// Two version-4 UUIDs without hyphens: 64 lower-case hexadecimal characters.
std::string generate_token();
// Exactly 64 hexadecimal characters, either case.
bool is_valid_token(std::string_view text);

// Reuses a valid mcp-token (a regular file of this user that nobody else can read),
// otherwise writes a new one. Errors: "config dir: ", "create token dir: ",
// "create token tmp: ", "write token: ", "commit token: ".
Result<std::string> load_or_create_token(const App& app);

// "config dir: <error>" when the folder is unknown.
Result<std::filesystem::path> app_cli_json_path(const App& app);
// The exact bytes of cli.json for this server.
std::string cli_json_text(uint16_t port, std::string_view token);
// Errors: "config dir: ", "create cli.json dir: ", "create cli.json tmp: ",
// "write cli.json: ", "commit cli.json: ".
Status write_cli_json(const App& app, uint16_t port, std::string_view token);
// A missing file is success; otherwise "remove cli.json: <error>".
Status remove_cli_json(const App& app);
// Removes cli.json only while it still names this port and token, so a file that a
// later instance wrote over ours survives our exit or our failure.
Status remove_cli_json_if_describes(const App& app, uint16_t port, std::string_view token);

}  // namespace quivet::agent_server
