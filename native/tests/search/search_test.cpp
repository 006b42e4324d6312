#include "search/search.hpp"
#include "quivet/text.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/command_runner.hpp"
#include "search/line_matcher.hpp"
#include "vault/vault_paths.hpp"

namespace quivet {
namespace {

using testing::TempDir;

constexpr SearchOptions kPlain{false, false, false};
constexpr SearchOptions kRegex{false, false, true};
constexpr SearchOptions kWord{false, true, false};
constexpr SearchOptions kCase{true, false, false};

// A vault folder with its own empty home and configuration folders, so git's global
// settings of the machine never reach the search.
class Vault : public TempDir {
 public:
  Vault() {
    mkdir("vault");
    mkdir("home");
    mkdir("xdg");
  }
  std::string root() const { return (path() / "vault").string(); }
  SearchEnvironment environment() const { return {(path() / "home").string(), (path() / "xdg").string()}; }
  void note(std::string_view relative, std::string_view content) const {
    write("vault/" + std::string(relative), content);
  }
  Result<std::vector<SearchMatch>> search(std::string_view query, SearchOptions options = kPlain) const {
    return search_folder(root(), query, options, environment());
  }
  // path -> hit line numbers
  std::map<std::string, std::vector<uint64_t>> lines(std::string_view query, SearchOptions options = kPlain) const {
    auto found = search(query, options);
    EXPECT_TRUE(found.ok()) << (found.ok() ? "" : found.error());
    std::map<std::string, std::vector<uint64_t>> out;
    if (!found) return out;
    for (const SearchMatch& match : *found)
      for (const SearchHit& hit : match.hits) out[match.relative_path].push_back(hit.line_number);
    return out;
  }
  std::vector<std::string> files(std::string_view query, SearchOptions options = kPlain) const {
    std::vector<std::string> out;
    for (const auto& [path, numbers] : lines(query, options)) out.push_back(path);
    return out;
  }
};

using Files = std::vector<std::string>;

TEST(SearchErrors, EmptyQueryMissingFolderBadRegex) {
  Vault vault;
  vault.note("a.md", "anything\n");
  // An empty query touches nothing, not even a folder that does not exist.
  auto empty = search_folder((vault.path() / "gone").string(), "", kRegex, vault.environment());
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());

  const std::string gone = (vault.path() / "gone").string();
  auto missing = search_folder(gone, "x", kPlain, vault.environment());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "vault path is not a directory: " + gone);

  const std::string file = (vault.path() / "vault/a.md").string();
  auto not_folder = search_folder(file, "x", kPlain, vault.environment());
  ASSERT_FALSE(not_folder.ok());
  EXPECT_EQ(not_folder.error(), "vault path is not a directory: " + file);

  // The pattern is checked before the folder.
  auto bad = search_folder(gone, "(unclosed", kRegex, vault.environment());
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().rfind("invalid query: ", 0), 0u) << bad.error();
  EXPECT_NE(bad.error().find("missing closing parenthesis"), std::string::npos) << bad.error();

  // A literal query never fails to compile, whatever it holds.
  EXPECT_TRUE(vault.search("(unclosed [ \\E \\Q *+?").ok());
}

TEST(SearchMatching, LiteralVersusRegexWholeWordAndCase) {
  Vault vault;
  vault.note("n.md",
             "a.b here\n"            // 1
             "axb there\n"           // 2
             "call (x) now\n"        // 3
             "x alone\n"             // 4
             "the cat sat\n"         // 5
             "Cat, again\n"          // 6
             "concatenate\n"         // 7
             "écat and caté\n"       // 8
             "cat_name\n"            // 9
             "cat!x\n"               // 10
             "cat! x\n"              // 11
             "un café noir\n"        // 12
             "l'été\n"               // 13
             "ÉTÉ\n"                 // 14
             "a|b\n");               // 15
  struct Case {
    const char* query;
    SearchOptions options;
    std::vector<uint64_t> expected;
  };
  const std::vector<Case> cases = {
      {"a.b", kPlain, {1}},
      {"a.b", kRegex, {1, 2, 15}},
      {"(x)", kPlain, {3}},
      {"(x)", kRegex, {2, 3, 4, 10, 11}},
      {"a|b", kPlain, {15}},
      {"cat", kWord, {5, 6, 10, 11}},
      {"cat", {true, true, false}, {5, 10, 11}},
      {"cat!", kWord, {10}},
      {"café", kWord, {12}},
      {"caf", kWord, {}},
      {"été", kWord, {13, 14}},
      {"a|b", {false, true, true}, {1, 15}},
      {"É", kPlain, {8, 12, 13, 14}},
      {"É", kCase, {14}},
      {"été", kCase, {13}},
  };
  for (const Case& c : cases) {
    auto lines = vault.lines(c.query, c.options);
    std::vector<uint64_t> got = lines.count("n.md") ? lines["n.md"] : std::vector<uint64_t>{};
    EXPECT_EQ(got, c.expected) << "query " << c.query << " case " << c.options.case_sensitive << " word "
                               << c.options.whole_word << " regex " << c.options.regex;
  }
}

