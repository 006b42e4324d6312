#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "vault/text.hpp"

namespace quivet {
namespace {

// The validator skips ASCII a block at a time; every sequence is checked at each
// position of a block, at the end of the text and just before a block boundary.
TEST(Utf8Validation, SameVerdictAtEveryOffset) {
  const std::pair<std::string, bool> cases[] = {
      {"", true},
      {"\xC3\xA9", true},
      {"\xE2\x82\xAC", true},
      {"\xF0\x9F\x98\x80", true},
      {"\xF4\x8F\xBF\xBF", true},
      {"\xED\x9F\xBF", true},
      {std::string("\0", 1), true},
      {"\x7F", true},
      {"\x80", false},                // continuation without a lead
      {"\xC0\xAF", false},            // overlong
      {"\xC1\xBF", false},            // overlong
      {"\xE0\x9F\xBF", false},        // overlong
      {"\xF0\x8F\xBF\xBF", false},    // overlong
      {"\xED\xA0\x80", false},        // surrogate
      {"\xF4\x90\x80\x80", false},    // above U+10FFFF
      {"\xF5\x80\x80\x80", false},
      {"\xFF", false},
      {"\xC3", false},                // cut short
      {"\xE2\x82", false},
      {"\xF0\x9F\x98", false},
      {"\xC3\x41", false},            // lead then ASCII
      {"\xE2\x82\x41", false},
      {"\xF0\x9F\x98\x41", false},
  };
  for (size_t pad = 0; pad < 34; ++pad) {
    std::string before(pad, 'a'), after(33 - pad, 'z');
    for (const auto& [bytes, valid] : cases) {
      EXPECT_EQ(text::is_valid_utf8(before + bytes + after), valid) << pad << " case " << bytes;
      EXPECT_EQ(text::is_valid_utf8(before + bytes), valid) << pad << " case " << bytes;
      EXPECT_EQ(text::is_valid_utf8(before + bytes + "\xC3\xA9" + after), valid) << pad << " case " << bytes;
    }
  }
}

}  // namespace
}  // namespace quivet
