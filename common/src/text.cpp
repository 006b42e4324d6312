#include "quivet/text.hpp"

#include <cstdint>
#include <cstring>

namespace quivet::text {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The range the second byte of a sequence may take after this lead byte, and how many
// continuation bytes follow; 0 continuation bytes for a byte that cannot lead.
struct Lead {
  size_t continuation;
  unsigned char low, high;
  char32_t bits;
};

Lead lead_of(unsigned char b) {
  if (b >= 0xC2 && b <= 0xDF) return {1, 0x80, 0xBF, static_cast<char32_t>(b & 0x1F)};
  if (b >= 0xE0 && b <= 0xEF)
    return {2, static_cast<unsigned char>(b == 0xE0 ? 0xA0 : 0x80), static_cast<unsigned char>(b == 0xED ? 0x9F : 0xBF),
            static_cast<char32_t>(b & 0x0F)};
  if (b >= 0xF0 && b <= 0xF4)
    return {3, static_cast<unsigned char>(b == 0xF0 ? 0x90 : 0x80), static_cast<unsigned char>(b == 0xF4 ? 0x8F : 0xBF),
            static_cast<char32_t>(b & 0x07)};
  return {0, 0, 0, 0};
}

}  // namespace

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

Utf8Step decode_utf8_at(std::string_view bytes, size_t at) {
  auto b = static_cast<unsigned char>(bytes[at]);
  if (b < 0x80) return {b, 1, true};
  Lead lead = lead_of(b);
  if (lead.continuation == 0) return {0xFFFD, 1, false};
  char32_t value = lead.bits;
  for (size_t k = 1; k <= lead.continuation; ++k) {
    if (at + k >= bytes.size()) return {0xFFFD, k, false};
    auto next = static_cast<unsigned char>(bytes[at + k]);
    unsigned char low = k == 1 ? lead.low : 0x80;
    unsigned char high = k == 1 ? lead.high : 0xBF;
    if (next < low || next > high) return {0xFFFD, k, false};
    value = (value << 6) | (next & 0x3F);
  }
  return {value, lead.continuation + 1, true};
}

std::optional<size_t> first_invalid_utf8(std::string_view bytes) {
  // Text is mostly ASCII: sixteen bytes at a time while no byte has its high bit, then
  // one sequence checked in place.
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  constexpr uint64_t kHighBits = 0x8080808080808080ull;
  size_t i = 0;
  while (i < n) {
    while (i + 16 <= n) {
      uint64_t first, second;
      std::memcpy(&first, p + i, 8);
      std::memcpy(&second, p + i + 8, 8);
      if ((first | second) & kHighBits) break;
      i += 16;
    }
    while (i < n && p[i] < 0x80) {
      ++i;
      if ((i & 15) == 0) break;
    }
    if (i >= n || p[i] < 0x80) continue;
    Utf8Step step = decode_utf8_at(bytes, i);
    if (!step.valid) return i;
    i += step.length;
  }
  return std::nullopt;
}

bool is_valid_utf8(std::string_view bytes) { return !first_invalid_utf8(bytes).has_value(); }

bool has_control_character(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F) return true;
    if (byte == 0xC2 && i + 1 < text.size()) {
      auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

std::string to_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    // Copy a run of well-formed text whole.
    size_t run = i;
    Utf8Step step{};
    while (i < bytes.size() && (step = decode_utf8_at(bytes, i)).valid) i += step.length;
    out.append(bytes.substr(run, i - run));
    if (i >= bytes.size()) break;
    out += kReplacement;
    i += step.length;
  }
  return out;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool is_white_space(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view trim_white_space_start(std::string_view text) {
  size_t at = 0;
  while (at < text.size()) {
    Utf8Step step = decode_utf8_at(text, at);
    if (!step.valid || !is_white_space(step.code_point)) break;
    at += step.length;
  }
  return text.substr(at);
}

std::string_view trim_white_space_end(std::string_view text) {
  size_t end = text.size();
  while (end > 0) {
    // Back to the byte that would lead the last sequence; it must end exactly at `end`.
    size_t start = end - 1;
    while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    Utf8Step step = decode_utf8_at(text, start);
    if (!step.valid || step.length != end - start || !is_white_space(step.code_point)) break;
    end = start;
  }
  return text.substr(0, end);
}

std::string_view trim_white_space(std::string_view text) {
  return trim_white_space_end(trim_white_space_start(text));
}

std::string trim(std::string_view text) { return std::string(trim_white_space(text)); }

std::string percent_decode(std::string_view text, PlusSign plus) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+' && plus == PlusSign::Space) {
      out += ' ';
      continue;
    }
    if (c == '%' && i + 2 < text.size()) {
      int high = hex_value(text[i + 1]);
      int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    out += c;
  }
  return out;
}

}  // namespace quivet::text
