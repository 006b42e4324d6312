#include "quivet/text.hpp"

#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QUIVET_UTF8_VECTOR 1
#endif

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

#if defined(QUIVET_UTF8_VECTOR)
namespace {

// Sixteen bytes at a time, each checked against the byte before it through three table
// look-ups (the high and low half of the previous byte, the high half of this one), and
// against the two and three bytes before it for the continuations a longer sequence needs.
// A note mostly beyond ASCII (Japanese, three bytes a character) is checked on every
// crossing of the bridge and on every read: one sequence at a time that took milliseconds.
constexpr uint8_t kTooShort = 1 << 0;   // a lead or ASCII byte after a lead byte
constexpr uint8_t kTooLong = 1 << 1;    // a continuation after ASCII
constexpr uint8_t kOverlong3 = 1 << 2;  // E0 followed by 80..9F
constexpr uint8_t kTooLarge = 1 << 3;   // past U+10FFFF
constexpr uint8_t kSurrogate = 1 << 4;  // ED followed by A0..BF
constexpr uint8_t kOverlong2 = 1 << 5;  // C0 or C1
constexpr uint8_t kTooLarge1000 = 1 << 6;
constexpr uint8_t kOverlong4 = 1 << 6;  // F0 followed by 80..8F
constexpr uint8_t kTwoContinuations = 1 << 7;
constexpr uint8_t kCarry = kTooShort | kTooLong | kTwoContinuations;

__attribute__((target("ssse3"))) __m128i table(const uint8_t (&entries)[16]) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(entries));
}

__attribute__((target("ssse3"))) __m128i high_nibbles(__m128i v) {
  return _mm_and_si128(_mm_srli_epi16(v, 4), _mm_set1_epi8(0x0F));
}

// The flags of every byte of `input` that is wrong where it stands; `previous` is the block
// before it (zeros at the start).
__attribute__((target("ssse3"))) __m128i block_errors(__m128i input, __m128i previous) {
  static constexpr uint8_t kByte1High[16] = {
      kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong,
      kTwoContinuations, kTwoContinuations, kTwoContinuations, kTwoContinuations,
      kTooShort | kOverlong2, kTooShort, kTooShort | kOverlong3 | kSurrogate,
      kTooShort | kTooLarge | kTooLarge1000 | kOverlong4};
  static constexpr uint8_t kByte1Low[16] = {
      kCarry | kOverlong3 | kOverlong2 | kOverlong4, kCarry | kOverlong2, kCarry, kCarry,
      kCarry | kTooLarge, kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000,
      kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000,
      kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000,
      kCarry | kTooLarge | kTooLarge1000 | kSurrogate, kCarry | kTooLarge | kTooLarge1000,
      kCarry | kTooLarge | kTooLarge1000};
  static constexpr uint8_t kByte2High[16] = {
      kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort,
      kTooLong | kOverlong2 | kTwoContinuations | kOverlong3 | kTooLarge1000 | kOverlong4,
      kTooLong | kOverlong2 | kTwoContinuations | kOverlong3 | kTooLarge,
      kTooLong | kOverlong2 | kTwoContinuations | kSurrogate | kTooLarge,
      kTooLong | kOverlong2 | kTwoContinuations | kSurrogate | kTooLarge,
      kTooShort, kTooShort, kTooShort, kTooShort};
  const __m128i prev1 = _mm_alignr_epi8(input, previous, 15);
  const __m128i special = _mm_and_si128(
      _mm_and_si128(_mm_shuffle_epi8(table(kByte1High), high_nibbles(prev1)),
                    _mm_shuffle_epi8(table(kByte1Low), _mm_and_si128(prev1, _mm_set1_epi8(0x0F)))),
      _mm_shuffle_epi8(table(kByte2High), high_nibbles(input)));
  // Only a byte two after 111_____ or three after 1111____ keeps its high bit here: those
  // are the places a continuation must follow a continuation.
  const __m128i third = _mm_subs_epu8(_mm_alignr_epi8(input, previous, 14), _mm_set1_epi8(static_cast<char>(0xE0 - 0x80)));
  const __m128i fourth = _mm_subs_epu8(_mm_alignr_epi8(input, previous, 13), _mm_set1_epi8(static_cast<char>(0xF0 - 0x80)));
  const __m128i needed = _mm_and_si128(_mm_or_si128(third, fourth), _mm_set1_epi8(static_cast<char>(0x80)));
  return _mm_xor_si128(needed, special);
}

__attribute__((target("ssse3"))) bool is_valid_utf8_vector(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  __m128i previous = _mm_setzero_si128();
  __m128i errors = _mm_setzero_si128();
  // Above these, the last three bytes of a block start a sequence that runs past it.
  const __m128i kWhole = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                       static_cast<char>(0xF0 - 1), static_cast<char>(0xE0 - 1),
                                       static_cast<char>(0xC0 - 1));
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i input = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    // A block of ASCII after a block that ended on a whole character needs no look-up.
    const __m128i cut_off = _mm_subs_epu8(previous, kWhole);
    if (_mm_movemask_epi8(input) == 0 && _mm_movemask_epi8(_mm_cmpeq_epi8(cut_off, _mm_setzero_si128())) == 0xFFFF) {
      previous = input;
      continue;
    }
    errors = _mm_or_si128(errors, block_errors(input, previous));
    previous = input;
  }
  // The rest padded with zeros (a whole block of them after a text of whole blocks), which
  // finds a sequence cut off at the end.
  alignas(16) unsigned char tail[16] = {};
  std::memcpy(tail, p + i, n - i);
  errors = _mm_or_si128(errors, block_errors(_mm_load_si128(reinterpret_cast<const __m128i*>(tail)), previous));
  return _mm_movemask_epi8(_mm_cmpeq_epi8(errors, _mm_setzero_si128())) == 0xFFFF;
}

}  // namespace
#endif

bool is_valid_utf8(std::string_view bytes) {
#if defined(QUIVET_UTF8_VECTOR)
  static const bool vector = __builtin_cpu_supports("ssse3");
  if (vector) return is_valid_utf8_vector(bytes);
#endif
  return !first_invalid_utf8(bytes).has_value();
}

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