TEST(SearchMatching, RegexAnchorsAndLookaroundStayInsideTheLine) {
  Vault vault;
  vault.note("n.md", "foo\nfoo bar\nbar foo\r\nfoo  \nxfoo\n");
  struct Case {
    const char* query;
    std::vector<uint64_t> expected;
  };
  const std::vector<Case> cases = {
      {"^foo$", {1}},
      {"foo$", {1, 5}},
      {"^foo", {1, 2, 4}},
      {"foo\\r$", {3}},
      {"foo(?!\\s)", {1, 5}},
      {"(?<!x)foo", {1, 2, 3, 4}},
      {"foo\\s*+$", {1, 3, 4, 5}},
      {"foo\\nfoo", {}},
      {"[\\s\\S]*bar\\z", {2}},
  };
  for (const Case& c : cases) {
    auto lines = vault.lines(c.query, kRegex);
    std::vector<uint64_t> got = lines.count("n.md") ? lines["n.md"] : std::vector<uint64_t>{};
    EXPECT_EQ(got, c.expected) << "query " << c.query;
  }
}

TEST(SearchHits, SpansContentAndLineEndings) {
  Vault vault;
  vault.note("crlf.md", "foo\r\nfoo foo\r\n");
  vault.note("bad.md", "x\xff\xfey foo\n");
  vault.note("bom.md", "\xEF\xBB\xBF" "foo\nbar\n");
  // "héllo\nfoo" in UTF-16LE with its byte-order mark.
  vault.note("utf16.md", std::string("\xFF\xFE" "h\0\xE9\0l\0l\0o\0\n\0f\0o\0o\0", 20));
  vault.note("no-newline.md", "a\nfoo");
  auto found = vault.search("foo");
  ASSERT_TRUE(found.ok()) << found.error();
  std::map<std::string, std::vector<SearchHit>> hits;
  for (const SearchMatch& match : *found) hits[match.relative_path] = match.hits;
  EXPECT_EQ(hits["crlf.md"], (std::vector<SearchHit>{{1, "foo", 0, 3}, {2, "foo foo", 0, 3}}));
  EXPECT_EQ(hits["bad.md"], (std::vector<SearchHit>{{1, "x\xEF\xBF\xBD\xEF\xBF\xBDy foo", 5, 8}}));
  EXPECT_EQ(hits["bom.md"], (std::vector<SearchHit>{{1, "foo", 0, 3}}));
  EXPECT_EQ(hits["utf16.md"], (std::vector<SearchHit>{{2, "foo", 0, 3}}));
  EXPECT_EQ(hits["no-newline.md"], (std::vector<SearchHit>{{2, "foo", 0, 3}}));

  auto accented = vault.search("LLO");
  ASSERT_TRUE(accented.ok());
  ASSERT_EQ(accented->size(), 1u);
  EXPECT_EQ((*accented)[0].hits, (std::vector<SearchHit>{{1, "héllo", 3, 6}}));
}

TEST(SearchHits, LossyDecodingReplacesEachMaximalInvalidPart) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  const std::string r = "\xEF\xBF\xBD";
  const std::vector<Case> cases = {
      {"abc", "abc"},
      {"\xC3\xA9", "é"},
      {"\xFF", r},
      {"\xE2\x82", r},             // truncated three-byte sequence: one replacement
      {"\xE2\x82x", r + "x"},
      {"\xF0\x9F\x98", r},         // truncated four-byte sequence
      {"\xED\xA0\x80", r + r + r},  // a surrogate is three bad bytes
      {"\xC0\xAF", r + r},          // overlong
      {"\xF4\x90\x80\x80", r + r + r + r},
  };
  for (const Case& c : cases) EXPECT_EQ(text::to_utf8_lossy(c.bytes), c.text) << c.bytes;
}

