/*
 * Parses JSON text into a tree of Value nodes that remember their place in the text, and decodes
 * such trees into typed results. Parser goes through the text once by recursive descent, moving
 * one shared cursor, and stops at the first error. Decoder then checks the kinds in the finished
 * tree and uses the stored positions to say where a value was refused. from_nlohmann and
 * to_nlohmann convert between this tree and nlohmann's; a tree made from nlohmann has no source
 * positions. describe, debug_quote and format_float supply the wording of the messages.
 */
#include "quivet/strict_json.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "quivet/json_writer.hpp"
#include "quivet/text.hpp"

namespace quivet::json {

namespace {

// Bounds the recursion of parse_value: 128 containers inside one another are accepted, the 129th
// is refused.
constexpr int kMaxDepth = 128;

// Good for one document, as the cursor only moves forward. It holds a view, so the text must
// outlive the parser; the tree it returns has its own copies of the strings.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  // The text must hold exactly one value, with nothing but whitespace around it; empty or blank
  // text is an error.
  Result<Value> parse_document() {
    skip_whitespace();
    if (at_end()) return error_here("EOF while parsing a value");
    Value value;
    if (auto status = parse_value(value, 0); !status) return std::move(status).take_error();
    skip_whitespace();
    if (!at_end()) return error_at_peek("trailing characters");
    return value;
  }

 private:
  std::string_view text_;
  size_t index_ = 0;
  uint32_t line_ = 1;
  // Index of the first byte of the current line. Columns are distances from it, so they count
  // bytes, not characters.
  size_t line_start_ = 0;

  bool at_end() const { return index_ >= text_.size(); }
  char peek() const { return text_[index_]; }
  // Must not be called at the end of the text. It is what keeps line_ and line_start_ right, so a
  // byte that may be a line end has to be passed through here.
  void eat() {
    if (text_[index_] == '\n') {
      ++line_;
      line_start_ = index_ + 1;
    }
    ++index_;
  }
  // Names the last byte eaten: after two bytes of a line the column is 2, and before the first it
  // is 0.
  Position position() const { return {line_, static_cast<uint32_t>(index_ - line_start_)}; }
  // Names the byte about to be read: with two bytes of the line eaten the column is 3. A line end
  // counts as already passed, giving column 0 of the next line, and at the end of the text there
  // is no next byte, so the plain position is used.
  Position peek_position() const {
    if (at_end()) return position();
    if (text_[index_] == '\n') return {line_ + 1, 0};
    return {line_, static_cast<uint32_t>(index_ + 1 - line_start_)};
  }
  static Error located(std::string_view message, Position p) {
    return Error{fmt::format("{} at line {} column {}", message, p.line, p.column)};
  }
  Error error_here(std::string_view message) const { return located(message, position()); }
  Error error_at_peek(std::string_view message) const { return located(message, peek_position()); }

  void skip_whitespace() {
    while (!at_end()) {
      char c = peek();
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
      eat();
    }
  }

  // Callers skip whitespace first, so that before marks the value itself. depth counts the
  // containers around the value. After an error, out may be partly filled and must be dropped.
  Status parse_value(Value& out, int depth) {
    out.before = position();
    if (at_end()) return error_here("EOF while parsing a value");
    char c = peek();
    switch (c) {
      case 'n': return parse_literal(out, "null", Value::Kind::Null, false);
      case 't': return parse_literal(out, "true", Value::Kind::Boolean, true);
      case 'f': return parse_literal(out, "false", Value::Kind::Boolean, false);
      case '"': {
        // parse_string expects to start after the opening quote.
        eat();
        out.kind = Value::Kind::String;
        QUIVET_TRY(parse_string(out.string));
        out.end = position();
        return {};
      }
      case '[': return parse_array(out, depth + 1);
      case '{': return parse_object(out, depth + 1);
      default:
        if (c == '-' || (c >= '0' && c <= '9')) return parse_number(out);
        return error_at_peek("expected value");
    }
  }

