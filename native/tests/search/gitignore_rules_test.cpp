/*
 * Checks the parsing and matching of ignore rules with tables of short rule texts, each paired
 * with one path and the verdict expected for it. Every test hands its table to check, which parses
 * the rules afresh for each row, so rows share no state and can be added or moved freely. The
 * verdict has three values, which lets a row tell a path that no rule matched from one that a "!"
 * rule took back. The glob matcher underneath is also called directly, with and without its
 * special treatment of slashes.
 */
#include "search/gitignore.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quivet::ignore {
namespace {

// Paths are relative and need not exist; whether one is a folder is told by is_dir alone.
struct Case {
  const char* rules;
  const char* path;
  bool is_dir;
  Match expected;
};

void check(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    EXPECT_EQ(Rules::parse(c.rules).matched(c.path, c.is_dir), c.expected)
        << "rules \"" << c.rules << "\" path \"" << c.path << "\" dir " << c.is_dir;
  }
}

constexpr Match N = Match::None;
constexpr Match I = Match::Ignore;
constexpr Match W = Match::Whitelist;

// The BOM literal is split in two because a hex escape takes every hex digit that follows: "\xBFa"
// would swallow the "a" of the name. The last row shows that the carriage return belongs to the
// line ending, not to the rule.
TEST(GitignoreRules, LinesCarriageReturnsAndByteOrderMark) {
  check({
      {"a.md\r\nb.md\r\n", "a.md", false, I},
      {"a.md\r\nb.md\r", "b.md", false, I},
      {"\xEF\xBB\xBF" "a.md", "a.md", false, I},
      {"x\na.md", "a.md", false, I},
      {"a.md\r\n", "a.md\r", false, N},
  });
}

TEST(GitignoreRules, BlankLinesAndComments) {
  check({
      {"\n\n", "a", false, N},
      {"#a.md", "#a.md", false, N},
      {"\\#a.md", "#a.md", false, I},
      {" #a.md", " #a.md", false, I},
  });
}

// Only unescaped spaces are cut: "a\" with two spaces keeps the first and loses the second. Tabs
// are kept.
TEST(GitignoreRules, TrailingSpaces) {
  check({
      {"a.md   ", "a.md", false, I},
      {"a\\ ", "a ", false, I},
      {"a\\ ", "a", false, N},
      {"a\\  ", "a ", false, I},
      {"a\t", "a", false, N},
      {"a\t", "a\t", false, I},
  });
}

TEST(GitignoreRules, Negation) {
  check({
      {"*.md\n!keep.md", "keep.md", false, W},
      {"*.md\n!keep.md", "other.md", false, I},
      {"!keep.md\n*.md", "keep.md", false, I},
      {"\\!x", "!x", false, I},
      {"!", "!", false, N},
  });
}

TEST(GitignoreRules, DirectoryOnly) {
  check({
      {"build/", "build", true, I},
      {"build/", "build", false, N},
      {"build/", "a/build", true, I},
      {"a/build/", "a/build", true, I},
      {"/", "x", true, N},
  });
}

// A slash at the start or in the middle ties a rule to the top folder, a trailing one does not:
// "sub/" finds x/sub, but "sub/a.md" misses x/sub/a.md.
TEST(GitignoreRules, AnchoringBySlash) {
  check({
      {"a.md", "sub/a.md", false, I},
      {"/a.md", "a.md", false, I},
      {"/a.md", "sub/a.md", false, N},
      {"sub/a.md", "sub/a.md", false, I},
      {"sub/a.md", "x/sub/a.md", false, N},
      {"sub/", "x/sub", true, I},
      {"/sub/", "x/sub", true, N},
  });
}

// Malformed patterns match nothing: an unclosed bracket, an unknown class name and a lone final
// backslash.
TEST(GitignoreRules, Wildcards) {
  check({
      {"*.md", "a/b.md", false, I},
      {"a/*.md", "a/b.md", false, I},
      {"a/*.md", "a/c/b.md", false, N},
      {"a*", "abc", false, I},
      {"?.md", "x.md", false, I},
      {"?.md", "xy.md", false, N},
      {"a?b", "a/b", false, N},
      {"[ab].md", "b.md", false, I},
      {"[ab].md", "c.md", false, N},
      {"[!ab].md", "c.md", false, I},
      {"[^ab].md", "a.md", false, N},
      {"[a-c]x", "bx", false, I},
      {"[]]x", "]x", false, I},
      {"[[:digit:]]x", "7x", false, I},
      {"[[:alpha:]]x", "7x", false, N},
      {"[[:bogus:]]x", "ax", false, N},
      {"a[/]b", "a/b", false, N},
      {"\\*x", "*x", false, I},
      {"\\*x", "ax", false, N},
      {"x\\", "x", false, N},
      {"[ab", "a", false, N},
  });
}

TEST(GitignoreRules, DoubleStar) {
  check({
      {"**/x", "x", false, I},
      {"**/x", "a/b/x", false, I},
      {"a/**", "a/b/c", false, I},
      {"a/**", "a", true, N},
      {"a/**/b", "a/b", false, I},
      {"a/**/b", "a/x/y/b", false, I},
      {"a/**/b", "ab", false, N},
      {"a**b", "a/x/b", false, N},
      {"a**b", "axxb", false, I},
      {"a/**b", "a/x/b", false, N},
      {"x**/y", "xq/z/y", false, I},
      {"**", "a/b", false, I},
  });
}

TEST(GitignoreRules, LastMatchWins) {
  check({
      {"a\n!a\na", "a", false, I},
      {"a\n!a", "a", false, W},
      {"b\nc", "a", false, N},
  });
}

TEST(GitignoreRules, CaseSensitive) {
  check({
      {"A.md", "a.md", false, N},
      {"*.MD", "a.md", false, N},
      {"*.md", "a.MD", false, N},
  });
}

// The last argument turns on the mode in which "*" and "?" stop at a slash.
TEST(Wildmatch, PathnameModeKeepsSlashes) {
  EXPECT_TRUE(wildmatch("a*b", "a/b", false));
  EXPECT_FALSE(wildmatch("a*b", "a/b", true));
  EXPECT_TRUE(wildmatch("a?b", "a/b", false));
  EXPECT_FALSE(wildmatch("a?b", "a/b", true));
}

}  // namespace
}  // namespace quivet::ignore
