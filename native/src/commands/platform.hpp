// The host's own commands: the system's name, native printing (not offered), the
// window's background colour and quitting.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "command_call/command_row.hpp"
#include "quivet/result.hpp"

namespace quivet {

struct Rgba {
  uint8_t r, g, b, a;
  bool operator==(const Rgba&) const = default;
};

// Trims Unicode white space at both ends, drops one leading "#", then reads 6 or 8
// hexadecimal digits; otherwise "invalid hex color: " and the text as received.
Result<Rgba> parse_hex_color(const std::string& hex);

std::string platform_os();

// This area's rows of the command table.
std::span<const CommandRow> host_commands();

}  // namespace quivet