  // The first letter was already matched by parse_value. A wrong letter is eaten before the error,
  // so the column includes it: "nul!" fails at column 4. What follows the word is left to the
  // caller, so "nullx" fails there as trailing characters.
  Status parse_literal(Value& out, std::string_view word, Value::Kind kind, bool boolean) {
    eat();
    for (size_t i = 1; i < word.size(); ++i) {
      if (at_end()) return error_here("EOF while parsing a value");
      char c = peek();
      eat();
      if (c != word[i]) return error_here("expected ident");
    }
    out.kind = kind;
    out.boolean = boolean;
    out.end = position();
    return {};
  }

  // Checks the grammar byte by byte first and converts the collected literal afterwards. Whole
  // numbers become Unsigned from 0 to 2^64-1 and Signed from -2^63 to -1; the rest become Float.
  Status parse_number(Value& out) {
    size_t start = index_;
    bool negative = false;
    if (peek() == '-') {
      negative = true;
      eat();
      if (at_end()) return error_here("EOF while parsing a value");
    }
    if (at_end() || !(peek() >= '0' && peek() <= '9')) return error_at_peek("invalid number");
    if (peek() == '0') {
      eat();
      // A zero can't be followed by another digit, so "01" is refused at column 2.
      if (!at_end() && peek() >= '0' && peek() <= '9') return error_at_peek("invalid number");
    } else {
      while (!at_end() && peek() >= '0' && peek() <= '9') eat();
    }
    bool is_float = false;
    if (!at_end() && peek() == '.') {
      // A point or an exponent makes the number a Float even if its value is whole, as in 1.0 or
      // 1e2.
      is_float = true;
      eat();
      if (at_end()) return error_here("EOF while parsing a value");
      if (!(peek() >= '0' && peek() <= '9')) return error_at_peek("invalid number");
      while (!at_end() && peek() >= '0' && peek() <= '9') eat();
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      is_float = true;
      eat();
      if (!at_end() && (peek() == '+' || peek() == '-')) eat();
      if (at_end()) return error_here("EOF while parsing a value");
      if (!(peek() >= '0' && peek() <= '9')) return error_at_peek("invalid number");
      while (!at_end() && peek() >= '0' && peek() <= '9') eat();
    }
    std::string_view literal = text_.substr(start, index_ - start);
    out.end = position();
    if (!is_float) {
      std::string_view digits = negative ? literal.substr(1) : literal;
      uint64_t magnitude = 0;
      // A literal above 2^64-1 is reported through ec and falls through to the floating-point
      // path.
      auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
      if (ec == std::errc() && ptr == digits.data() + digits.size()) {
        if (!negative) {
          out.kind = Value::Kind::Unsigned;
          out.unsigned_number = magnitude;
          return {};
        }
        // Zero is left out because an integer can't keep the sign of "-0". A magnitude above 2^63
        // doesn't fit int64_t either.
        if (magnitude != 0 && magnitude <= uint64_t(1) << 63) {
          out.kind = Value::Kind::Signed;
          // 2^63 has no positive int64_t to negate, so -9223372036854775808 is taken straight from
          // the limits.
          out.signed_number = magnitude == uint64_t(1) << 63
                                  ? std::numeric_limits<int64_t>::min()
                                  : -static_cast<int64_t>(magnitude);
          return {};
        }
      }
      // Too large for an integer, or minus zero: read as a floating-point number.
    }
    // strtod needs a terminated string, which a view into the text is not.
    std::string copy(literal);
    errno = 0;
    double number = std::strtod(copy.c_str(), nullptr);
    // 1e400 overflows to infinity and is refused; a number too small for a double is accepted as
    // the nearest value strtod gives.
    if (std::isinf(number)) return error_here("number out of range");
    out.kind = Value::Kind::Float;
    out.float_number = number;
    return {};
  }

  Result<uint32_t> parse_hex4() {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      if (at_end()) return error_here("EOF while parsing a string");
      char c = peek();
      eat();
      uint32_t digit;
      if (c >= '0' && c <= '9') digit = c - '0';
      else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
      else return error_here("invalid escape");
      value = value * 16 + digit;
    }
    return value;
  }

