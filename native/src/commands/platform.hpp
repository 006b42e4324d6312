// The host's own commands: the system's name, native printing (not offered), the
// window's background colour and quitting.
#pragma once

#include <cstdint>
#include <string>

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

}  // namespace quivet