TEST(SearchWalk, HiddenIgnoredLinksAndExtensions) {
  Vault vault;
  const std::string word = "needle\n";
  for (const char* name : {"a.md", "NOTE.MD", "x.markdown", "y.Markdown", "x.mdx", "x.txt", "md", "sub/dir/note.md",
                           ".hidden.md", ".obsidian/n.md", "deep/.git/n.md", "ignored/n.md", "sub/skip.md",
                           "kept/ok.md", "kept/drop.md", "kept/back.md", "global.md"})
    vault.note(name, word);
  // Notes being replaced live for a moment as hidden siblings.
  vault.note(std::string(kAtomicTempPrefix) + "a.md", word);
  vault.note(".gitignore", "ignored/\nskip.md\n*.md\n!a.md\n!NOTE.MD\n!x.markdown\n!y.Markdown\n!note.md\n!kept/\n");
  vault.note("kept/.gitignore", "!*.md\ndrop.md\n");
  vault.note("kept/.ignore", "back.md\n");
  vault.note(".ignore", "!kept/back.md\n");
  std::filesystem::create_symlink(vault.path() / "vault/a.md", vault.path() / "vault/link.md");
  std::filesystem::create_symlink(vault.path() / "vault/sub", vault.path() / "vault/linked");
  std::filesystem::create_directories(vault.path() / "xdg/git");
  vault.write("xdg/git/ignore", "global.md\n");

  std::vector<std::string> files = vault.files("needle");
  std::sort(files.begin(), files.end());
  // kept/back.md: the deeper .ignore wins over the root's; .ignore rules win over .gitignore.
  EXPECT_EQ(files, (Files{"NOTE.MD", "a.md", "kept/ok.md", "sub/dir/note.md", "x.markdown", "y.Markdown"}));
}

TEST(SearchWalk, IgnoreFilesAboveTheVault) {
  TempDir outer;
  outer.write("notes/.gitignore", "secret.md\n");
  outer.write("notes/.ignore", "private/\n");
  outer.write("notes/vault/secret.md", "needle\n");
  outer.write("notes/vault/private/p.md", "needle\n");
  outer.write("notes/vault/open.md", "needle\n");
  outer.mkdir("home");
  SearchEnvironment environment{(outer.path() / "home").string(), ""};
  auto files_of = [&] {
    auto found = search_folder((outer.path() / "notes/vault").string(), "needle", kPlain, environment);
    EXPECT_TRUE(found.ok());
    std::vector<std::string> out;
    for (const SearchMatch& match : *found) out.push_back(match.relative_path);
    std::sort(out.begin(), out.end());
    return out;
  };
  // No repository: the .gitignore above applies.
  EXPECT_EQ(files_of(), (Files{"open.md"}));
  // The enclosing repository's exclude file is anchored at its root.
  outer.write("notes/.git/info/exclude", "/vault/open.md\n");
  outer.write("notes/vault/kept.md", "needle\n");
  EXPECT_EQ(files_of(), (Files{"kept.md"}));
  // The vault is its own repository: git rules above it no longer apply, .ignore still does.
  outer.mkdir("notes/vault/.git");
  EXPECT_EQ(files_of(), (Files{"kept.md", "open.md", "secret.md"}));
}

TEST(SearchWalk, GlobalExcludesFromGitConfig) {
  Vault vault;
  vault.note("a.md", "needle\n");
  vault.note("b.md", "needle\n");
  // A dotfiles folder linked into place, as many users keep theirs.
  vault.write("dotfiles/gitconfig", "[core]\n\texcludesFile = \"~/excludes\" ; comment\n");
  std::filesystem::create_symlink(vault.path() / "dotfiles/gitconfig", vault.path() / "home/.gitconfig");
  vault.write("home/excludes", "a.md\n");
  vault.write("xdg/git/ignore", "b.md\n");  // replaced by the configured file
  EXPECT_EQ(vault.files("needle"), (Files{"b.md"}));
}

TEST(SearchLimits, HundredHitsPerFileAndTwoHundredFiles) {
  Vault vault;
  std::string many;
  for (int i = 0; i < 150; ++i) many += "match line\n";
  vault.note("many.md", many);
  auto found = vault.search("match");
  ASSERT_TRUE(found.ok());
  ASSERT_EQ(found->size(), 1u);
  ASSERT_EQ((*found)[0].hits.size(), SEARCH_MAX_HITS_PER_FILE);
  EXPECT_EQ((*found)[0].hits.back().line_number, 100u);

  Vault wide;
  for (int i = 0; i < 250; ++i) wide.note("d" + std::to_string(i % 7) + "/n" + std::to_string(i) + ".md", "hit\n");
  wide.note("zz.md", "nothing here\n");
  auto all = wide.search("hit");
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(all->size(), SEARCH_MAX_FILES);
}

