// Small UTF-8 helpers of the client: validation and lossy decoding with the usual
// maximal-subpart replacement, and trimming by the Unicode White_Space property.
#pragma once

#include <string>
#include <string_view>

namespace quivet::client {

bool is_valid_utf8(std::string_view bytes);
// Every ill-formed sequence becomes one U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

bool is_unicode_white_space(char32_t c);
// Both expect valid UTF-8.
std::string_view trim_unicode_white_space_start(std::string_view text);
std::string_view trim_unicode_white_space(std::string_view text);

}  // namespace quivet::client
