// Text helpers the vault code shares: strict and lossy UTF-8, Unicode white space,
// and the error text of a std::error_code.
#pragma once

#include <string>
#include <string_view>

namespace quivet::text {

// Well-formed UTF-8 (no overlong forms, surrogates or values above U+10FFFF);
// NUL bytes are allowed, as in any other text.
bool is_valid_utf8(std::string_view bytes);

// Every ill-formed sequence replaced by U+FFFD, one per maximal invalid subpart.
std::string to_utf8_lossy(std::string_view bytes);

// The Unicode White_Space property.
bool is_white_space(char32_t c);

// Removes Unicode white space at both ends; an ill-formed sequence counts as text.
std::string trim(std::string_view text);

// The words of `text` (split at runs of Unicode white space) joined with `separator`.
std::string join_words(std::string_view text, std::string_view separator);

bool contains_nul(std::string_view text);

// ASCII A-Z to a-z, every other byte unchanged.
std::string ascii_lower(std::string_view text);

}  // namespace quivet::text
