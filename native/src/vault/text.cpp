#include "vault/text.hpp"

#include <cstdint>
#include <cstring>
#include <vector>

namespace quivet::text {

namespace {

// Length of the well-formed sequence at `i`, or the length of its maximal invalid
// subpart negated (at least 1).
int sequence_length(std::string_view bytes, size_t i, char32_t* out) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(bytes[k]); };
  unsigned char lead = byte(i);
  if (lead < 0x80) {
    *out = lead;
    return 1;
  }
  int need;
  char32_t value;
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    value = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    value = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return -1;
  }
  for (int k = 1; k <= need; ++k) {
    if (i + k >= bytes.size()) return -k;
    unsigned char next = byte(i + k);
    unsigned char lo = k == 1 ? low : 0x80;
    unsigned char hi = k == 1 ? high : 0xBF;
    if (next < lo || next > hi) return -k;
    value = (value << 6) | (next & 0x3F);
  }
  *out = value;
  return need + 1;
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

struct Decoded {
  char32_t c;
  size_t begin, end;
};

std::vector<Decoded> decode(std::string_view bytes) {
  std::vector<Decoded> chars;
  for (size_t i = 0; i < bytes.size();) {
    char32_t c = 0;
    int length = sequence_length(bytes, i, &c);
    if (length < 0) {
      chars.push_back({0xFFFD, i, i + static_cast<size_t>(-length)});
      i += static_cast<size_t>(-length);
    } else {
      chars.push_back({c, i, i + static_cast<size_t>(length)});
      i += static_cast<size_t>(length);
    }
  }
  return chars;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  // Notes are mostly ASCII: sixteen bytes at a time while no byte has its high bit,
  // then one sequence checked in place.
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
    unsigned char lead = p[i];
    size_t need;
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      need = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      need = 2;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      need = 3;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (n - i <= need) return false;
    if (p[i + 1] < low || p[i + 1] > high) return false;
    for (size_t k = 2; k <= need; ++k)
      if ((p[i + k] & 0xC0) != 0x80) return false;
    i += need + 1;
  }
  return true;
}

std::string to_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    char32_t c;
    int length = sequence_length(bytes, i, &c);
    if (length < 0) {
      append_utf8(out, 0xFFFD);
      i += static_cast<size_t>(-length);
    } else {
      out.append(bytes.substr(i, static_cast<size_t>(length)));
      i += static_cast<size_t>(length);
    }
  }
  return out;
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

std::string trim(std::string_view text) {
  // An invalid sequence decodes as U+FFFD, which is not white space, so trimming
  // never cuts into one.
  auto chars = decode(text);
  size_t first = 0, last = chars.size();
  while (first < last && is_white_space(chars[first].c)) ++first;
  while (last > first && is_white_space(chars[last - 1].c)) --last;
  if (first == last) return {};
  return std::string(text.substr(chars[first].begin, chars[last - 1].end - chars[first].begin));
}

std::string join_words(std::string_view text, std::string_view separator) {
  std::string out;
  bool in_word = false;
  size_t word_begin = 0;
  auto chars = decode(text);
  auto flush = [&](size_t end) {
    if (!out.empty()) out += separator;
    out += text.substr(word_begin, end - word_begin);
  };
  for (const auto& d : chars) {
    bool space = is_white_space(d.c);
    if (space && in_word) {
      flush(d.begin);
      in_word = false;
    } else if (!space && !in_word) {
      word_begin = d.begin;
      in_word = true;
    }
  }
  if (in_word) flush(text.size());
  return out;
}

bool contains_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace quivet::text
