// Running one agent subcommand: usage check, discovery, the challenge that proves the
// listener holds the token, the loopback HTTP request with the bearer token, and what is
// printed with which exit code.
//
// Exit codes: 0 the server answered 2xx in full; 1 it answered anything else, or its
// answer was cut off, unreadable or too large; 2 the arguments were wrong; 3 the running
// application could not be reached, or the listener could not prove it holds the token.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "quivet/result.hpp"
#include "quivet_client/discovery.hpp"

namespace quivet::client {

inline constexpr std::string_view NOT_RUNNING_MESSAGE =
    "quivet: Quivet is not running, or agent access is disabled in Settings. Launch Quivet and enable agent access.";
inline constexpr std::chrono::milliseconds AGENT_API_CONNECT_TIMEOUT{2000};
inline constexpr std::chrono::milliseconds AGENT_API_TIMEOUT{15000};
// The longest answer a command takes in; a longer one fails rather than filling memory.
inline constexpr size_t AGENT_ANSWER_LIMIT = 256 * 1024 * 1024;

// Where a command reads and writes; the real streams and cli_json_path by default,
// tests substitute their own.
struct AgentCommandIo {
  std::istream& in;
  std::ostream& out;
  std::ostream& err;
  std::function<Result<std::filesystem::path>()> discovery_path = cli_json_path;
};

int run_agent_command(const std::string& name, const std::vector<std::string>& rest, AgentCommandIo& io);

}  // namespace quivet::client
