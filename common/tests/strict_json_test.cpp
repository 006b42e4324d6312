/*
 * Pins what the strict JSON parser accepts and the exact wording of its refusals. Text goes
 * through parse into a tree of Values, from which read_sample takes typed fields by way of a
 * Decoder; read_error joins both stages, so one expected string covers success, a syntax error or
 * a decoding error. The Decoder's Positions setting decides whether decoding errors end with a
 * line and column. The remaining tests look at the tree, at single decoder calls or at float
 * formatting directly.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "quivet/strict_json.hpp"

using namespace quivet;
using namespace quivet::json;

namespace {

// The defaults matter for tags only: the field is optional, and when absent the vector stays
// empty.
struct Sample {
  uint32_t version = 0;
  std::string name;
  std::vector<std::string> tags;
};

// Each entry gives a field's name, whether it is required, and a callback that decodes the value
// into out by reference. A failure inside a callback returns from the lambda alone; its Status
// reaches the caller through record and QUIVET_TRY. Fields not listed are skipped, whatever they
// hold.
Result<Sample> read_sample(const Decoder& d, const Value& v) {
  Sample out;
  QUIVET_TRY(d.record(v, "struct Sample",
                      {{"version", true, [&](const Value& x) -> Status {
                          QUIVET_ASSIGN_OR_RETURN(out.version, d.u32(x));
                          return {};
                        }},
                       {"name", true, [&](const Value& x) -> Status {
                          QUIVET_ASSIGN_OR_RETURN(out.name, d.string(x));
                          return {};
                        }},
                       {"tags", false, [&](const Value& x) -> Status {
                          QUIVET_ASSIGN_OR_RETURN(out.tags, d.strings(x));
                          return {};
                        }}}));
  return out;
}

// Syntax errors carry a position from parse itself, so the Decoder's setting affects only the
// second stage.
std::string read_error(std::string_view text) {
  auto parsed = parse(text);
  if (!parsed) return parsed.error();
  auto sample = read_sample(Decoder(Decoder::Positions::Include), *parsed);
  return sample ? std::string("ok") : sample.error();
}

}  // namespace

TEST(StrictJson, RefusalsNameTheProblemAndWhereItIs) {
  // Columns count from 1. A wrong scalar is reported at its last character: in {"version":-1 the 1
  // is the 13th character. A wrong container is reported just before its opening bracket, hence
  // column 0 for "[1]". A missing field is reported at the closing brace. 4294967296 is 2^32, one
  // more than a u32 holds.
  struct Case {
    std::string_view text;
    std::string_view message;
  } cases[] = {
      {R"({"version":1,"name":"a"})", "ok"},
      {R"({"version":1,"name":"a","unknown":[1,{"x":2}]})", "ok"},
      {"{}", "missing field `version` at line 1 column 2"},
      {R"({"version":1})", "missing field `name` at line 1 column 13"},
      {R"({"version":"a","name":"b"})", "invalid type: string \"a\", expected u32 at line 1 column 14"},
      {R"({"version":-1,"name":"b"})", "invalid value: integer `-1`, expected u32 at line 1 column 13"},
      {R"({"version":4294967296,"name":"b"})", "invalid value: integer `4294967296`, expected u32 at line 1 column 21"},
      {R"({"version":1.5,"name":"b"})", "invalid type: floating point `1.5`, expected u32 at line 1 column 14"},
      {R"({"version":1e3,"name":"b"})", "invalid type: floating point `1000.0`, expected u32 at line 1 column 14"},
      {R"({"version":1,"version":2,"name":"b"})", "duplicate field `version` at line 1 column 22"},
      {R"({"version":1,"name":null})", "invalid type: null, expected a string at line 1 column 24"},
      {R"({"version":1,"name":"a","tags":{}})", "invalid type: map, expected a sequence at line 1 column 31"},
      {R"({"version":1,"name":"a","tags":[true]})", "invalid type: boolean `true`, expected a string at line 1 column 36"},
      {"[1]", "invalid type: sequence, expected struct Sample at line 1 column 0"},
      {"{\n  \"version\": 1\n}", "missing field `name` at line 3 column 1"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {R"({"version":1,"name":"a"} x)", "trailing characters at line 1 column 26"},
      {R"({"version":1,})", "trailing comma at line 1 column 14"},
      {R"({"version" 1})", "expected `:` at line 1 column 12"},
      {R"({version:1})", "key must be a string at line 1 column 2"},
      {R"({"version":01})", "invalid number at line 1 column 13"},
      {R"({"version":tru})", "expected ident at line 1 column 15"},
      {"{\"name\":\"a\tb\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 11"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error(c.text), c.message) << c.text;
}

TEST(StrictJson, ArgumentsCarryNoPosition) {
  // A quoted number is still a string: "3" is not converted to satisfy u32.
  auto parsed = parse(R"({"version":"3","name":"b"})");
  ASSERT_TRUE(parsed);
  auto sample = read_sample(Decoder(Decoder::Positions::Omit), *parsed);
  ASSERT_FALSE(sample);
  EXPECT_EQ(sample.error(), "invalid type: string \"3\", expected u32");
}

TEST(StrictJson, StringsDecodeEscapesAndKeepUnicode) {
  auto parsed = parse(R"(["a\"b\\c\/\n\u00e9\ud83d\ude00", "été"])");
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed->items[0].string, "a\"b\\c/\né\xF0\x9F\x98\x80");
  EXPECT_EQ(parsed->items[1].string, "été");
  // A low surrogate without its high half has no code point, so the whole text is refused; \x is
  // not a JSON escape.
  EXPECT_FALSE(parse(R"(["\ude00"])"));
  EXPECT_FALSE(parse(R"(["\x"])"));
}

TEST(StrictJson, NumbersKeepTheirKind) {
  // The second number is the largest uint64 and the third the smallest int64. The fourth is one
  // past the uint64 range and falls back to a float instead of failing. -0 becomes a float because
  // an integer could not keep its sign.
  auto parsed = parse("[0, 18446744073709551615, -9223372036854775808, 18446744073709551616, -0, 2.50]");
  ASSERT_TRUE(parsed) << parsed.error();
  const auto& items = parsed->items;
  EXPECT_EQ(items[0].kind, Value::Kind::Unsigned);
  EXPECT_EQ(items[1].unsigned_number, UINT64_MAX);
  EXPECT_EQ(items[2].kind, Value::Kind::Signed);
  EXPECT_EQ(items[3].kind, Value::Kind::Float);
  EXPECT_EQ(describe(items[4]), "floating point `-0.0`");
  EXPECT_EQ(describe(items[5]), "floating point `2.5`");
}

TEST(StrictJson, DeepNestingIsRefusedNotOverflowed) {
  // The brackets are never closed, so the text would fail even without a depth limit. Checking the
  // message shows that the limit stopped it and not the end of the input.
  std::string deep(100000, '[');
  auto parsed = parse(deep);
  ASSERT_FALSE(parsed);
  EXPECT_NE(parsed.error().find("recursion limit exceeded"), std::string::npos);
}

TEST(StrictJson, VariantsNameTheAllowedWords) {
  auto parsed = parse(R"(["Readonly", 3])");
  ASSERT_TRUE(parsed);
  const std::string_view allowed[] = {"edit", "readonly"};
  Decoder d(Decoder::Positions::Omit);
  // Words are matched with their case, so "Readonly" is not "readonly".
  EXPECT_EQ(d.variant(parsed->items[0], allowed).error(), "unknown variant `Readonly`, expected `edit` or `readonly`");
  EXPECT_EQ(d.variant(parsed->items[1], allowed).error(), "invalid type: integer `3`, expected string or map");
}

TEST(StrictJson, FloatsPrintAsPlainDecimals) {
  // Whole numbers keep ".0" so that they still read as floats, and large or small magnitudes are
  // written out in full without an exponent.
  EXPECT_EQ(format_float(1.0), "1.0");
  EXPECT_EQ(format_float(0.1), "0.1");
  EXPECT_EQ(format_float(1e21), "1000000000000000000000.0");
  EXPECT_EQ(format_float(1.5e-7), "0.00000015");
  EXPECT_EQ(format_float(-12.25), "-12.25");
}
