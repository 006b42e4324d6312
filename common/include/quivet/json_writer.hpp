// Writing JSON text the one way the program sends and stores it: text stays UTF-8 with
// only the quotation mark, the backslash and control characters escaped, ill-formed
// UTF-8 becomes U+FFFD, and objects keep the order of the value (sorted keys for
// nlohmann::json, declared order for nlohmann::ordered_json). Every writer goes through
// here so that peers and files see the same bytes for the same value.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace quivet::json {

// How a floating-point number is written when the default form does not suit the file.
using FloatFormat = std::string (*)(double);

// How ill-formed UTF-8 in a string is replaced by U+FFFD: once per maximal ill-formed
// subpart (as every file and the bridge have it), or once per byte (the agent
// interface's answers).
enum class IllFormed { ReplaceSubpart, ReplaceEachByte };

struct WriteOptions {
  // Spaces per level, with a line per member and ": " after keys; negative for compact.
  int indent = -1;
  FloatFormat format_float = nullptr;
  IllFormed ill_formed = IllFormed::ReplaceSubpart;
};

// No white space at all.
std::string compact(const nlohmann::json& value, IllFormed ill_formed = IllFormed::ReplaceSubpart);
std::string compact(const nlohmann::ordered_json& value);
// The compact JSON of one string, written straight from the text: a note's answer is not
// first copied into a JSON value.
std::string compact_string(std::string_view text);
// Compact with every character outside ASCII escaped as \uXXXX, for text that is placed
// inside a script.
std::string compact_ascii(const nlohmann::json& value);
// Indented as the configuration files are written.
std::string indented(const nlohmann::json& value, int indent);
std::string indented(const nlohmann::ordered_json& value, const WriteOptions& options);

// The two-character escape of the quotation mark, the backslash, the line feed, the
// carriage return and the tab, which every quoting of the program shares; empty for any
// other byte.
std::string_view short_escape(unsigned char c);

// One string's compact JSON added to `out`, for answers written straight from their own
// records rather than first copied into a JSON value.
void append_string(std::string& out, std::string_view text, IllFormed ill_formed = IllFormed::ReplaceSubpart);

void append(std::string& out, const nlohmann::json& value, const WriteOptions& options = {});
void append(std::string& out, const nlohmann::ordered_json& value, const WriteOptions& options = {});

}  // namespace quivet::json
