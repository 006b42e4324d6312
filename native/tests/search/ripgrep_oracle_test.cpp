// Generated notes searched by the vault search and by ripgrep: where their rules
// coincide (no limits reached, simple patterns, letters that are word characters for
// both) they must report the same files, line numbers and first-match offsets.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/command_runner.hpp"
#include "search/search.hpp"

namespace quivet {
namespace {

using testing::TempDir;
using Lines = std::map<std::string, std::vector<std::vector<uint64_t>>>;

// Inside single quotes the shell changes nothing, so backslashes and dollar signs of a regex
// arrive intact. A quote has to close the string, add an escaped quote and reopen it: x'y becomes
// 'x'\''y'.
std::string shell_quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += "'\\''";
    else out.push_back(c);
  }
  return out + "'";
}

// Returns, for each path relative to root, one {line number, start, end} per matching line, in the
// order printed. If rg cannot be run the map is empty, so the first query with hits fails the
// comparison.
Lines ripgrep(const std::string& root, const std::string& query, const SearchOptions& options) {
  // The user's own ripgrep settings are shut out, and .gitignore files count although the vault is
  // no repository.
  std::string command = "rg -j1 --no-config --no-require-git --json --type-add 'note:*.{md,markdown}' -t note ";
  command += options.case_sensitive ? "-s " : "-i ";
  if (options.whole_word) command += "-w ";
  if (!options.regex) command += "-F ";
  // With -e, a query that starts with a dash is still taken as the pattern.
  command += "-e " + shell_quote(query) + " " + shell_quote(root);
  Lines lines;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return lines;
  // The output is gathered in full before parsing, since a 4096-byte read can end in the middle of
  // a JSON line.
  std::string out;
  char buffer[4096];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
  pclose(pipe);
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    // The last argument makes a parse error give a discarded value instead of throwing.
    auto message = nlohmann::json::parse(out.substr(start, end - start), nullptr, false);
    // Moves on before the check below, whose continue would otherwise read the same line for ever.
    start = end + 1;
    if (message.is_discarded() || message["type"] != "match") continue;
    const auto& data = message["data"];
    const auto& first = data["submatches"][0];
    // Cuts the root and the slash after it: with root /tmp/v, /tmp/v/a/n.md becomes a/n.md, the
    // form the vault search reports. Only the first submatch counts, as a hit holds one span.
    lines[data["path"]["text"].get<std::string>().substr(root.size() + 1)].push_back(
        {data["line_number"].get<uint64_t>(), first["start"].get<uint64_t>(), first["end"].get<uint64_t>()});
  }
  return lines;
}

