// The command-line client both programs carry: argument classification, the usage
// text and version line, and the top-level dispatch of one invocation.
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quivet::client {

inline constexpr std::string_view kVersion = "0.2.0";

// 295 bytes; identical on standard output (help) and standard error (usage error).
extern const std::string_view USAGE_TEXT;
extern const std::string_view VERSION_LINE;

inline constexpr std::string_view AGENT_SUBCOMMANDS[] = {
    "ping", "info", "vaults", "notes", "read", "outline", "search", "active",
    "tabs", "selection", "recent", "create", "update", "append", "edit-active",
};

struct NoArgs {};
struct Help {};
struct Version {};
struct Skill {
  std::vector<std::string> rest;
};
struct Agent {
  std::string name;
  std::vector<std::string> rest;
};
struct Path {
  std::string arg;
};
using CliInvocation = std::variant<NoArgs, Help, Version, Skill, Agent, Path>;

// Looks at the first argument only, byte for byte.
CliInvocation classify_args(const std::vector<std::string>& args);

// Runs one invocation and returns the process exit code.
int run_cli_command(const CliInvocation& invocation);

// The subcommands (their own modules).
int run_agent_command(const std::string& name, const std::vector<std::string>& rest);
int run_skill_subcommand(const std::vector<std::string>& rest);

}  // namespace quivet::client
