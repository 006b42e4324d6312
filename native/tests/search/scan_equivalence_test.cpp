// The whole-text scan must find exactly the lines, numbers and spans that searching
// each line on its own finds, and the linear engine exactly what the backtracking one
// finds. Generated texts and patterns compare them.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "search/line_matcher.hpp"

namespace quivet {
namespace {

// Collects the hits of one search over the text. A search that fails is reported here, so hits cut
// short never pass unnoticed. The sink stops at a hundred hits, which the generated texts are too
// short to reach.
std::vector<SearchHit> hits_of(const LineMatcher& matcher, std::string_view text) {
  std::vector<SearchHit> hits;
  SearchHitSink sink(matcher, hits);
  EXPECT_TRUE(matcher.search_text(text, sink).ok());
  return hits;
}

// Draws texts and queries from one engine with a fixed seed, so the order of calls decides what
// each round gets.
struct Generator {
  std::mt19937 rng{7};
  // The newline is listed twice to get more lines. The other pieces aim at places where two
  // engines could differ: a byte that is not UTF-8, a digit outside ASCII, and "ſ", which equals
  // "s" when case is ignored.
  const std::vector<std::string> pieces = {"a", "b", "ab", " ", "é", "É", "\r", "\n", "\n", "\xff", "_", "!", "x1",
                                           "ǅ", "٣", "\xe2\x80\xaf", "K", "ſ"};
  // Look-around and atomic groups are here although the linear engine does not take them; such
  // queries must be turned away, not answered differently.
  const std::vector<std::string> atoms = {"a", "b", "é", "\\s", "\\S", ".", "[^a]", "\\w", "\\W", "\\b", "^", "$",
                                          "(?:a|b)", "[ab]", "\\r", "\\n", "!", "x1", "\\d", "_",
                                          "(?!\\s)", "(?<=\\n)", "\\z", "\\R", "(?>\\s*)", "(?s:.)", "\\X", "(?i)", "(?s).",
                                          "(?-i:A)", "[\\w!]", "[^\\s\\d]", "\\B", "k", "s", "(a|ab)", "\\Qa.\\E", "\\p{L}",
                                          "\\x{e9}", "[é-ü]", "(?<n>b)"};
  // The long counts give the backtracking engine a callout after every quantifier.
  const std::vector<std::string> quantifiers = {"", "", "*", "+", "?", "{2}", "*?", "*+", "+?", "{1,3}", "{0,120}", "{1,100}+"};
  // "b\r" checks that a carriage return before the line end can be part of a match.
  const std::vector<std::string> literals = {"a", "ab", "é", "a b", "!", "a!", "É", "x1", "b\r", "k", "S", "_a"};