  // Called after the opening quote.
  Status parse_string(std::string& out) {
    // Each round handles the closing quote, one escape, or one run of plain bytes. Bytes from 0x80
    // up count as plain and are copied as they stand. The text is appended to out, so callers pass
    // an empty string.
    while (true) {
      if (at_end()) return error_here("EOF while parsing a string");
      unsigned char c = static_cast<unsigned char>(peek());
      if (c == '"') {
        eat();
        return {};
      }
      if (c == '\\') {
        eat();
        if (at_end()) return error_here("EOF while parsing a string");
        char escape = peek();
        eat();
        switch (escape) {
          case '"': out += '"'; break;
          case '\\': out += '\\'; break;
          case '/': out += '/'; break;
          case 'b': out += '\b'; break;
          case 'f': out += '\f'; break;
          case 'n': out += '\n'; break;
          case 'r': out += '\r'; break;
          case 't': out += '\t'; break;
          case 'u': {
            QUIVET_ASSIGN_OR_RETURN(uint32_t cp, parse_hex4());
            // The second half of a surrogate pair can't come first.
            if (cp >= 0xDC00 && cp <= 0xDFFF) return error_here("lone leading surrogate in hex escape");
            if (cp >= 0xD800 && cp <= 0xDBFF) {
              if (at_end() || peek() != '\\') return error_here("unexpected end of hex escape");
              eat();
              if (at_end() || peek() != 'u') return error_here("unexpected end of hex escape");
              eat();
              QUIVET_ASSIGN_OR_RETURN(uint32_t low, parse_hex4());
              if (low < 0xDC00 || low > 0xDFFF) return error_here("lone leading surrogate in hex escape");
              cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            }
            text::append_utf8(out, cp);
            break;
          }
          default:
            return error_here("invalid escape");
        }
        continue;
      }
      if (c < 0x20) {
        // Eaten first so that the position includes it; a raw line end is therefore reported at
        // column 0 of the next line.
        eat();
        return error_here("control character (\\u0000-\\u001F) found while parsing a string");
      }
      // A run of plain characters is copied at once: a note's text is millions of them. The
      // run holds no line end (that would be a control character), so the line stays.
      size_t end = index_ + 1;
      while (end < text_.size()) {
        const auto next = static_cast<unsigned char>(text_[end]);
        if (next == '"' || next == '\\' || next < 0x20) break;
        ++end;
      }
      out.append(text_.data() + index_, end - index_);
      index_ = end;
    }
  }

  // The depth is checked before the bracket is eaten, so that error points in front of it. Items
  // are parsed with the array's own depth, and a container among them adds one.
  Status parse_array(Value& out, int depth) {
    if (depth > kMaxDepth) return error_here("recursion limit exceeded");
    out.kind = Value::Kind::Array;
    eat();
    skip_whitespace();
    if (at_end()) return error_here("EOF while parsing a list");
    if (peek() == ']') {
      eat();
      out.end = position();
      return {};
    }
    while (true) {
      Value item;
      QUIVET_TRY(parse_value(item, depth));
      out.items.push_back(std::move(item));
      skip_whitespace();
      if (at_end()) return error_here("EOF while parsing a list");
      char c = peek();
      if (c == ']') {
        eat();
        out.end = position();
        return {};
      }
      if (c != ',') return error_at_peek("expected `,` or `]`");
      eat();
      skip_whitespace();
      if (at_end()) return error_here("EOF while parsing a value");
      // After a comma another item must follow, so "[1,]" is refused here and not read as a list
      // of one.
      if (peek() == ']') return error_at_peek("trailing comma");
    }
  }

  // Members keep the order of the text, and a repeated key is kept as a second member. What
  // repetition means is decided later: Decoder::record refuses it for known fields, find returns
  // the first, to_nlohmann keeps the last.
  Status parse_object(Value& out, int depth) {
    if (depth > kMaxDepth) return error_here("recursion limit exceeded");
    out.kind = Value::Kind::Object;
    eat();
    skip_whitespace();
    if (at_end()) return error_here("EOF while parsing an object");
    if (peek() == '}') {
      eat();
      out.end = position();
      return {};
    }
    while (true) {
      if (at_end()) return error_here("EOF while parsing an object");
      if (peek() != '"') return error_at_peek("key must be a string");
      eat();
      Member member;
      QUIVET_TRY(parse_string(member.key));
      // Taken right after the closing quote, before whitespace is skipped, because record reports
      // a duplicate field at this place.
      member.key_end = position();
      skip_whitespace();
      if (at_end()) return error_here("EOF while parsing an object");
      if (peek() != ':') return error_at_peek("expected `:`");
      eat();
      skip_whitespace();
      // A missing value, as in {"a":}, is refused inside parse_value.
      QUIVET_TRY(parse_value(member.value, depth));
      out.members.push_back(std::move(member));
      skip_whitespace();
      if (at_end()) return error_here("EOF while parsing an object");
      char c = peek();
      if (c == '}') {
        eat();
        out.end = position();
        return {};
      }
      if (c != ',') return error_at_peek("expected `,` or `}`");
      eat();
      skip_whitespace();
      if (at_end()) return error_here("EOF while parsing a value");
      if (peek() == '}') return error_at_peek("trailing comma");
    }
  }
};


