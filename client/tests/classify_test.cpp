/*
 * Checks that the first command-line word alone picks which alternative of classify_args' variant
 * comes back, and pins the usage and version texts.
 */
#include <gtest/gtest.h>

#include "quivet_client/cli.hpp"

using namespace quivet::client;

TEST(Classify, FirstArgumentAloneDecides) {
  using V = std::vector<std::string>;
  EXPECT_TRUE(std::holds_alternative<NoArgs>(classify_args({})));
  for (V args : {V{"--help"}, V{"-h", "read"}})
    EXPECT_TRUE(std::holds_alternative<Help>(classify_args(args)));
  for (V args : {V{"--version"}, V{"-V", "x"}})
    EXPECT_TRUE(std::holds_alternative<Version>(classify_args(args)));
  auto skill = classify_args({"skill", "--install", "dir"});
  ASSERT_TRUE(std::holds_alternative<Skill>(skill));
  EXPECT_EQ(std::get<Skill>(skill).rest, (V{"--install", "dir"}));
  for (auto word : AGENT_SUBCOMMANDS) {
    auto agent = classify_args({std::string(word), "--help"});
    ASSERT_TRUE(std::holds_alternative<Agent>(agent)) << word;
    EXPECT_EQ(std::get<Agent>(agent).name, word);
    EXPECT_EQ(std::get<Agent>(agent).rest, V{"--help"});
  }
  // Matching is exact and case-sensitive: READ, a bare help or an empty word all fall through to
  // Path, which keeps the word unchanged. The second word read must not turn the result into an
  // Agent.
  for (std::string first : {"", "-", "--json", "help", "version", "READ", "Skill", "--vault", "/tmp/notes", "a.md"}) {
    auto path = classify_args({first, "read"});
    ASSERT_TRUE(std::holds_alternative<Path>(path)) << first;
    EXPECT_EQ(std::get<Path>(path).arg, first);
  }
}

TEST(Classify, UsageTextIsExact) {
  EXPECT_EQ(USAGE_TEXT.size(), 295u);
  EXPECT_EQ(VERSION_LINE, "quivet 0.2.0\n");
  // The usage text opens with the 13 bytes of VERSION_LINE, so a version change must touch both.
  EXPECT_EQ(USAGE_TEXT.substr(0, 13), "quivet 0.2.0\n");
  EXPECT_NE(USAGE_TEXT.find("  quivet <path>          open a folder"), std::string_view::npos);
  EXPECT_EQ(USAGE_TEXT.back(), '\n');
}