// A consumer that only looks at each lent match (as a printer does) gets each file's own
// hits, never a former file's left behind, and the file limit holds as for the list.
TEST(SearchStreaming, LentMatchesEqualTheGatheredList) {
  Vault vault;
  vault.note("a.md", "one hit\nx\nhit two\nhit three\n");
  vault.note("b.md", "no\nhit\n");
  vault.note("c.md", "nothing\n");
  vault.note("d/e.md", "hit\nhit\nhit\nhit\nhit\n");
  std::vector<SearchMatch> seen;
  auto streamed = search_folder_each(vault.root(), "hit", kPlain, vault.environment(),
                                     [&](SearchMatch& match) { seen.push_back(match); });
  ASSERT_TRUE(streamed.ok()) << streamed.error();
  auto gathered = vault.search("hit");
  ASSERT_TRUE(gathered.ok());
  EXPECT_EQ(seen, *gathered);
  EXPECT_EQ(seen.size(), 3u);

  Vault wide;
  for (int i = 0; i < 210; ++i) wide.note("n" + std::to_string(i) + ".md", "hit\n");
  size_t files = 0;
  ASSERT_TRUE(search_folder_each(wide.root(), "hit", kPlain, wide.environment(), [&](SearchMatch&) { ++files; }).ok());
  EXPECT_EQ(files, SEARCH_MAX_FILES);
}

TEST(SearchLimits, CatastrophicPatternsStillReturnTheirHits) {
  const std::string letters = "aaaa bbbb cccc dddd eeee ffff gggg hhhh iiii jjjj kkkk llll mmmm nnnn oooo pppp "
                              "qqqq rrrr ssss tttt uuuu vvvv wwww xxxx yyyy zzzz!";
  std::string long_trap;
  while (long_trap.size() < 20000) long_trap += letters;
  struct Case {
    const char* pattern;
    SearchOptions options;
    std::string trap;  // sends a backtracking matcher past its limits
    std::string line;  // the line that matches
    uint64_t start, end;
  };
  const Case cases[] = {
      {R"(([a-z]+ ?)+\.)", kRegex, letters + " .", "the end.", 0, 8},
      {"(a+)+$", kRegex, std::string(40, 'a') + "!", "xaaa", 1, 4},
      {"(x+x+)+y", kRegex, std::string(40, 'x') + "!y", "xxy", 0, 3},
      {"(a+)+$", kRegex, std::string(40, 'a') + "\xff!", "x\xff" "aaa", 2, 5},  // bytes that are not UTF-8
      {R"(^(\d+)*$)", kRegex, std::string(40, '1') + "x", "42", 0, 2},
      {"(a|aa)+b", {false, true, true}, std::string(60, 'a') + "!b", "a aab", 2, 5},
      // The match named is the first alternative that matches, not the longest one.
      {"(x+x+)+y|ab|abc", kRegex, std::string(40, 'x') + "!y", "zabc", 1, 3},
      {"(x+x+)+y|c+d", kRegex, std::string(40, 'x') + "!y", "ab ccd xxy", 3, 6},
      // A long paragraph: one pass for every start would take minutes here.
      {R"(([a-z]+ ?)+\.)", kRegex, long_trap, long_trap + " the end.", long_trap.size() + 1, long_trap.size() + 9},
  };
  for (const Case& c : cases) {
    Vault vault;
    vault.note("trap.md", c.trap + "\n" + c.line + "\n" + c.trap + "\n");
    auto found = vault.search(c.pattern, c.options);
    ASSERT_TRUE(found.ok()) << c.pattern << ": " << found.error();
    ASSERT_EQ(found->size(), 1u) << c.pattern;
    const SearchMatch& match = found->front();
    ASSERT_EQ(match.hits.size(), 1u) << c.pattern;
    EXPECT_EQ(match.hits[0].line_number, 2u) << c.pattern;
    EXPECT_EQ(match.hits[0].match_start, c.start) << c.pattern;
    EXPECT_EQ(match.hits[0].match_end, c.end) << c.pattern;
    // Line by line, the trap alone is simply no match.
    auto matcher = LineMatcher::compile(c.pattern, c.options, {}, LineMatcher::Scan::LineByLine);
    ASSERT_TRUE(matcher.ok());
    EXPECT_TRUE((*matcher)->linear()) << c.pattern;
    auto trap = (*matcher)->find_in_line(c.trap);
    ASSERT_TRUE(trap.ok()) << c.pattern << ": " << trap.error();
    EXPECT_FALSE(trap->has_value()) << c.pattern;
  }
}