// The fixed seed makes every run with the same standard library search the same notes.
TEST(RipgrepOracle, SameFilesLinesAndOffsetsOnGeneratedNotes) {
  std::mt19937 rng(11);
  auto pick = [&](const std::vector<std::string>& items) {
    return items[std::uniform_int_distribution<size_t>(0, items.size() - 1)(rng)];
  };
  const std::vector<std::string> words = {"note",  "notes", "Note",  "café", "CAFÉ",  "cafe", "été",   "idea",
                                          "ideas", "x_y",   "a.b",   "axb",  "(x)",   "12",   "2024",  "Über",
                                          "über",  "naïve", "noted", "the",  "The",   "ñandú", "straße", "k"};
  const std::vector<std::string> separators = {" ", " ", ", ", ". ", "-", "!", " (", ") ", "\t"};

  TempDir temp;
  const std::string root = (temp.path() / "vault").string();
  // Neither rule has a slash at its start or middle, so both also hold in the folders a/ and a/b/
  // where some of the notes go.
  temp.write("vault/.gitignore", "ignored/\n");
  temp.write("vault/.ignore", "skip-*.md\n");
  for (int n = 0; n < 40; ++n) {
    std::string text = n % 7 == 0 ? "\xEF\xBB\xBF" : "";
    // At most 25 lines a note and 40 notes keep every query below the limits on hits and files;
    // past those the vault search would stop early and differ from ripgrep.
    for (int line = std::uniform_int_distribution<int>(1, 25)(rng); line > 0; --line) {
      for (int w = std::uniform_int_distribution<int>(0, 8)(rng); w > 0; --w) text += pick(words) + pick(separators);
      text += n % 5 == 0 ? "\r\n" : "\n";
    }
    std::string folder = n % 3 == 0 ? "a/b/" : n % 3 == 1 ? "a/" : "";
    // The first test that holds wins. Note 0 fits all three and becomes a/b/skip-n0.md; note 13
    // becomes a/ignored/n13.md and note 17 .hidden/n17.md. Both searches must leave such notes
    // out.
    std::string name = n % 11 == 0 ? "skip-" : n % 13 == 0 ? "ignored/" : n % 17 == 0 ? ".hidden/" : "";
    temp.write("vault/" + folder + name + "n" + std::to_string(n) + ".md", text);
  }

  struct Query {
    std::string text;
    SearchOptions options;
  };
  std::vector<Query> queries;
  for (const std::string& word : words) {
    // The three flags are case_sensitive, whole_word and regex, in that order.
    queries.push_back({word, {false, false, false}});
    queries.push_back({word, {true, false, false}});
    // ripgrep's -w asks for non-word neighbours rather than boundaries, which differs
    // for queries that start or end with a non-word character.
    if (word != "(x)") queries.push_back({word, {false, true, false}});
  }
  for (const char* regex : {"caf[eé]", "(?:note|idea)s?", "^[A-Z]", "\\d{3,}", "a.b", "x\\)$", "é\\b", "s\\s+t"}) {
    queries.push_back({regex, {false, false, true}});
    queries.push_back({regex, {true, false, true}});
  }

  for (const Query& query : queries) {
    // Home and configuration folders that do not exist keep global ignore rules out of the vault
    // search.
    auto ours = search_folder(root, query.text, query.options, SearchEnvironment{"/nonexistent", "/nonexistent"});
    ASSERT_TRUE(ours.ok()) << ours.error();
    Lines got;
    for (const SearchMatch& match : *ours)
      for (const SearchHit& hit : match.hits)
        got[match.relative_path].push_back({hit.line_number, hit.match_start, hit.match_end});
    // The map sorts the paths, so the order in which files are visited does not matter, but the
    // order of hits within a file does.
    EXPECT_EQ(got, ripgrep(root, query.text, query.options))
        << "query \"" << query.text << "\" case " << query.options.case_sensitive << " word "
        << query.options.whole_word << " regex " << query.options.regex;
  }
}

// Nested repeats that take a backtracking matcher exponential or polynomial time on
// these texts: the search must answer them, with ripgrep's hits.
TEST(RipgrepOracle, CatastrophicPatternsGetRipgrepsHits) {
  TempDir temp;
  const std::string root = (temp.path() / "vault").string();
  // The final "b" makes patterns like (a+)+$ fail after the long run of letters, from every start
  // in it.
  for (int n : {2000, 4000, 20000}) temp.write("vault/a" + std::to_string(n) + ".md", std::string(n, 'a') + "b\n");
  std::string lines;
  for (int i = 0; i < 20; ++i) lines += std::string(5000, 'a') + "\n";
  temp.write("vault/lines.md", lines);
  std::string words;
  for (int i = 0; i < 400; ++i) words += "word été_2 ";
  // The first line ends in "!" for the last pattern, the second has no such end, and the short
  // third line gives the pattern ending in a full stop something to find.
  temp.write("vault/words.md", words + "!\n" + words + "\nshort line.\n");

  const char* patterns[] = {"^(a+)+$", "(a+)+$", "(a|aa)*$", R"((\w+\s?)*$)", "(.*a){20}", R"(([a-z]+ ?)+\.)",
                            R"((\w+\s?)*!)"};
  for (const char* pattern : patterns) {
    for (bool case_sensitive : {false, true}) {
      const SearchOptions options{case_sensitive, false, true};
      auto ours = search_folder(root, pattern, options, SearchEnvironment{"/nonexistent", "/nonexistent"});
      ASSERT_TRUE(ours.ok()) << pattern << ": " << ours.error();
      Lines got;
      for (const SearchMatch& match : *ours)
        for (const SearchHit& hit : match.hits)
          got[match.relative_path].push_back({hit.line_number, hit.match_start, hit.match_end});
      EXPECT_EQ(got, ripgrep(root, pattern, options)) << pattern << " case " << case_sensitive;
    }
  }
}

}  // namespace
}  // namespace quivet
