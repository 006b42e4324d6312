// Standard Base64 (RFC 4648 alphabet, "=" padding) for image bytes. The decoder is
// strict: canonical padding, no white space, no stray trailing bits.
#pragma once

#include <string>
#include <string_view>

#include "quivet/result.hpp"

namespace quivet {

std::string base64_encode(std::string_view bytes);

// Failures: "Invalid symbol <byte>, offset <n>.", "Invalid input length: <n>",
// "Invalid last symbol <byte>, offset <n>." or "Invalid padding".
Result<std::string> base64_decode(std::string_view text);

}  // namespace quivet
