// Generated trees with generated ignore files, checked against real git: every file
// the walk yields must be one git does not ignore, and the other way round.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <vector>

#include "support/command_runner.hpp"
#include "search/walker.hpp"
#include "vault/vault_paths.hpp"

namespace quivet {
namespace {

using testing::TempDir;

// A file that cannot be opened gives an empty string, not an error. Binary mode leaves the NUL
// separators of git's output as they are.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// Every random choice of a tree comes from the one engine rng_, so a seed names a whole tree with
// its rules. Adding, removing or moving a draw changes everything generated after it, for every
// seed.
class TreeGenerator {
 public:
  explicit TreeGenerator(uint32_t seed) : rng_(seed) {}

  // The list must not be empty: size() - 1 would wrap round to the largest size_t. The result
  // refers into the list and lives only as long as that element stays in place.
  template <class T>
  const T& pick(const std::vector<T>& items) {
    return items[std::uniform_int_distribution<size_t>(0, items.size() - 1)(rng_)];
  }
  // Draws 0 to 99, so chance(25) holds for 0 to 24.
  bool chance(int percent) { return std::uniform_int_distribution<int>(0, 99)(rng_) < percent; }
  int between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng_); }

  // A name or glob for one component.
  std::string component() {
    // Many of these match names from kDirs and kFiles in run_tree, so that rules often hit
    // something. "!b.md" and "#c.md" begin with characters that mean something else at the start
    // of a rule; pattern() escapes them there.
    static const std::vector<std::string> kParts = {
        "x.md", "y.md", "a", "b", "sub", "*.md", "a*", "?.md", "[ab]*", "[!a]*.md", "*", "x*", "s?b",
        "[[:alpha:]].md", "b.md", "a.md", "*b", "**", "[a-c]", "\\x.md", "x y.md", "!b.md", "#c.md"};
    return pick(kParts);
  }

  // Builds one line of an ignore file: a shape with slashes and stars first, then the prefixes and
  // trailing spaces that change how the line is read.
  std::string pattern() {
    std::string body;
    switch (between(0, 9)) {
      case 0: body = component(); break;
      case 1: body = "/" + component(); break;
      case 2: body = component() + "/"; break;
      case 3: body = component() + "/" + component(); break;
      case 4: body = "**/" + component(); break;
      case 5: body = component() + "/**"; break;
      case 6: body = component() + "/**/" + component(); break;
      case 7: body = "*/" + component(); break;
      case 8: body = component() + "**/" + component(); break;
      default: body = "/" + component() + "/" + component() + "/"; break;
    }
    // The escape comes before the negation below, so a "!" from a name stays literal while an
    // added one negates: "!b.md" becomes "\!b.md" and perhaps "!\!b.md", which re-includes the
    // file called "!b.md".
    if (body[0] == '!' || body[0] == '#') body = "\\" + body;
    if (chance(25)) body = "!" + body;
    // Unescaped trailing spaces are not part of a rule, so this must not change what the line
    // matches.
    if (chance(10)) body += "  ";
    // Comes last so that the whole line turns into a comment, even one that already starts with
    // "!".
    if (chance(5)) body = "# " + body;
    return body;
  }

  std::string rules_text() {
    std::string text;
    int lines = between(1, 4);
    // Line endings are drawn line by line, so one file can mix both kinds.
    for (int i = 0; i < lines; ++i) text += pattern() + (chance(10) ? "\r\n" : "\n");
    return text;
  }

 private:
  std::mt19937 rng_;
};

// The sets hold paths relative to the tree's root. The description keeps the text of every rule
// file written, which is what a failure needs to be understood.
struct Outcome {
  std::set<std::string> walked;
  std::set<std::string> expected;
  std::string description;
  size_t total = 0;
};