// The wording depends on the count: two words give "expected `a` or `b`", three give "expected one
// of `a`, `b`, `c`".
std::string join_allowed(std::span<const std::string_view> allowed) {
  if (allowed.empty()) return "there are no variants";
  if (allowed.size() == 1) return fmt::format("expected `{}`", allowed[0]);
  if (allowed.size() == 2) return fmt::format("expected `{}` or `{}`", allowed[0], allowed[1]);
  std::string out = "expected one of ";
  for (size_t i = 0; i < allowed.size(); ++i) {
    if (i) out += ", ";
    out += fmt::format("`{}`", allowed[i]);
  }
  return out;
}

}  // namespace

// Searches in order and returns the first match, or null if the key is absent. The pointer leads
// into this value's members, so it ends with them or when the vector reallocates.
const Value* Value::find(std::string_view key) const {
  for (const auto& member : members)
    if (member.key == key) return &member.value;
  return nullptr;
}

Result<Value> parse(std::string_view text) { return Parser(text).parse_document(); }

std::string debug_quote(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (std::string_view escape = short_escape(c); !escape.empty()) out += escape;
    else if (c < 0x20 || c == 0x7F) out += fmt::format("\\u{{{:x}}}", c);
    else out += static_cast<char>(c);
  }
  out += '"';
  return out;
}

// Copies the whole tree recursively. Binary and discarded values have no counterpart here and
// become Null.
Value from_nlohmann(const nlohmann::json& value) {
  Value out;
  switch (value.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded: out.kind = Value::Kind::Null; break;
    case nlohmann::json::value_t::boolean:
      out.kind = Value::Kind::Boolean;
      out.boolean = value.get<bool>();
      break;
    case nlohmann::json::value_t::number_unsigned:
      out.kind = Value::Kind::Unsigned;
      out.unsigned_number = value.get<uint64_t>();
      break;
    case nlohmann::json::value_t::number_integer: {
      int64_t number = value.get<int64_t>();
      // nlohmann may hold a non-negative number in its signed type. Moving it to Unsigned keeps
      // the rule the parser follows too, that Signed means below zero; Decoder::unsigned_integer
      // refuses Signed without looking at the number.
      if (number >= 0) {
        out.kind = Value::Kind::Unsigned;
        out.unsigned_number = static_cast<uint64_t>(number);
      } else {
        out.kind = Value::Kind::Signed;
        out.signed_number = number;
      }
      break;
    }
    case nlohmann::json::value_t::number_float:
      out.kind = Value::Kind::Float;
      out.float_number = value.get<double>();
      break;
    case nlohmann::json::value_t::string:
      out.kind = Value::Kind::String;
      out.string = value.get<std::string>();
      break;
    case nlohmann::json::value_t::array:
      out.kind = Value::Kind::Array;
      for (const auto& item : value) out.items.push_back(from_nlohmann(item));
      break;
    case nlohmann::json::value_t::object:
      out.kind = Value::Kind::Object;
      for (const auto& [key, item] : value.items()) out.members.push_back({key, {}, from_nlohmann(item)});
      break;
    case nlohmann::json::value_t::binary: out.kind = Value::Kind::Null; break;
  }
  return out;
}