TEST(SearchLimits, BacktrackingThatGoesPastItsLimitsFailsAsTooCostly) {
  // Back references need the backtracking matcher; on this text it would run for ages.
  const std::string costly = R"(^(a+)+b\1)";
  Vault vault;
  vault.note("trap.md", "fine\n" + std::string(40, 'a') + "!b\n");
  auto found = vault.search(costly, kRegex);
  ASSERT_FALSE(found.ok());
  EXPECT_EQ(found.error(), "invalid query: the pattern \"" + costly +
                               "\" is too costly to match: it needs more backtracking than a search allows");

  // The time budget ends a pattern that keeps each call just under its limits.
  LineMatcher::Limits limits;
  limits.time_budget_seconds = 0;
  auto matcher = LineMatcher::compile(R"((a)\1)", kRegex, limits);
  ASSERT_TRUE(matcher.ok());
  auto timed = (*matcher)->find_in_line("aa");
  ASSERT_FALSE(timed.ok());
  EXPECT_NE(timed.error().find("is too costly to match"), std::string::npos);
}

// Patterns whose cost grows past any budget on a long note, in either engine: each one
// answers or refuses as too costly soon after its budget, never runs on for minutes, and
// never passes a search cut short for one without hits.
TEST(SearchLimits, CostlyPatternsAnswerOrRefuseWithinTheirBudget) {
  std::string mixed(2 * 1024 * 1024, 'a');
  uint32_t seed = 12345;
  for (char& c : mixed) {
    seed = seed * 1103515245 + 12345;
    if ((seed >> 16) & 1) c = 'b';
  }
  std::string mixed_lines = mixed;
  for (size_t at = 1000; at < mixed_lines.size(); at += 1001) mixed_lines[at] = '\n';
  std::string letters;
  while (letters.size() < 2 * 1024 * 1024) letters += "Wörter und Buchstaben ";
  constexpr SearchOptions kCaseRegex{true, false, true};
  // Lines of `a` that a backtracking matcher takes exponential time over; RE2 runs them in
  // linear time, so these answer.
  std::string runs;
  for (int i = 0; i < 20; ++i) runs += std::string(5000, 'a') + "\n";
  const std::string run_then_b = std::string(20000, 'a') + "b\n" + runs;
  struct Case {
    const char* name;
    const char* pattern;
    SearchOptions options;
    const std::string& text;
    LineMatcher::Scan scan;
    bool answers = false;  // linear on this text: must not be refused
  };
  const Case cases[] = {
      {"back reference, one 2 MB line", R"((.*)\1z)", kRegex, mixed, LineMatcher::Scan::Fastest},
      {"back reference, line by line", R"((.*)\1z)", kRegex, mixed, LineMatcher::Scan::LineByLine},
      {"back reference, 1 KB lines", R"((.*)\1z)", kRegex, mixed_lines, LineMatcher::Scan::Fastest},
      {"back reference that reads the line", R"(^(.*)\1$)", kRegex, mixed + "\n", LineMatcher::Scan::Fastest},
      {"automaton of 2^1000 states", "[ab]*a[ab]{999}c", kRegex, mixed, LineMatcher::Scan::Fastest},
      {"automaton of 2^1000 states, 1 KB lines", "[ab]*a[ab]{999}c", kRegex, mixed_lines,
       LineMatcher::Scan::Fastest},
      {"large program", R"((?:\pL{1000}){50})", kCaseRegex, letters, LineMatcher::Scan::Fastest},
      {"large program, line by line", R"((?:\pL{1000}){50})", kCaseRegex, letters, LineMatcher::Scan::LineByLine},
      {"trap ^(a+)+$", "^(a+)+$", kRegex, run_then_b, LineMatcher::Scan::Fastest, true},
      {"trap (a+)+$", "(a+)+$", kRegex, run_then_b, LineMatcher::Scan::Fastest, true},
      {"trap (a|aa)*$", "(a|aa)*$", kRegex, run_then_b, LineMatcher::Scan::Fastest, true},
      {"trap (\\w+\\s?)*$", R"((\w+\s?)*$)", kRegex, run_then_b, LineMatcher::Scan::Fastest, true},
      {"trap (.*a){20}", "(.*a){20}", kRegex, run_then_b, LineMatcher::Scan::Fastest, true},
      {"trap (a+)+$, line by line", "(a+)+$", kRegex, run_then_b, LineMatcher::Scan::LineByLine, true},
  };
  LineMatcher::Limits limits;
  limits.time_budget_seconds = 1;
  auto thread_cpu_seconds = [] {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto matcher = LineMatcher::compile(c.pattern, c.options, limits, c.scan);
    ASSERT_TRUE(matcher.ok()) << matcher.error();
    std::vector<SearchHit> hits;
    SearchHitSink sink(**matcher, hits);
    auto started = std::chrono::steady_clock::now();
    const double cpu_started = thread_cpu_seconds();
    Status searched = (*matcher)->search_text(c.text, sink);
    const double cpu = thread_cpu_seconds() - cpu_started;
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // The budget counts elapsed time, in which a loaded machine gets less work done, never
    // more: the work done is held to budget + 1 s, the elapsed time only loosely (these ran
    // for minutes before, and a busy machine can hold a thread for seconds).
    EXPECT_LT(cpu, limits.time_budget_seconds + 1) << c.pattern << ", " << seconds << " s elapsed";
    EXPECT_LT(seconds, limits.time_budget_seconds + 30) << c.pattern << ", " << cpu << " s of processor time";
    if (c.answers) {
      EXPECT_TRUE(searched.ok()) << searched.error();
      EXPECT_FALSE(hits.empty());
    }
    if (!searched.ok()) {
      EXPECT_EQ(searched.error(), "invalid query: the pattern \"" + std::string(c.pattern) +
                                      "\" is too costly to match: it needs more backtracking than a search allows");
    }
  }
  // None of these texts holds a match of the first pattern: a search that ran out of time
  // says so instead of answering that nothing matched.
  auto matcher = LineMatcher::compile(R"((.*)\1z)", kRegex, limits);
  ASSERT_TRUE(matcher.ok());
  std::vector<SearchHit> hits;
  SearchHitSink sink(**matcher, hits);
  EXPECT_FALSE((*matcher)->search_text(mixed, sink).ok());
}