Outcome run_tree(uint32_t seed) {
  TreeGenerator gen(seed);
  TempDir temp;
  const std::filesystem::path root = temp.path() / "repo";
  const std::filesystem::path home = temp.path() / "home";
  const std::filesystem::path xdg = temp.path() / "xdg";
  std::filesystem::create_directories(root);
  std::filesystem::create_directories(home);
  std::filesystem::create_directories(xdg / "git");

  static const std::vector<std::string> kDirs = {"a", "b", "sub", "a.md", "x y", "sab"};
  static const std::vector<std::string> kFiles = {"x.md", "y.md", "a.md", "b.md", "ab.md", "x y.md",
                                                  "c.md", "#c.md", "!b.md", "sub.md", "xa.md"};
  // The empty string is the root itself, and every other entry ends with a slash, so a name can be
  // appended to any entry to give a relative path.
  std::vector<std::string> dirs = {""};
  std::vector<std::string> files;
  for (int i = 0; i < 8; ++i) {
    // This refers into dirs, and the push_back below may move the elements, so parent must not be
    // read after it.
    const std::string& parent = gen.pick(dirs);
    // A parent with three slashes is already three levels deep. Skipping it still uses up the
    // round, so a tree can have fewer than eight folders.
    if (std::count(parent.begin(), parent.end(), '/') >= 3) continue;
    std::string dir = parent + gen.pick(kDirs) + "/";
    if (std::find(dirs.begin(), dirs.end(), dir) == dirs.end()) dirs.push_back(dir);
  }
  for (const std::string& dir : dirs) std::filesystem::create_directories(root / dir);
  for (const std::string& dir : dirs) {
    int count = gen.between(1, 4);
    for (int i = 0; i < count; ++i) {
      std::string file = dir + gen.pick(kFiles);
      // Skips a file drawn twice and also a name taken by a folder, since "a.md" is in both lists.
      // That works because all folders are made before the first file.
      if (std::filesystem::exists(root / file)) continue;
      files.push_back(file);
      std::ofstream(root / file) << "note\n";
    }
  }

  std::string description;
  // Git gets the same home and configuration folders as the walk below and no system settings, so
  // only generated rules can decide.
  const std::string env = "env -u GIT_CONFIG_GLOBAL -u GIT_DIR -u GIT_WORK_TREE HOME='" + home.string() +
                          "' XDG_CONFIG_HOME='" + xdg.string() + "' GIT_CONFIG_NOSYSTEM=1 ";
  // Must run before the exclude file is written, which then replaces whatever the new repository
  // put there.
  EXPECT_EQ(std::system((env + "git -C '" + root.string() + "' init -q").c_str()), 0);

  for (const std::string& dir : dirs) {
    if (!gen.chance(60)) continue;
    std::string text = gen.rules_text();
    std::ofstream(root / dir / ".gitignore", std::ios::binary) << text;
    description += dir + ".gitignore:\n" + text;
  }
  if (gen.chance(40)) {
    std::string text = gen.rules_text();
    std::filesystem::create_directories(root / ".git/info");
    std::ofstream(root / ".git/info/exclude", std::ios::binary) << text;
    description += ".git/info/exclude:\n" + text;
  }
  if (gen.chance(40)) {
    std::string text = gen.rules_text();
    // Git reads the file in the configuration folder only while core.excludesFile is unset, so
    // each tree uses one of the two places, never both.
    if (gen.chance(50)) {
      std::ofstream(xdg / "git/ignore", std::ios::binary) << text;
      description += "global (xdg):\n" + text;
    } else {
      std::ofstream(home / "my-excludes", std::ios::binary) << text;
      std::ofstream(home / ".gitconfig") << "[user]\n\tname = t\n[core]\n\texcludesFile = ~/my-excludes\n";
      description += "global (core.excludesFile):\n" + text;
    }
  }

  {
    // The inner block closes the stream, so the list is fully on disk before git reads it.
    std::ofstream list(temp.path() / "paths", std::ios::binary);
    for (const std::string& file : files) list << file << '\0';
  }
  // The exit status is not looked at, because check-ignore also returns 1 when it simply finds no
  // ignored path. With -z, names come back unquoted, as needed for those with spaces.
  std::system((env + "git -C '" + root.string() + "' check-ignore --no-index -z --stdin < '" +
               (temp.path() / "paths").string() + "' > '" + (temp.path() / "ignored").string() + "'")
                  .c_str());
  std::set<std::string> ignored;
  std::string out = read_text(temp.path() / "ignored");
  // Splits at NULs: "a.md\0b/x.md\0" gives bytes 0 to 4, then 5 to 11, and ends with start at 12,
  // the size.
  for (size_t start = 0; start < out.size();) {
    size_t end = out.find('\0', start);
    if (end == std::string::npos) end = out.size();
    ignored.insert(out.substr(start, end - start));
    start = end + 1;
  }

  Outcome outcome;
  for (const std::string& file : files)
    if (!ignored.count(file)) outcome.expected.insert(file);
  SearchEnvironment environment{home.string(), xdg.string()};
  // All generated files end in .md, so the extension filter drops none of them and any difference
  // comes from the ignore rules.
  auto status = walk_files(root.string(), environment, has_markdown_extension,
                           [&](int, const char*, std::string_view path) -> Result<Visit> {
                             outcome.walked.insert(std::string(path));
                             return Visit::Continue;
                           });
  EXPECT_TRUE(status.ok());
  outcome.description = description;
  outcome.total = files.size();
  return outcome;
}

TEST(GitOracle, WalkAgreesWithGitCheckIgnoreOnGeneratedTrees) {
  size_t checked = 0, ignored_total = 0;
  for (uint32_t seed = 1; seed <= 80; ++seed) {
    Outcome outcome = run_tree(seed);
    checked += outcome.total;
    ignored_total += outcome.total - outcome.expected.size();
    // A tree that disagrees is reported and the loop goes on, so one run shows every failing seed.
    if (outcome.walked == outcome.expected) continue;
    std::string only_walked, only_git;
    for (const auto& p : outcome.walked)
      if (!outcome.expected.count(p)) only_walked += "  " + p + "\n";
    for (const auto& p : outcome.expected)
      if (!outcome.walked.count(p)) only_git += "  " + p + "\n";
    ADD_FAILURE() << "seed " << seed << "\n" << outcome.description << "walked but ignored by git:\n"
                  << only_walked << "kept by git but not walked:\n" << only_git;
  }
  // Guards against a generator that makes next to no files, with which the comparison would pass
  // while testing nothing.
  EXPECT_GT(checked, 300u);
  fprintf(stderr, "checked %zu ignored %zu\n", checked, ignored_total);
}

}  // namespace
}  // namespace quivet