nlohmann::json to_nlohmann(const Value& value) {
  switch (value.kind) {
    case Value::Kind::Null: return nullptr;
    case Value::Kind::Boolean: return value.boolean;
    case Value::Kind::Unsigned: return value.unsigned_number;
    case Value::Kind::Signed: return value.signed_number;
    case Value::Kind::Float: return value.float_number;
    case Value::Kind::String: return value.string;
    case Value::Kind::Array: {
      // Created explicitly so that an empty array stays [] rather than null; the object below is
      // made the same way.
      auto out = nlohmann::json::array();
      for (const auto& item : value.items) out.push_back(to_nlohmann(item));
      return out;
    }
    case Value::Kind::Object: {
      auto out = nlohmann::json::object();
      // Assignment by key means that the last of several equal keys wins.
      for (const auto& member : value.members) out[member.key] = to_nlohmann(member.value);
      return out;
    }
  }
  return nullptr;
}

// Writes a double in plain decimals without an exponent, with at least one digit after the point:
// 1 becomes "1.0" and 1e21 becomes a 1 with 21 zeros and ".0".
std::string format_float(double number) {
  if (std::isnan(number)) return "NaN";
  if (std::isinf(number)) return number > 0 ? "inf" : "-inf";
  char buffer[64];
  // Without a precision, to_chars gives the fewest digits that read back as the same double.
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, number, std::chars_format::scientific);
  (void)ec;
  std::string scientific(buffer, end);
  // d.ddddde[+-]XX -> plain decimal
  bool negative = scientific[0] == '-';
  if (negative) scientific.erase(0, 1);
  size_t e = scientific.find('e');
  std::string mantissa = scientific.substr(0, e);
  // stoi accepts the sign and the leading zero, so "-07" gives -7.
  int exponent = std::stoi(scientific.substr(e + 1));
  std::string digits;
  for (char c : mantissa)
    if (c != '.') digits += c;
  int point = 1 + exponent;  // digits before the decimal point
  std::string out;
  // The three cases place the point before, after or among the digits. 1.5e-07 has digits "15" and
  // point -6, giving 0.00000015; 1.2325e+02 has point 3, giving 123.25.
  if (point <= 0) {
    out = "0." + std::string(-point, '0') + digits;
  } else if (point >= static_cast<int>(digits.size())) {
    out = digits + std::string(point - digits.size(), '0') + ".0";
  } else {
    out = digits.substr(0, point) + "." + digits.substr(point);
  }
  return negative ? "-" + out : out;
}

// Names a value for an error message. Scalars show their content; containers are named by kind
// only, so a large one doesn't fill the message.
std::string describe(const Value& value) {
  switch (value.kind) {
    case Value::Kind::Null: return "null";
    case Value::Kind::Boolean: return fmt::format("boolean `{}`", value.boolean ? "true" : "false");
    case Value::Kind::Unsigned: return fmt::format("integer `{}`", value.unsigned_number);
    case Value::Kind::Signed: return fmt::format("integer `{}`", value.signed_number);
    case Value::Kind::Float: return fmt::format("floating point `{}`", format_float(value.float_number));
    case Value::Kind::String: return "string " + debug_quote(value.string);
    case Value::Kind::Array: return "sequence";
    case Value::Kind::Object: return "map";
  }
  return "value";
}

// The position is added only when this decoder was set to include positions.
Error Decoder::at(Position position, std::string message) const {
  if (positions_ == Positions::Include)
    message += fmt::format(" at line {} column {}", position.line, position.column);
  return Error{std::move(message)};
}

// A refused container is reported before its first character (it was never read);
// a refused scalar after its last.
static Position refusal_position(const Value& value) {
  return value.kind == Value::Kind::Array || value.kind == Value::Kind::Object ? value.before : value.end;
}

// For a value of the wrong kind; invalid_value is for a number of an acceptable kind that is out
// of range.
Error Decoder::invalid_type(const Value& value, std::string_view expected) const {
  return at(refusal_position(value), fmt::format("invalid type: {}, expected {}", describe(value), expected));
}

Error Decoder::invalid_value(const Value& value, std::string_view expected) const {
  return at(refusal_position(value), fmt::format("invalid value: {}, expected {}", describe(value), expected));
}

// Expects a String value, since it quotes value.string directly; variant checks the kind
// beforehand.
Error Decoder::unknown_variant(const Value& value, std::span<const std::string_view> allowed) const {
  return at(value.end, fmt::format("unknown variant `{}`, {}", value.string, join_allowed(allowed)));
}

Result<std::string> Decoder::string(const Value& value) const {
  if (value.kind != Value::Kind::String) return invalid_type(value, "a string");
  return value.string;
}