TEST(SearchMatcher, LinearEngineTakesEveryPatternWithoutBackReferencesOrLookaround) {
  struct Case {
    const char* query;
    SearchOptions options;
    bool linear;
  };
  const std::vector<Case> cases = {
      {"(a+)+$", kRegex, true},          {R"((\w+\s?)*$)", kRegex, true},   {"(.*a){20}", kRegex, true},
      {R"([\w-]+\d\b)", kRegex, true},   {"(?i)x(?P<n>y)(?<m>z)", kRegex, true},
      {"a.b(x)", kWord, true},           {R"(\Qa.b\E.)", kRegex, true},  {"[]a]", kRegex, true},
      {R"((a)\1)", kRegex, false},       {"a(?=b)", kRegex, false},       {"(?<!a)b", kRegex, false},
      {"a++", kRegex, false},            {"(?>a)", kRegex, false},        {R"(\Aa)", kRegex, false},
      {"[[:alpha:]]", kRegex, false},    {R"([\W])", kRegex, false},      {R"(\p{Lu})", kRegex, false},
      {R"(\p{Lu})", {true, false, true}, true}, {"a{2000}", kRegex, false},  {"(?x) a", kRegex, false},
  };
  for (const Case& c : cases) {
    auto matcher = LineMatcher::compile(c.query, c.options, {});
    ASSERT_TRUE(matcher.ok()) << c.query;
    EXPECT_EQ((*matcher)->linear(), c.linear) << c.query;
  }
}

