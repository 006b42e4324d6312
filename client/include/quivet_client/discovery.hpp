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
};

// <configuration folder>/cli.json, or "could not resolve the OS config dir".
Result<std::filesystem::path> cli_json_path();

// The file is a few hundred bytes; one far longer is not the program's.
inline constexpr size_t kMaxCliJsonBytes = 64 * 1024;

// The record, or nothing for any problem: a link (never followed), anything but a regular
// file (a FIFO is never waited on), a file over kMaxCliJsonBytes, an unreadable file,
// text that is not UTF-8, a missing or mistyped key, a key given twice, anything but
// white space after the object, or a token that could not travel in a header.
std::optional<CliJson> parse_cli_json(std::string_view text);
std::optional<CliJson> read_cli_json(const std::filesystem::path& path);

// Printable ASCII without the space: the only tokens sent in an Authorization header.
bool is_header_safe_token(std::string_view token);

}  // namespace quivet::client
