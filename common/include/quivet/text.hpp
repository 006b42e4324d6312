// Text rules every part of the program applies alike: well-formed UTF-8 and its lossy
// decoding (one U+FFFD per maximal ill-formed subpart), the Unicode White_Space
// property, and percent-decoding.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quivet::text {

// One step through UTF-8 bytes: a well-formed sequence (`valid`, with its code point)
// or the maximal ill-formed subpart at that place (at least one byte).
struct Utf8Step {
  char32_t code_point;
  size_t length;
  bool valid;
};
// `at` must be inside `bytes`.
Utf8Step decode_utf8_at(std::string_view bytes, size_t at);

// Well-formed UTF-8 (no overlong forms, surrogates or values above U+10FFFF);
// NUL bytes are allowed, as in any other text.
bool is_valid_utf8(std::string_view bytes);
// Offset of the first byte that does not begin a well-formed sequence.
std::optional<size_t> first_invalid_utf8(std::string_view bytes);

// Every ill-formed sequence replaced by U+FFFD, one per maximal invalid subpart.
std::string to_utf8_lossy(std::string_view bytes);

void append_utf8(std::string& out, char32_t code_point);

// A C0 control (below U+0020), DEL, or a C1 control (U+0080 to U+009F, bytes C2 80 to
// C2 9F) anywhere in `text`; the bytes are looked at as they are, so ill-formed text is
// checked too.
bool has_control_character(std::string_view text);

// The Unicode White_Space property.
bool is_white_space(char32_t c);

// Unicode white space removed at the start, the end or both; an ill-formed sequence
// counts as text, so trimming never cuts into one.
std::string_view trim_white_space_start(std::string_view text);
std::string_view trim_white_space_end(std::string_view text);
std::string_view trim_white_space(std::string_view text);
// The same as a copy.
std::string trim(std::string_view text);

// The value of one hexadecimal digit in either case, or -1 for any other character.
int hex_value(char c);

// Whether "+" stands for a space (form fields) or for itself (paths).
enum class PlusSign { Literal, Space };
// "%XY" with two hexadecimal digits becomes that byte; any other "%" stays as it is.
// The result is bytes: callers decide how ill-formed UTF-8 is treated.
std::string percent_decode(std::string_view text, PlusSign plus = PlusSign::Literal);

}  // namespace quivet::text