  std::string pick(const std::vector<std::string>& items) {
    return items[std::uniform_int_distribution<size_t>(0, items.size() - 1)(rng)];
  }
  // Can return an empty text, which is a case worth comparing too.
  std::string text() {
    std::string out;
    for (int i = std::uniform_int_distribution<int>(0, 30)(rng); i > 0; --i) out += pick(pieces);
    return out;
  }
  // Half of the queries respect case, a third ask for whole words and three quarters are regexes.
  // A regex is one to four atoms, each followed by a quantifier that may be empty, so some do not
  // compile.
  std::pair<std::string, SearchOptions> query() {
    SearchOptions options;
    options.case_sensitive = rng() % 2;
    options.whole_word = rng() % 3 == 0;
    options.regex = rng() % 4 != 0;
    std::string out;
    if (options.regex) {
      for (int i = std::uniform_int_distribution<int>(1, 4)(rng); i > 0; --i) out += pick(atoms) + pick(quantifiers);
    } else {
      out = pick(literals);
    }
    return {out, options};
  }
};

TEST(EngineEquivalence, LinearEngineFindsWhatBacktrackingFinds) {
  Generator generate;
  size_t compared = 0;
  for (int round = 0; round < 3000; ++round) {
    // Text and query are both drawn before any check, so a skipped round leaves the later rounds
    // as they were.
    const std::string text = generate.text();
    const auto [query, options] = generate.query();
    auto linear = LineMatcher::compile(query, options, {});
    if (!linear.ok()) continue;  // generated nonsense such as "^*"
    // Forces the other engine and the plain scan, so this side shares neither choice with the
    // matcher under test.
    auto backtracking =
        LineMatcher::compile(query, options, {}, LineMatcher::Scan::LineByLine, LineMatcher::Engine::Backtracking);
    // A query that the first compile accepted must be accepted here as well; a refusal is a
    // failure, not a round to skip.
    ASSERT_TRUE(backtracking.ok()) << query;
    // Without this, both sides would run the backtracking engine and the round would prove
    // nothing.
    if (!(*linear)->linear()) continue;
    ++compared;
    EXPECT_EQ(hits_of(**linear, text), hits_of(**backtracking, text))
        << "query \"" << query << "\" regex " << options.regex << " word " << options.whole_word << " case "
        << options.case_sensitive << " text \"" << text << "\"";
  }
  // At least a third of the rounds must get as far as a comparison, or the skips above would let
  // the test pass almost empty.
  EXPECT_GT(compared, 1000u);
}

TEST(ScanEquivalence, WholeTextScanFindsTheSameLinesAsLineByLine) {
  std::mt19937 rng(7);
  auto pick = [&](const std::vector<std::string>& items) {
    return items[std::uniform_int_distribution<size_t>(0, items.size() - 1)(rng)];
  };
  const std::vector<std::string> pieces = {"a", "b", "ab", " ", "é", "É", "\r", "\n", "\n", "\xff", "_", "!", "x1"};
  const std::vector<std::string> atoms = {"a", "b", "é", "\\s", "\\S", ".", "[^a]", "\\w", "\\W", "\\b", "^", "$",
                                          "(?:a|b)", "[ab]", "\\r", "\\n", "!", "x1", "\\d", "_",
                                          "(?!\\s)", "(?<=\\n)", "\\z", "\\R", "(?>\\s*)", "(?s:.)", "\\X", "(?i)", "(?s).",
                                          "(?-i:A)"};
  const std::vector<std::string> quantifiers = {"", "", "*", "+", "?", "{2}", "*?", "*+"};
  const std::vector<std::string> literals = {"a", "ab", "é", "a b", "!", "a!", "É", "x1", "b\r"};
  size_t compared = 0;
  for (int round = 0; round < 900; ++round) {
    std::string text;
    for (int i = std::uniform_int_distribution<int>(0, 30)(rng); i > 0; --i) text += pick(pieces);

    SearchOptions options;
    options.case_sensitive = rng() % 2;
    options.whole_word = rng() % 3 == 0;
    options.regex = rng() % 4 != 0;
    std::string query;
    if (options.regex) {
      for (int i = std::uniform_int_distribution<int>(1, 4)(rng); i > 0; --i) query += pick(atoms) + pick(quantifiers);
    } else {
      query = pick(literals);
    }
    // Both matchers choose their engine in the same way; only the scan differs.
    auto fast = LineMatcher::compile(query, options, {});
    auto slow = LineMatcher::compile(query, options, {}, LineMatcher::Scan::LineByLine);
    if (!fast.ok()) continue;  // generated nonsense such as "^*"
    ASSERT_TRUE(slow.ok()) << query;
    // A pattern that is not searched in the whole buffer would be compared with its own method.
    if (!(*fast)->searches_whole_buffer()) continue;
    ++compared;
    EXPECT_EQ(hits_of(**fast, text), hits_of(**slow, text))
        << "query \"" << query << "\" regex " << options.regex << " word " << options.whole_word << " case "
        << options.case_sensitive << " text \"" << text << "\"";
  }
  // Fails if too few of the 900 rounds reach the comparison, for instance after a change that
  // sends most patterns to the line-by-line scan.
  EXPECT_GT(compared, 300u);
}

// An empty literal means that none can be relied on. A literal that some match lacks would make a
// search miss lines, so in doubt the answer has to be empty or shorter.
TEST(RequiredLiteral, OnlyWhatEveryMatchHoldsAsItIs) {
  struct Case {
    const char* regex;
    bool case_sensitive;
    const char* literal;
  };
  // Without case, the letters of " on " may differ, so the run starts again at the space and gives
  // " 2013-0"; with case it is " on 2013-0". An optional part breaks a run: "ab{0,2}cd" leaves "a"
  // and "cd", and the longer wins. In "y+" one "y" is certain but what follows it is not, so
  // x\.y+z gives "x.y".
  const Case cases[] = {
      {R"((meeting|deadline) on 2013-0[1-3]-\d{2})", false, " 2013-0"},
      {R"((meeting|deadline) on 2013-0[1-3]-\d{2})", true, " on 2013-0"},
      {"meeting|deadline", true, ""},
      {"ab?c", true, "a"},
      {R"(x\.y+z)", true, "x.y"},
      {"ab{0,2}cd", true, "cd"},
      {R"(\x41bcd)", true, ""},
      {R"(\p{L}abc)", true, ""},
      {R"((a)\1abc)", true, ""},
      {"(?i)abcd 1234", true, " 1234"},
      {"(?x)ab 12", true, ""},
      {"é{2}xyz", true, "xyz"},
      {"ée?", true, "é"},
      {"Éabc", false, ""},
      {R"([a)|]bcde(x|y)z)", true, "bcde"},
      {R"([a)|]bcde(?:x|y)z)", true, ""},
      {R"(\bword\b)", true, "word"},
  };
  for (const Case& c : cases) EXPECT_EQ(required_literal(c.regex, c.case_sensitive), c.literal) << c.regex;
}

// Searched through the literal every match holds, a whole text gives exactly the lines,
// numbers and spans of the line-by-line search.
TEST(ScanEquivalence, LinesFoundThroughARequiredLiteralAreTheLinesOfEachLine) {
  std::mt19937 rng(11);
  // Whole fragments of the patterns rather than single letters, so that random joins often give a
  // match or a near miss such as "2013-04-".
  const std::vector<std::string> pieces = {"meeting", "Meeting", "deadline", " on ", " ON ", "2013-0", "2013-01-",
                                           "2013-04-", "12", "٣٣", "\n", "\n", "x", " ", "é", "\xff"};
  // In these patterns the match can begin before the fixed text, so finding that text is not
  // enough: the span has to start where the line's own first match starts.
  const std::vector<std::string> patterns = {R"((meeting|deadline) on 2013-0[1-3]-\d{2})",
                                             R"((?:meeting|deadline)\s+on 2013)", R"([mM]\w* on 2013-0)",
                                             R"(^.*2013-0[14]-)"};
  size_t compared = 0;
  for (int round = 0; round < 400; ++round) {
    std::string text;
    for (int i = std::uniform_int_distribution<int>(0, 40)(rng); i > 0; --i)
      text += pieces[std::uniform_int_distribution<size_t>(0, pieces.size() - 1)(rng)];
    // Takes the patterns in turn, a hundred rounds each.
    const std::string& pattern = patterns[round % patterns.size()];
    // Braces evaluate from left to right, so the draw for case always comes before the one for
    // whole words.
    SearchOptions options{static_cast<bool>(rng() % 2), rng() % 4 == 0, true};
    auto fast = LineMatcher::compile(pattern, options, {});
    auto slow = LineMatcher::compile(pattern, options, {}, LineMatcher::Scan::LineByLine);
    ASSERT_TRUE(fast.ok() && slow.ok()) << pattern;
    // Here a pattern that falls back to single lines is a failure, not a skip as in the tests
    // above: these patterns are meant to take the fast path.
    ASSERT_TRUE((*fast)->searches_whole_buffer()) << pattern;
    ++compared;
    EXPECT_EQ(hits_of(**fast, text), hits_of(**slow, text))
        << "pattern " << pattern << " case " << options.case_sensitive << " word " << options.whole_word << " text \""
        << text << "\"";
  }
  // Holds only if no round was left out.
  EXPECT_EQ(compared, 400u);
}

}  // namespace
}  // namespace quivet
