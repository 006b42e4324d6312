// Ignore files in git's syntax (.gitignore, .ignore, .git/info/exclude, the global
// excludes file): parsing one file into rules and matching a path against them.
//
// Rules, as git applies them (each has its own table of cases in the tests):
//  1. Lines end at LF; a CR just before the LF is dropped; a UTF-8 byte-order mark at
//     the start of the file is skipped.
//  2. A blank line matches nothing; a line starting with "#" is a comment ("\#" is a
//     pattern starting with "#").
//  3. Trailing spaces are dropped unless escaped with a backslash ("a\ " keeps one).
//  4. A leading "!" negates the rule: a path it matches is re-included ("\!" is a
//     pattern starting with "!").
//  5. A trailing "/" makes the rule match folders only; the "/" is then removed.
//  6. A rule without any other "/" matches the entry's name at any depth below the
//     ignore file's folder; a rule with a "/" at its start or in its middle matches
//     the path relative to that folder (a leading "/" only anchors).
//  7. "*" matches any run of characters except "/", "?" any one character except "/",
//     "[...]" a set ("!" or "^" negates, "a-z" ranges, "[:alpha:]" classes, never "/"),
//     and a backslash makes the next character literal; a trailing lone backslash
//     makes the rule match nothing.
//  8. "**" as a whole component: "**/x" matches x at any depth, "x/**" everything
//     inside x, "a/**/b" zero or more folders between; any other "**" is a "*". A
//     literal prefix before a wildcard is compared first, so "x**/y" behaves like
//     "x" followed by a leading "**/".
//  9. Within one file the last rule that matches decides; a file with no matching
//     rule has no say.
// 10. Names are compared byte for byte, case-sensitively.
//
// Which files apply to a path, and their precedence, is the walker's business.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quivet::ignore {

enum class Match { None, Ignore, Whitelist };

// git's wildmatch; `pathname` keeps "*", "?" and sets from matching "/".
bool wildmatch(std::string_view pattern, std::string_view text, bool pathname);

class Rules {
 public:
  Rules() = default;
  // The text of one ignore file.
  static Rules parse(std::string_view text);

  // `path` is relative to the ignore file's folder, components joined with "/".
  Match matched(std::string_view path, bool is_dir) const;
  bool empty() const { return rules_.empty(); }

 private:
  struct Rule {
    std::string pattern;        // without "!" and the trailing "/"
    size_t literal_prefix = 0;  // bytes before the first wildcard character
    bool negated = false;
    bool directory_only = false;
    bool name_only = false;  // no "/": matched against the last component
    bool ends_with = false;  // "*literal"
  };
  void add_line(std::string line);
  static bool match_name(const Rule& rule, std::string_view name);
  static bool match_path(const Rule& rule, std::string_view path);

  std::vector<Rule> rules_;
};

}  // namespace quivet::ignore
