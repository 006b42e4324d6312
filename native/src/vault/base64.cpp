/*
 * Encodes bytes as standard padded Base64 and decodes it strictly, naming the offending byte and
 * offset where a symbol is at fault. Encoding and decoding share one alphabet, from which the
 * reverse lookup table is built at compile time. The decoder handles all but the final group in a
 * fast loop that allows no padding, then checks that group's padding and leftover bits separately.
 */
#include "vault/base64.hpp"

#include <array>
#include <cstdint>

#include <fmt/format.h>

namespace quivet {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Lies outside the symbol values 0 to 63, so it cannot be confused with one. The pad character
// maps to it too.
constexpr uint8_t kInvalid = 0xFF;
constexpr char kPad = '=';

constexpr std::array<uint8_t, 256> make_table() {
  std::array<uint8_t, 256> table{};
  for (auto& entry : table) entry = kInvalid;
  for (uint8_t i = 0; i < 64; ++i) table[static_cast<uint8_t>(kAlphabet[i])] = i;
  return table;
}
constexpr auto kTable = make_table();

// The cast keeps bytes above 127 from becoming negative indexes; the table has an entry for every
// byte value.
uint8_t morsel_of(char c) { return kTable[static_cast<uint8_t>(c)]; }

// Gives the byte as a number, so an unprintable one stays readable: '=' at offset 2 reads "Invalid
// symbol 61, offset 2."
Error invalid_symbol(size_t offset, char c) {
  return make_error(fmt::format("Invalid symbol {}, offset {}.", static_cast<uint8_t>(c), offset));
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  // Goes through uint8_t first, because a signed char above 127 would otherwise spread its sign
  // bits over the neighbouring bytes.
  auto at = [&](size_t k) { return static_cast<uint32_t>(static_cast<uint8_t>(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t n = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  size_t rest = bytes.size() - i;
  // One byte gives two symbols and two pads: "M" is 77, which splits into 19 and 16 and becomes
  // "TQ==".
  if (rest == 1) {
    uint32_t n = at(i) << 16;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    uint32_t n = (at(i) << 16) | (at(i + 1) << 8);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kPad;
  }
  return out;
}

// The checks run in the order that decides which fault a malformed text reports:
// a stray last byte first, then the complete quads left to right, then the final
// (possibly padded) group.
Result<std::string> base64_decode(std::string_view text) {
  const size_t length = text.size();
  const size_t remainder = length % 4;
  if (remainder == 1) {
    char last = text[length - 1];
    if (last != kPad && morsel_of(last) == kInvalid) return invalid_symbol(length - 1, last);
  }
  // The last complete quad may hold padding, so it is decoded with the tail.
  size_t body = length - remainder;
  // A length of 8 leaves a body of 4 and a final group of 4; a length of 6 leaves a body of 4 and
  // a group of 2.
  if (remainder == 0) body = body >= 4 ? body - 4 : 0;

  std::string out;
  out.reserve(length / 4 * 3 + 3);
  for (size_t i = 0; i < body; i += 4) {
    uint32_t n = 0;
    for (size_t k = 0; k < 4; ++k) {
      uint8_t morsel = morsel_of(text[i + k]);
      if (morsel == kInvalid) return invalid_symbol(i + k, text[i + k]);
      n = (n << 6) | morsel;
    }
    out += static_cast<char>((n >> 16) & 0xFF);
    out += static_cast<char>((n >> 8) & 0xFF);
    out += static_cast<char>(n & 0xFF);
  }

  uint8_t morsels[4] = {0, 0, 0, 0};
  size_t morsel_count = 0, padding = 0, first_padding = 0;
  char last_symbol = 0;
  for (size_t k = 0; body + k < length; ++k) {
    char c = text[body + k];
    if (c == kPad) {
      // Padding may only follow at least two symbols of the group.
      if (k < 2) return invalid_symbol(body + k, c);
      if (padding == 0) first_padding = k;
      ++padding;
      continue;
    }
    // A symbol after padding puts the blame on the first pad: "QQ=A" reports symbol 61 at offset
    // 2.
    if (padding > 0) return invalid_symbol(body + first_padding, kPad);
    uint8_t morsel = morsel_of(c);
    if (morsel == kInvalid) return invalid_symbol(body + k, c);
    if (morsel_count == 4) return invalid_symbol(body + k, c);
    last_symbol = c;
    morsels[morsel_count++] = morsel;
  }
  // One symbol carries 6 bits, too few for a byte. Empty text is exempt and decodes to an empty
  // string.
  if (length > 0 && morsel_count < 2) return make_error(fmt::format("Invalid input length: {}", body + morsel_count));
  // Padding is required, so "QQ" is refused while "QQ==" is accepted.
  if ((padding + morsel_count) % 4 != 0) return make_error("Invalid padding");

  size_t tail_bytes = morsel_count * 6 / 8;
  // The symbols are packed from the top bit down, so the first decoded byte sits in bits 24 to 31.
  uint32_t n = (static_cast<uint32_t>(morsels[0]) << 26) | (static_cast<uint32_t>(morsels[1]) << 20) |
               (static_cast<uint32_t>(morsels[2]) << 14) | (static_cast<uint32_t>(morsels[3]) << 8);
  uint32_t unused = tail_bytes >= 4 ? 0 : (~uint32_t{0} >> (tail_bytes * 8));
  // Bits beyond the last whole byte must be zero, so each byte string has one accepted spelling:
  // "TWE=" decodes to "Ma", but "TWF=" fails with symbol 70 at offset 2.
  if ((n & unused) != 0) return make_error(fmt::format("Invalid last symbol {}, offset {}.",
                                                       static_cast<uint8_t>(last_symbol), body + morsel_count - 1));
  for (size_t k = 0; k < tail_bytes; ++k) out += static_cast<char>((n >> (24 - 8 * k)) & 0xFF);
  return out;
}

}  // namespace quivet
