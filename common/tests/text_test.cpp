#include <random>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "quivet/text.hpp"

namespace quivet::text {
namespace {

constexpr std::string_view kFFFD = "\xEF\xBF\xBD";

std::string r(int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += kFFFD;
  return out;
}

// One U+FFFD per maximal ill-formed subpart: a lead byte and the continuation bytes
// that could still have completed it count once; the byte that broke it is read again.
TEST(Utf8Lossy, ReplacesEachMaximalSubpartOnce) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"\xC3\xA9 \xF0\x9F\x98\x80", "\xC3\xA9 \xF0\x9F\x98\x80"},
      {"a\xFF" "b", "a" + r(1) + "b"},
      {"\xE2\x82", r(1)},
      {"\xE2\x82" "A", r(1) + "A"},
      {"\xF0\x9F\x98", r(1)},
      {"\xED\xA0\x80", r(3)},          // a surrogate: the lead alone, then two stray bytes
      {"\xE0\x80", r(2)},              // overlong lead, then a stray continuation
      {"\xC0\xAF", r(2)},
      {"\xF4\x90\x80\x80", r(4)},
      {"\x80\x80", r(2)},
      {"\xE2\x82\xE2\x82\xAC", r(1) + "\xE2\x82\xAC"},
  };
  for (const auto& [bytes, decoded] : cases) {
    EXPECT_EQ(to_utf8_lossy(bytes), decoded) << bytes;
    EXPECT_EQ(is_valid_utf8(bytes), bytes == decoded) << bytes;
  }
}

TEST(Utf8Validation, NamesTheFirstBadOffset) {
  EXPECT_EQ(first_invalid_utf8("ok \xC3\xA9"), std::nullopt);
  EXPECT_EQ(first_invalid_utf8(std::string(40, 'a') + "\xC3\xA9\xFF"), 42u);
  EXPECT_EQ(first_invalid_utf8("\xE2\x82"), 0u);
  EXPECT_EQ(first_invalid_utf8(std::string("\0x", 2)), std::nullopt);
}

// The whole-text check goes sixteen bytes at a time: it must agree with the byte-by-byte
// reading wherever a sequence, broken or whole, falls against a block's edge.
TEST(Utf8Validation, WholeTextCheckAgreesWithTheStepwiseReading) {
  static const std::string pieces[] = {"a", std::string(15, 'x'), std::string(16, 'y'), "\xC3\xA9", "\xE3\x81\x82",
                                       "\xF0\x9F\x98\x80", "\xEF\xBF\xBF", "\xF4\x8F\xBF\xBF", "\xC2\x80",
                                       "\xE0\xA0\x80", "\xED\x9F\xBF", "\xEE\x80\x80", "\xF0\x90\x80\x80",
                                       "\xC3", "\xE3\x81", "\xF0\x9F\x98", "\x80", "\xBF", "\xC0\xAF",
                                       "\xC1\xBF", "\xE0\x9F\xBF", "\xED\xA0\x80", "\xF0\x8F\xBF\xBF",
                                       "\xF4\x90\x80\x80", "\xF5\x80\x80\x80", "\xF8", "\xFF",
                                       std::string("\0", 1)};
  // Every piece and every pair of pieces at each place against a block's edge, with ASCII
  // (which is skipped a block at a time) or more text after it.
  for (const std::string& first : pieces) {
    for (const std::string& second : pieces) {
      for (size_t before = 0; before <= 32; ++before) {
        for (size_t after : {0, 1, 16, 31}) {
          const std::string text = std::string(before, 'a') + first + second + std::string(after, 'b');
          ASSERT_EQ(is_valid_utf8(text), !first_invalid_utf8(text).has_value()) << ::testing::PrintToString(text);
        }
      }
    }
  }
  std::mt19937 random(20261216);
  std::uniform_int_distribution<size_t> pick(0, std::size(pieces) - 1), count(0, 24), bad_odds(0, 9);
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    // Mostly well-formed text, so that a lone fault late in a long text is found too.
    const bool may_break = bad_odds(random) < 3;
    for (size_t n = count(random); n > 0; --n) {
      const std::string& piece = pieces[pick(random)];
      if (may_break || !first_invalid_utf8(piece)) text += piece;
    }
    ASSERT_EQ(is_valid_utf8(text), !first_invalid_utf8(text).has_value()) << ::testing::PrintToString(text);
  }
}

TEST(Utf8Decoding, StepsReportCodePointsAndAppendRoundTrips) {
  const std::string text = "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
  const char32_t expected[] = {U'A', U'\u00E9', U'\u20AC', U'\U0001F600'};
  std::string rebuilt;
  size_t at = 0;
  for (char32_t c : expected) {
    Utf8Step step = decode_utf8_at(text, at);
    ASSERT_TRUE(step.valid);
    EXPECT_EQ(step.code_point, c);
    append_utf8(rebuilt, step.code_point);
    at += step.length;
  }
  EXPECT_EQ(at, text.size());
  EXPECT_EQ(rebuilt, text);
}

// White_Space: the ASCII controls and space, NEL, NBSP, OGHAM SPACE MARK, the
// U+2000..U+200A spaces, the line and paragraph separators, NNBSP, MMSP and the
// ideographic space; not the zero-width space or the BOM.
TEST(WhiteSpace, TrimsUnicodeWhiteSpaceButNeverIllFormedBytes) {
  const std::pair<std::string, std::string> cases[] = {
      {"  a b  ", "a b"},
      {"\t\n\v\f\r a \x0B", "a"},
      {"\xC2\x85\xC2\xA0" "a" "\xE1\x9A\x80", "a"},
      {"\xE2\x80\x80\xE2\x80\x8A" "a" "\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\x9F\xE3\x80\x80", "a"},
      {"\xE2\x80\x8B" "a" "\xEF\xBB\xBF", "\xE2\x80\x8B" "a" "\xEF\xBB\xBF"},
      {" \xE2\x80 ", "\xE2\x80"},
      {" \xFF\xE2\x80\x80", "\xFF"},
      {"\x80\x80\x80\x80 ", "\x80\x80\x80\x80"},
      {"\xF0\xE2\x80\x80", "\xF0"},
      {" \t ", ""},
      {"", ""},
  };
  for (const auto& [raw, trimmed] : cases) EXPECT_EQ(trim(raw), trimmed) << raw;
  EXPECT_EQ(trim_white_space_start("  a  "), "a  ");
  EXPECT_EQ(trim_white_space_end("  a  "), "  a");
  EXPECT_FALSE(is_white_space(U'\u200B'));
  EXPECT_TRUE(is_white_space(U'\u3000'));
}

TEST(PercentDecoding, DecodesPairsOfHexDigitsAndLeavesTheRest) {
  const std::tuple<std::string, PlusSign, std::string> cases[] = {
      {"a%20b", PlusSign::Literal, "a b"},
      {"%C3%a9", PlusSign::Literal, "\xC3\xA9"},
      {"a+b", PlusSign::Literal, "a+b"},
      {"a+b%2B", PlusSign::Space, "a b+"},
      {"100%", PlusSign::Literal, "100%"},
      {"%4", PlusSign::Literal, "%4"},
      {"%zz%41", PlusSign::Literal, "%zzA"},
      {"%FF", PlusSign::Literal, "\xFF"},
      {"%00", PlusSign::Space, std::string("\0", 1)},
  };
  for (const auto& [encoded, plus, decoded] : cases) EXPECT_EQ(percent_decode(encoded, plus), decoded) << encoded;
}

}  // namespace
}  // namespace quivet::text
