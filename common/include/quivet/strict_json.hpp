// Strict JSON reading with exact, user-facing messages: one parser that records where
// every value lies, and typed decoding helpers that word refusals the way every reader
// of the program does ("missing field `k`", "invalid type: <found>, expected <what>",
// " at line L column C"). Records that are read from files or command arguments go
// through these helpers so that every reader refuses the same input with the same text.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "quivet/result.hpp"

namespace quivet::json {

// Line from 1; column counts the bytes consumed on that line, so it names the last
// character read (0 before the first character of a line).
struct Position {
  uint32_t line = 0;
  uint32_t column = 0;
};

struct Member;

struct Value {
  enum class Kind { Null, Boolean, Unsigned, Signed, Float, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  uint64_t unsigned_number = 0;
  int64_t signed_number = 0;  // always negative: non-negative integers are Unsigned
  double float_number = 0;
  std::string string;
  std::vector<Value> items;
  std::vector<Member> members;  // in document order, duplicates kept
  Position before;              // just before the first character
  Position end;                 // the last character

  bool is_null() const { return kind == Kind::Null; }
  bool is_object() const { return kind == Kind::Object; }
  // First member with this key, or nullptr.
  const Value* find(std::string_view key) const;
};

struct Member {
  std::string key;
  Position key_end;  // the key's closing quote
  Value value;
};

// Parses exactly one JSON value surrounded by optional white space. Errors carry
// " at line L column C".
Result<Value> parse(std::string_view text);

// A tree without positions, for values that arrive already parsed.
Value from_nlohmann(const nlohmann::json& value);
nlohmann::json to_nlohmann(const Value& value);

// How a value is named in an invalid-type or invalid-value text: "null",
// "boolean `true`", "integer `-1`", "floating point `1.5`", "string \"a\"",
// "sequence", "map".
std::string describe(const Value& value);

// Text in double quotes with backslash escapes for the quote, the backslash and control
// characters, as refusals and task failures quote received text.
std::string debug_quote(std::string_view text);

// A floating-point number as the reader prints it: plain decimal, shortest form that
// reads back the same, ".0" added to whole numbers.
std::string format_float(double number);

// Decoding context: whether messages get the position suffix (text read from a file)
// or not (a command argument that was parsed already).
class Decoder {
 public:
  enum class Positions { Include, Omit };
  explicit Decoder(Positions positions) : positions_(positions) {}

  Error at(Position position, std::string message) const;
  Error invalid_type(const Value& value, std::string_view expected) const;
  Error invalid_value(const Value& value, std::string_view expected) const;
  Error unknown_variant(const Value& value, std::span<const std::string_view> allowed) const;

  Result<std::string> string(const Value& value) const;
  Result<bool> boolean(const Value& value) const;
  Result<uint64_t> unsigned_integer(const Value& value, uint64_t max, std::string_view name) const;
  Result<double> floating(const Value& value, std::string_view name) const;
  Result<uint32_t> u32(const Value& value) const;
  Result<uint64_t> u64(const Value& value) const;
  Result<std::vector<std::string>> strings(const Value& value) const;
  // One of the allowed words, as a plain string (an enum variant).
  Result<std::string> variant(const Value& value, std::span<const std::string_view> allowed) const;

  // Reads an object as a record: members in document order, unknown keys skipped,
  // a known key twice refused, the first missing required key (in field order) refused
  // at the object's closing brace.
  struct Field {
    std::string_view key;
    bool required;
    std::function<Status(const Value&)> read;
  };
  Status record(const Value& value, std::string_view expected, std::span<const Field> fields) const;
  Status record(const Value& value, std::string_view expected,
                std::initializer_list<Field> fields) const {
    return record(value, expected, std::span<const Field>(fields.begin(), fields.size()));
  }

  // Every member of an object, later duplicates replacing earlier ones is up to `read`.
  Status map(const Value& value, std::string_view expected,
             const std::function<Status(const std::string&, const Value&)>& read) const;
  Status sequence(const Value& value, std::string_view expected,
                  const std::function<Status(const Value&)>& read) const;

  bool positions() const { return positions_ == Positions::Include; }

 private:
  Positions positions_;
};

}  // namespace quivet::json