// The whole text is searched at once, trying a line at its start first where the text or the
// line before it was taken from its start: every hit and span must be the line's own.
TEST(SearchMatcher, WholeTextSearchFindsEachLinesOwnFirstMatch) {
  struct Case {
    const char* query;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"(.*a){2}", "aaxa\naa\nxaa\nb\naaa"},       // taken whole, then mid-line, then not at all
      {"a*", "baa\naab\n\n"},                      // empty matches at each start
      {"x*|b", "bx\nxxb\n"},                        // the first alternative's empty match wins
      {"b+", "abb\nbb\nbab\n"},                    // the first line's match is not at its start
      {"a[^x]*", "a\nab\n"},                        // a class that could cross a line end
      {"h.llo", "h\xffllo hello\nhello\n"},         // an invalid byte in the line taken first
      {"^\\w+$", "abc\r\nab c\n"},
  };
  for (const Case& c : cases) {
    auto matcher = LineMatcher::compile(c.query, kRegex, {});
    ASSERT_TRUE(matcher.ok()) << c.query;
    std::vector<SearchHit> whole, each;
    SearchHitSink whole_sink(**matcher, whole), each_sink(**matcher, each);
    ASSERT_TRUE((*matcher)->search_text(c.text, whole_sink).ok()) << c.query;
    uint64_t number = 1;
    for (size_t start = 0; start < c.text.size(); ++number) {
      const size_t lf = c.text.find('\n', start);
      const size_t end = lf == std::string::npos ? c.text.size() : lf + 1;
      const std::string_view line(c.text.data() + start, end - start);
      auto found = (*matcher)->find_in_line(line);
      ASSERT_TRUE(found.ok()) << c.query;
      if (*found) {
        ASSERT_TRUE(each_sink.matched(number, line, *found).ok());
      }
      start = end;
    }
    EXPECT_EQ(whole, each) << "query " << c.query;
  }
}

TEST(SearchSink, StopsAfterTheHundredthHitAndRecomputesTheSpan) {
  auto matcher = LineMatcher::compile("b+", kRegex, {});
  ASSERT_TRUE(matcher.ok());
  std::vector<SearchHit> hits;
  SearchHitSink sink(**matcher, hits);
  for (uint64_t line = 1; line <= 99; ++line) {
    auto more = sink.matched(line, "abbc bb\r\n");
    ASSERT_TRUE(more.ok());
    EXPECT_TRUE(*more);
  }
  auto last = sink.matched(100, "xx\n");
  ASSERT_TRUE(last.ok());
  EXPECT_FALSE(*last);
  EXPECT_EQ(hits.front(), (SearchHit{1, "abbc bb", 1, 3}));
  EXPECT_EQ(hits.back(), (SearchHit{100, "xx", 0, 0}));
}

