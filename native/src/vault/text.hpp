// Text helpers the vault code shares beside the common text rules (UTF-8, Unicode white
// space, trimming), which it reaches through this header too.
#pragma once

#include <string>
#include <string_view>

#include "quivet/text.hpp"

namespace quivet::text {

// The words of `text` (split at runs of Unicode white space) joined with `separator`.
std::string join_words(std::string_view text, std::string_view separator);

bool contains_nul(std::string_view text);

// ASCII A-Z to a-z, every other byte unchanged.
std::string ascii_lower(std::string_view text);

}  // namespace quivet::text
