// Finding the running application: the discovery file cli.json that the desktop
// program writes into its configuration folder while its agent server runs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "quivet/result.hpp"

namespace quivet::client {

struct CliJson {
  std::string version;
  uint16_t port = 0;
  std::string token;
  std::string app_identifier;
  // The process that wrote the file and owns the listener; only it is given the token.
  std::optional<uint32_t> pid;
};

// <configuration folder>/cli.json, or "could not resolve the OS config dir".
Result<std::filesystem::path> cli_json_path();

// The record, or nothing for any problem: a link (never followed), an unreadable file,
// text that is not UTF-8, a missing or mistyped key, a key given twice, anything but
// white space after the object, or a token that could not travel in a header.
std::optional<CliJson> parse_cli_json(std::string_view text);
std::optional<CliJson> read_cli_json(const std::filesystem::path& path);

// True when some process listens on TCP port `port` of the IPv4 loopback (or any address
// that takes loopback connections) and every such listener is a socket of process `pid`.
// Read from /proc: the listeners' socket inodes in /proc/net/tcp and tcp6, and the open
// descriptors of /proc/<pid>/fd. `proc_root` is "/proc" except in tests.
bool listener_belongs_to(uint16_t port, uint32_t pid, const std::filesystem::path& proc_root = "/proc");

// Printable ASCII without the space: the only tokens sent in an Authorization header.
bool is_header_safe_token(std::string_view token);

}  // namespace quivet::client