TEST(SearchMatcher, BufferSafetyOfRegexes) {
  struct Case {
    const char* regex;
    bool safe;
  };
  const std::vector<Case> cases = {
      {"foo.*bar", true},   {"^a|b$", true},     {"(?:a)(?<n>b)(?P<m>c)(?|d)", true},
      {"a(?=b)", false},    {"(?<!a)b", false},  {"(?>a+)", false},
      {"a++", false},       {"\\Aa", false},     {"a\\z", false},
      {"(?m)a", false},     {"(*COMMIT)a", false}, {"\\R", false},
      {"(?i)a(?s:.)", true}, {"(?-i)a", true},    {"(?-m)a", false},
      {"(?^)a", false},     {"(?i", false},      {"(?1)", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_buffer_safe(c.regex), c.safe) << c.regex;
}

TEST(SearchOptionsArgument, ObjectOrThreeBooleans) {
  json::Decoder decoder(json::Decoder::Positions::Omit);
  struct Case {
    const char* json;
    const char* error;  // nullptr: accepted as {true, false, true}
  };
  const std::vector<Case> cases = {
      {R"({"caseSensitive":true,"wholeWord":false,"regex":true})", nullptr},
      {R"({"regex":true,"extra":1,"wholeWord":false,"caseSensitive":true})", nullptr},
      {R"([true,false,true])", nullptr},
      {R"({"regex":true})", "missing field `caseSensitive`"},
      {R"({"caseSensitive":true,"regex":true})", "missing field `wholeWord`"},
      {R"({"caseSensitive":true,"caseSensitive":true,"wholeWord":false,"regex":true})",
       "duplicate field `caseSensitive`"},
      {R"({"caseSensitive":"true","wholeWord":false,"regex":true})",
       "invalid type: string \"true\", expected a boolean"},
      {R"([true,false])", "invalid length 2, expected struct SearchOptions with 3 elements"},
      {R"([true,false,true,false])", "invalid length 4, expected fewer elements in array"},
      {R"([1,false,true])", "invalid type: integer `1`, expected a boolean"},
      {R"("x")", "invalid type: string \"x\", expected struct SearchOptions"},
      {R"(null)", "invalid type: null, expected struct SearchOptions"},
  };
  for (const Case& c : cases) {
    auto value = json::parse(c.json);
    ASSERT_TRUE(value.ok());
    auto options = parse_search_options_arg(decoder, *value);
    if (!c.error) {
      ASSERT_TRUE(options.ok()) << c.json << ": " << options.error();
      EXPECT_TRUE(options->case_sensitive);
      EXPECT_FALSE(options->whole_word);
      EXPECT_TRUE(options->regex);
    } else {
      ASSERT_FALSE(options.ok()) << c.json;
      EXPECT_EQ(options.error(), c.error) << c.json;
    }
  }
}

TEST(SearchJson, TheAnswerAsTheCommandSendsIt) {
  Vault vault;
  auto answer = [&](std::string_view query) {
    auto text = search_folder_json(vault.root(), query, kPlain, vault.environment());
    EXPECT_TRUE(text.ok()) << (text.ok() ? "" : text.error());
    return text.ok() ? *text : std::string();
  };
  EXPECT_EQ(answer("foo"), "[]");
  vault.note("sub/n.md", "x\na foo\n");
  vault.note("q\"d.md", "say \"foo\"\tthere\\\r\n\xff foo\n");
  EXPECT_EQ(answer("foo"),
            R"([{"relativePath":"q\"d.md","hits":[{"lineNumber":1,"lineContent":"say \"foo\"\tthere\\","matchStart":5,)"
            R"("matchEnd":8},{"lineNumber":2,"lineContent":"� foo","matchStart":2,"matchEnd":5}]},)"
            R"({"relativePath":"sub/n.md","hits":[{"lineNumber":2,"lineContent":"a foo","matchStart":2,"matchEnd":5}]}])");
  // A broad answer grows into memory mapped ahead of it: the same text.
  Vault broad;
  const std::string long_line(300 * 1024, 'x');
  std::string expected = "[";
  for (int i = 0; i < 3; ++i) {
    const std::string name = "long" + std::to_string(i) + ".md";
    broad.note(name, long_line + " foo\n");
  }
  auto gathered = broad.search("foo");
  ASSERT_TRUE(gathered.ok());
  for (const SearchMatch& match : *gathered) {
    if (expected.size() > 1) expected += ',';
    expected += R"({"relativePath":")" + match.relative_path + R"(","hits":[{"lineNumber":1,"lineContent":")" +
                long_line + R"( foo","matchStart":307201,"matchEnd":307204}]})";
  }
  expected += "]";
  auto text = search_folder_json(broad.root(), "foo", kPlain, broad.environment());
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(text->size(), expected.size());
  EXPECT_TRUE(*text == expected);
}

// Without a listener the answer is written straight from each line; with one it is written
// from the records the listener sees. Both must be the same text, limits included.
TEST(SearchJson, WrittenFromTheLinesAsFromTheRecords) {
  Vault vault;
  const std::string ill_formed[] = {"\xff", "\xc3", "\xe2\x82", "\xed\xa0\x80", "\xc0\xaf", "\xf4\x90\x80\x80",
                                    "\x01\x1f\x7f", "\"\\\t", "caf\xc3\xa9"};
  std::string tricky;
  for (const std::string& part : ill_formed) tricky += "foo " + part + " foo" + part + "\r\n";
  vault.note("odd \xff name.md", tricky);
  vault.note("many.md", [] {
    std::string text;
    for (int i = 0; i < 150; ++i) text += "line foo " + std::to_string(i) + "\n";
    return text;
  }());
  for (int i = 0; i < 205; ++i) vault.note("f/" + std::to_string(1000 + i) + ".md", "no\nfoo\n");
  for (SearchOptions options : {kPlain, kRegex}) {
    auto direct = search_folder_json(vault.root(), "foo", options, vault.environment());
    size_t told = 0;
    auto from_records = search_folder_json(vault.root(), "foo", options, vault.environment(),
                                           [&](const SearchMatch&) { ++told; });
    ASSERT_TRUE(direct.ok());
    ASSERT_TRUE(from_records.ok());
    EXPECT_EQ(told, SEARCH_MAX_FILES);
    EXPECT_TRUE(*direct == *from_records);
    EXPECT_NE(direct->find("\"relativePath\":\"odd \xEF\xBF\xBD name.md\""), std::string::npos);
    EXPECT_NE(direct->find("\"lineNumber\":100,"), std::string::npos);
    EXPECT_EQ(direct->find("\"lineNumber\":101,"), std::string::npos);
  }
}

}  // namespace
}  // namespace quivet
