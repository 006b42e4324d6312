/*
 * Writes nlohmann values and plain strings as JSON text, compact or indented. append_value walks
 * the tree and hands each string and key to append_string, which uses next_special to jump from
 * one byte that needs attention to the next; the functions around them mainly choose the options.
 * compact_ascii goes through nlohmann's own dump instead, which also escapes non-ASCII characters,
 * while append_string leaves valid ones as they are.
 */
#include "quivet/json_writer.hpp"

#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <nlohmann/json.hpp>

#include "quivet/text.hpp"

namespace quivet::json {

namespace {

// Offset of the first byte in `text` from `from` on that is not plain ASCII (a control
// character, the quotation mark, the backslash or a byte with the high bit), or the size.
size_t next_special(std::string_view text, size_t from) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t i = from;
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  // Bytes below 0x20, compared as signed after flipping the high bit.
  const __m128i flip = _mm_set1_epi8(static_cast<char>(0x80));
  // Flipped, 0x1F becomes 0x9F (-97 signed) and 0x20 becomes 0xA0 (-96), so a signed less-than
  // finds just the control characters.
  const __m128i below_space = _mm_set1_epi8(static_cast<char>(0x20 ^ 0x80));
  for (; i + 16 <= n; i += 16) {
    __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    __m128i special = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(chunk, quote), _mm_cmpeq_epi8(chunk, backslash)),
                                   _mm_cmplt_epi8(_mm_xor_si128(chunk, flip), below_space));
    // The chunk's own mask holds the high bits, which mark non-ASCII bytes; the lowest set bit
    // belongs to the first special byte.
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(special) | _mm_movemask_epi8(chunk));
    if (mask) return i + static_cast<size_t>(__builtin_ctz(mask));
  }
#endif
  // Takes the last bytes, fewer than 16, or the whole text where SSE2 is absent.
  for (; i < n; ++i)
    if (p[i] < 0x20 || p[i] == '"' || p[i] == '\\' || p[i] >= 0x80) return i;
  return n;
}

}  // namespace

// Runs of plain characters are copied whole, which keeps a large note's answer cheap.
void append_string(std::string& out, std::string_view text, IllFormed ill_formed) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.reserve(out.size() + text.size() + 2);
  out += '"';
  // Start of the bytes not yet copied; everything from run up to i can go out unchanged.
  size_t run = 0;
  for (size_t i = next_special(text, 0); i < text.size(); i = next_special(text, i)) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    size_t skip = 1;
    if (c >= 0x80) {
      text::Utf8Step step = text::decode_utf8_at(text, i);
      if (step.valid) {
        // run stays put, so a valid character is copied together with its neighbours.
        i += step.length;
        continue;
      }
      // One replacement stands for the whole ill-formed piece; otherwise one byte is replaced and
      // decoding resumes at the next.
      if (ill_formed == IllFormed::ReplaceSubpart) skip = step.length;
    }
    out.append(text.data() + run, i - run);
    if (std::string_view escape = short_escape(c); !escape.empty()) {
      out += escape;
    } else if (c == '\b') {
      out += "\\b";
    } else if (c == '\f') {
      out += "\\f";
    } else if (c < 0x20) {
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      // Only ill-formed bytes get here; these three bytes are U+FFFD in UTF-8.
      out += "\xEF\xBF\xBD";
    }
    i += skip;
    run = i;
  }
  out.append(text.data() + run, text.size() - run);
  out += '"';
}

namespace {

// Serves json and ordered_json alike, so members come out in the container's own order. depth is
// the level of this value; its children are indented one level further.
template <class Json>
void append_value(std::string& out, const Json& value, const WriteOptions& options, int depth) {
  auto newline = [&](int level) {
    // A negative indent means compact; zero still breaks the lines.
    if (options.indent < 0) return;
    out += '\n';
    out.append(static_cast<size_t>(options.indent * level), ' ');
  };
  switch (value.type()) {
    case Json::value_t::object: {
      if (value.empty()) {
        out += "{}";
        return;
      }
      out += '{';
      bool first = true;
      for (const auto& [key, member] : value.items()) {
        if (!first) out += ',';
        first = false;
        newline(depth + 1);
        append_string(out, key, options.ill_formed);
        out += options.indent < 0 ? ":" : ": ";
        append_value(out, member, options, depth + 1);
      }
      newline(depth);
      out += '}';
      return;
    }
    case Json::value_t::array: {
      if (value.empty()) {
        out += "[]";
        return;
      }
      out += '[';
      bool first = true;
      for (const auto& item : value) {
        if (!first) out += ',';
        first = false;
        newline(depth + 1);
        append_value(out, item, options, depth + 1);
      }
      newline(depth);
      out += ']';
      return;
    }
    case Json::value_t::string: append_string(out, value.template get_ref<const std::string&>(), options.ill_formed); return;
    case Json::value_t::number_float:
      if (options.format_float) {
        out += options.format_float(value.template get<double>());
        return;
      }
      break;
    default: break;
  }
  // Numbers, Booleans and null in nlohmann's own form.
  out += value.dump();
}

}  // namespace

// An empty result means there is no short form here. debug_quote shares this table, so a new entry
// changes its output too; append_string handles \b and \f itself.
std::string_view short_escape(unsigned char c) {
  switch (c) {
    case '"': return "\\\"";
    case '\\': return "\\\\";
    case '\n': return "\\n";
    case '\r': return "\\r";
    case '\t': return "\\t";
    default: return {};
  }
}

void append(std::string& out, const nlohmann::json& value, const WriteOptions& options) {
  append_value(out, value, options, 0);
}

void append(std::string& out, const nlohmann::ordered_json& value, const WriteOptions& options) {
  append_value(out, value, options, 0);
}

std::string compact(const nlohmann::json& value, IllFormed ill_formed) {
  std::string out;
  append(out, value, WriteOptions{-1, nullptr, ill_formed});
  return out;
}

std::string compact(const nlohmann::ordered_json& value) {
  std::string out;
  append(out, value);
  return out;
}

std::string compact_string(std::string_view text) {
  std::string out;
  append_string(out, text, IllFormed::ReplaceSubpart);
  return out;
}

std::string compact_ascii(const nlohmann::json& value) {
  return value.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

std::string indented(const nlohmann::json& value, int indent) {
  std::string out;
  append(out, value, WriteOptions{indent, nullptr, IllFormed::ReplaceSubpart});
  return out;
}

std::string indented(const nlohmann::ordered_json& value, const WriteOptions& options) {
  std::string out;
  append(out, value, options);
  return out;
}

}  // namespace quivet::json