Result<bool> Decoder::boolean(const Value& value) const {
  if (value.kind != Value::Kind::Boolean) return invalid_type(value, "a boolean");
  return value.boolean;
}

// name appears in the message as what was expected. With a maximum of 4294967295, 4294967296 and
// -1 are invalid values, while 1.0 is an invalid type although it is whole.
Result<uint64_t> Decoder::unsigned_integer(const Value& value, uint64_t max, std::string_view name) const {
  if (value.kind == Value::Kind::Unsigned) {
    if (value.unsigned_number > max) return invalid_value(value, name);
    return value.unsigned_number;
  }
  if (value.kind == Value::Kind::Signed) return invalid_value(value, name);
  return invalid_type(value, name);
}

// Integers are accepted too; beyond 2^53 the conversion may round them.
Result<double> Decoder::floating(const Value& value, std::string_view name) const {
  switch (value.kind) {
    case Value::Kind::Unsigned: return static_cast<double>(value.unsigned_number);
    case Value::Kind::Signed: return static_cast<double>(value.signed_number);
    case Value::Kind::Float: return value.float_number;
    default: return invalid_type(value, name);
  }
}

Result<uint32_t> Decoder::u32(const Value& value) const {
  QUIVET_ASSIGN_OR_RETURN(uint64_t number, unsigned_integer(value, UINT32_MAX, "u32"));
  // Nothing is lost in the cast, as the maximum was checked above.
  return static_cast<uint32_t>(number);
}

Result<uint64_t> Decoder::u64(const Value& value) const {
  return unsigned_integer(value, UINT64_MAX, "u64");
}

// One item that isn't a string fails the whole list, with the error placed at that item.
Result<std::vector<std::string>> Decoder::strings(const Value& value) const {
  if (value.kind != Value::Kind::Array) return invalid_type(value, "a sequence");
  std::vector<std::string> out;
  out.reserve(value.items.size());
  for (const auto& item : value.items) {
    QUIVET_ASSIGN_OR_RETURN(std::string text, string(item));
    out.push_back(std::move(text));
  }
  return out;
}

// The match is exact, including case; the first equal word ends the search.
Result<std::string> Decoder::variant(const Value& value, std::span<const std::string_view> allowed) const {
  if (value.kind != Value::Kind::String) return invalid_type(value, "string or map");
  for (auto word : allowed)
    if (value.string == word) return value.string;
  return unknown_variant(value, allowed);
}

// Runs the read function of each known field in the order of the text and ignores members with
// unknown keys. Earlier reads have already run when a later member fails, so what they filled in
// should not be used after an error.
Status Decoder::record(const Value& value, std::string_view expected, std::span<const Field> fields) const {
  if (value.kind != Value::Kind::Object) return invalid_type(value, expected);
  std::vector<bool> seen(fields.size(), false);
  for (const auto& member : value.members) {
    for (size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].key != member.key) continue;
      // Checked before the read, so a repeated field doesn't overwrite the first one.
      if (seen[i]) return at(member.key_end, fmt::format("duplicate field `{}`", member.key));
      seen[i] = true;
      QUIVET_TRY(fields[i].read(member.value));
      break;
    }
  }
  // Reports the first missing field in the order of the table, at the end of the object. A member
  // that is present with null counts as seen.
  for (size_t i = 0; i < fields.size(); ++i)
    if (fields[i].required && !seen[i]) return at(value.end, fmt::format("missing field `{}`", fields[i].key));
  return {};
}

// Passes on each member in text order, repeated keys included, and stops at the first error that
// read returns.
Status Decoder::map(const Value& value, std::string_view expected,
                    const std::function<Status(const std::string&, const Value&)>& read) const {
  if (value.kind != Value::Kind::Object) return invalid_type(value, expected);
  for (const auto& member : value.members) QUIVET_TRY(read(member.key, member.value));
  return {};
}

// Like map, but for arrays: read gets the items in order, without an index, and an empty array
// succeeds without a call.
Status Decoder::sequence(const Value& value, std::string_view expected,
                         const std::function<Status(const Value&)>& read) const {
  if (value.kind != Value::Kind::Array) return invalid_type(value, expected);
  for (const auto& item : value.items) QUIVET_TRY(read(item));
  return {};
}

}  // namespace quivet::json
