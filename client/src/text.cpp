/*
 * Walks UTF-8 one sequence at a time. sequence_length does the checking: the forward loops advance
 * by the length it returns, or stop or substitute when it returns 0. decode_at checks nothing
 * itself, so it may run only on a position and length that sequence_length has just accepted. The
 * trimming functions return views into the caller's buffer, while lossy decoding builds a new
 * string.
 */
#include "text.hpp"

#include <cstdint>

namespace quivet::client {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the well-formed sequence at `at`, or 0 with `bad_length` set to the number
// of bytes that form the maximal ill-formed subpart.
size_t sequence_length(std::string_view bytes, size_t at, size_t* bad_length) {
  auto b = static_cast<uint8_t>(bytes[at]);
  if (b < 0x80) return 1;
  size_t need = 0;
  // Only the second byte's range depends on the lead byte. E0 and F0 raise the floor to reject
  // overlong forms, ED lowers the ceiling to reject surrogates, and F4 lowers it to stop at
  // U+10FFFF. E0 80 80 therefore fails at k = 1 with bad_length 1.
  uint8_t low = 0x80, high = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    need = 1;
  } else if (b == 0xE0) {
    need = 2, low = 0xA0;
  } else if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) {
    need = 2;
  } else if (b == 0xED) {
    need = 2, high = 0x9F;
  } else if (b == 0xF0) {
    need = 3, low = 0x90;
  } else if (b >= 0xF1 && b <= 0xF3) {
    need = 3;
  } else if (b == 0xF4) {
    need = 3, high = 0x8F;
  } else {
    *bad_length = 1;
    return 0;
  }
  for (size_t k = 1; k <= need; ++k) {
    // Input ending in E2 82 stops here at k = 2, so both bytes count as one ill-formed piece.
    if (at + k >= bytes.size()) {
      *bad_length = k;
      return 0;
    }
    auto next = static_cast<uint8_t>(bytes[at + k]);
    uint8_t min = k == 1 ? low : 0x80;
    uint8_t max = k == 1 ? high : 0xBF;
    if (next < min || next > max) {
      *bad_length = k;
      return 0;
    }
  }
  return need + 1;
}

char32_t decode_at(std::string_view text, size_t at, size_t length) {
  auto b = static_cast<uint8_t>(text[at]);
  if (length == 1) return b;
  // Strips the length bits from the lead byte: C3 A9 gives 0x03, then 0x03 << 6 | 0x29 = U+00E9.
  char32_t c = b & (length == 2 ? 0x1F : length == 3 ? 0x0F : 0x07);
  for (size_t k = 1; k < length; ++k) c = (c << 6) | (static_cast<uint8_t>(text[at + k]) & 0x3F);
  return c;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  size_t at = 0;
  while (at < bytes.size()) {
    size_t bad = 0;
    size_t length = sequence_length(bytes, at, &bad);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t at = 0;
  while (at < bytes.size()) {
    size_t bad = 0;
    size_t length = sequence_length(bytes, at, &bad);
    if (length == 0) {
      out += kReplacement;
      // bad is at least 1 here, so the loop cannot stall.
      at += bad;
      continue;
    }
    out.append(bytes.substr(at, length));
    at += length;
  }
  return out;
}

bool is_unicode_white_space(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view trim_unicode_white_space_start(std::string_view text) {
  size_t at = 0;
  while (at < text.size()) {
    size_t bad = 0;
    size_t length = sequence_length(text, at, &bad);
    if (length == 0 || !is_unicode_white_space(decode_at(text, at, length))) break;
    at += length;
  }
  return text.substr(at);
}

std::string_view trim_unicode_white_space(std::string_view text) {
  text = trim_unicode_white_space_start(text);
  size_t end = text.size();
  while (end > 0) {
    size_t start = end - 1;
    while (start > 0 && (static_cast<uint8_t>(text[start]) & 0xC0) == 0x80) --start;
    size_t bad = 0;
    size_t length = sequence_length(text, start, &bad);
    // An ill-formed tail gives length 0, and a stray continuation byte, as in 20 80, gives 1
    // against a span of 2; both stop the trim before decode_at runs.
    if (length != end - start || !is_unicode_white_space(decode_at(text, start, length))) break;
    end = start;
  }
  return text.substr(0, end);
}

}  // namespace quivet::client
