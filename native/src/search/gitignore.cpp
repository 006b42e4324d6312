/*
 * Reads ignore rules in git's syntax and decides whether a path is ignored, re-included or not
 * mentioned. Rules::parse splits the text into lines, and add_line turns each into a Rule whose
 * flags are worked out once, in file order. matched then walks the rules from the last to the
 * first, and match_name or match_path tries plain comparisons before falling back to wildmatch.
 * Its worker do_wild recurses at stars and uses the Wild results to cut hopeless retries short.
 * matched judges just the path it is given, not the folders above it.
 */
#include "search/gitignore.hpp"

#include <cstring>

namespace quivet::ignore {

namespace {

// NoMatch lets an enclosing star try a longer stretch. AbortAll says that no longer stretch can
// help, because the text ran out or the pattern is malformed. AbortToStarStar says that a star hit
// a slash it may not cross, so just a star that crosses slashes may go on.
enum class Wild { Match, NoMatch, AbortAll, AbortToStarStar };

// The pattern and text behave as NUL-terminated: reading past the end yields 0.
struct Cursor {
  const unsigned char* data;
  size_t size;
  unsigned char at(size_t i) const { return i < size ? data[i] : 0; }
};

bool is_glob_special(unsigned char c) { return c == '*' || c == '?' || c == '[' || c == '\\'; }

// Tests ASCII ranges without the locale. `known` separates a character outside the class from a
// class name that does not exist.
bool in_class(std::string_view name, unsigned char c, bool& known) {
  known = true;
  auto is = [&](const char* word) { return name == word; };
  bool upper = c >= 'A' && c <= 'Z';
  bool lower = c >= 'a' && c <= 'z';
  bool digit = c >= '0' && c <= '9';
  if (is("alnum")) return upper || lower || digit;
  if (is("alpha")) return upper || lower;
  if (is("blank")) return c == ' ' || c == '\t';
  if (is("cntrl")) return c < 0x20 || c == 0x7f;
  if (is("digit")) return digit;
  if (is("graph")) return c > 0x20 && c < 0x7f;
  if (is("lower")) return lower;
  if (is("print")) return c >= 0x20 && c < 0x7f;
  if (is("punct")) return c > 0x20 && c < 0x7f && !upper && !lower && !digit;
  if (is("space")) return c == ' ' || c == '\t' || c == '\n' || c == '\r';
  if (is("upper")) return upper;
  if (is("xdigit")) return digit || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  known = false;
  return false;
}

// Pattern position `p`, text position `t`; `start` is where this level's pattern
// began, which decides whether a "**" stands at the start of a component.
Wild do_wild(const Cursor& pat, size_t p, const Cursor& text, size_t t, bool pathname) {
  const size_t start = p;
  for (; pat.at(p) != 0; ++t, ++p) {
    unsigned char p_ch = pat.at(p);
    unsigned char t_ch = text.at(t);
    // The pattern still wants a character but the text has ended; a star is let through because it
    // may match nothing.
    if (t_ch == 0 && p_ch != '*') return Wild::AbortAll;
    switch (p_ch) {
      case '\\':
        // The character after the backslash is compared literally, so "\*" matches a star. After a
        // trailing backslash this reads 0, which cannot equal t_ch here.
        p_ch = pat.at(++p);
        if (t_ch != p_ch) return Wild::NoMatch;
        continue;
      default:
        if (t_ch != p_ch) return Wild::NoMatch;
        continue;
      case '?':
        if (pathname && t_ch == '/') return Wild::NoMatch;
        continue;
      case '*': {
        bool match_slash;
        if (pat.at(++p) == '*') {
          const bool at_component_start = p - 1 == start || pat.at(p - 2) == '/';
          while (pat.at(++p) == '*') {
          }
          const unsigned char next = pat.at(p);
          if (at_component_start && (next == 0 || next == '/' || (next == '\\' && pat.at(p + 1) == '/'))) {
            // "**/" may stand for no folder at all.
            if (next == '/' && do_wild(pat, p + 1, text, t, pathname) == Wild::Match) return Wild::Match;
            match_slash = true;
          } else {
            match_slash = !pathname;
          }
        } else {
          match_slash = !pathname;
        }
        if (pat.at(p) == 0) {
          if (!match_slash && t < text.size && std::memchr(text.data + t, '/', text.size - t)) return Wild::NoMatch;
          return Wild::Match;
        }
        if (!match_slash && pat.at(p) == '/') {
          const void* slash = t < text.size ? std::memchr(text.data + t, '/', text.size - t) : nullptr;
          if (!slash) return Wild::NoMatch;
          t = static_cast<size_t>(static_cast<const unsigned char*>(slash) - text.data);
          // The slash itself is matched by the loop's next round.
          break;
        }
        while (true) {
          if (t_ch == 0) break;
          // A literal after the star: skip ahead to its next occurrence.
          if (!is_glob_special(pat.at(p))) {
            const unsigned char literal = pat.at(p);
            // For "*b" on "aab", t goes straight to 2, so the recursion starts only where the
            // literal fits.
            while ((t_ch = text.at(t)) != 0 && (match_slash || t_ch != '/')) {
              if (t_ch == literal) break;
              ++t;
            }
            if (t_ch != literal) return Wild::NoMatch;
          }
          // Matches the rest of the pattern from here; on NoMatch the star takes one more
          // character and tries again. An AbortAll is passed up at once, which keeps several stars
          // from multiplying the retries.
          Wild matched = do_wild(pat, p, text, t, pathname);
          if (matched != Wild::NoMatch) {
            if (!match_slash || matched != Wild::AbortToStarStar) return matched;
          } else if (!match_slash && t_ch == '/') {
            return Wild::AbortToStarStar;
          }
          t_ch = text.at(++t);
        }
        return Wild::AbortAll;
      }
      case '[': {
        p_ch = pat.at(++p);
        const bool negated = p_ch == '!' || p_ch == '^';
        if (negated) p_ch = pat.at(++p);
        // The possible start of a range, with 0 for none: a '-' that comes first, or right after a
        // range or class, stands for itself, as does one just before the closing ']'.
        unsigned char prev_ch = 0;
        bool matched = false;
        // The closing ']' is tested after the first member has been read, so "[]a]" is a set of
        // ']' and 'a'.
        do {
          if (p_ch == 0) return Wild::AbortAll;
          if (p_ch == '\\') {
            p_ch = pat.at(++p);
            if (p_ch == 0) return Wild::AbortAll;
            if (t_ch == p_ch) matched = true;
          } else if (p_ch == '-' && prev_ch != 0 && pat.at(p + 1) != 0 && pat.at(p + 1) != ']') {
            p_ch = pat.at(++p);
            if (p_ch == '\\') {
              p_ch = pat.at(++p);
              if (p_ch == 0) return Wild::AbortAll;
            }
            // In "[a-f]", prev_ch is 'a' and p_ch is 'f', both ends included.
            if (t_ch <= p_ch && t_ch >= prev_ch) matched = true;
            p_ch = 0;  // a range cannot start another range
          } else if (p_ch == '[' && pat.at(p + 1) == ':') {
            const size_t name_start = p + 2;
            p = name_start;
            while ((p_ch = pat.at(p)) != 0 && p_ch != ']') ++p;
            if (p_ch == 0) return Wild::AbortAll;
            if (p < name_start + 1 || pat.at(p - 1) != ':') {
              // No ":]": an ordinary "[" inside the set.
              p = name_start - 2;
              p_ch = '[';
              if (t_ch == p_ch) matched = true;
              // Jumps to the loop's condition, which records '[' as prev_ch and moves on to the
              // ':' as an ordinary member.
              continue;
            }
            // In "[[:digit:]]", name_start is 3 and p stops at 9, giving a length of 5: "digit".
            std::string_view name(reinterpret_cast<const char*>(pat.data) + name_start, p - 1 - name_start);
            bool known = false;
            if (in_class(name, t_ch, known)) matched = true;
            if (!known) return Wild::AbortAll;
            p_ch = 0;
          } else if (t_ch == p_ch) {
            matched = true;
          }
        } while (prev_ch = p_ch, (p_ch = pat.at(++p)) != ']');
        // Fails a plain set without a hit and a negated set with one. With pathname, even "[!a]"
        // does not match a slash.
        if (matched == negated || (pathname && t_ch == '/')) return Wild::NoMatch;
        continue;
      }
    }
    // Reached through the "*/" shortcut: the loop's increments consume the slash.
  }
  // The whole text must be used up; with some left over, NoMatch lets an enclosing star take more.
  return text.at(t) != 0 ? Wild::NoMatch : Wild::Match;
}

// Counts the bytes before the first special character; a result equal to the size means a purely
// literal pattern. A backslash counts as special, so escaped patterns go through wildmatch.
size_t literal_length(std::string_view pattern) {
  size_t i = 0;
  while (i < pattern.size() && !is_glob_special(static_cast<unsigned char>(pattern[i]))) ++i;
  return i;
}

}  // namespace

bool wildmatch(std::string_view pattern, std::string_view text, bool pathname) {
  Cursor pat{reinterpret_cast<const unsigned char*>(pattern.data()), pattern.size()};
  Cursor txt{reinterpret_cast<const unsigned char*>(text.data()), text.size()};
  return do_wild(pat, 0, txt, 0, pathname) == Wild::Match;
}

Rules Rules::parse(std::string_view text) {
  Rules rules;
  // A UTF-8 byte order mark would otherwise become part of the first pattern.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (line.empty() || line[0] == '#') continue;
    // For CRLF files; a line holding just "\r" becomes empty and add_line drops it.
    if (line.back() == '\r') line.remove_suffix(1);
    rules.add_line(std::string(line));
  }
  return rules;
}

void Rules::add_line(std::string line) {
  // A NUL ends the line for git.
  if (auto nul = line.find('\0'); nul != std::string::npos) line.resize(nul);
  // Trailing spaces go unless the last one is escaped.
  size_t last_space = std::string::npos;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == ' ') {
      if (last_space == std::string::npos) last_space = i;
    } else if (line[i] == '\\') {
      ++i;
      if (i >= line.size()) {
        last_space = std::string::npos;
        break;
      }
      last_space = std::string::npos;
    } else {
      last_space = std::string::npos;
    }
  }
  if (last_space != std::string::npos) line.resize(last_space);

  Rule rule;
  std::string_view pattern = line;
  if (!pattern.empty() && pattern[0] == '!') {
    rule.negated = true;
    pattern.remove_prefix(1);
  }
  if (!pattern.empty() && pattern.back() == '/') {
    rule.directory_only = true;
    pattern.remove_suffix(1);
  }
  // Lines such as "!" or "/" have nothing left to match and add no rule.
  if (pattern.empty()) return;
  // Tested after the trailing slash is gone, so "build/" applies at any depth, while "/build" and
  // "a/b" are compared with the whole path.
  rule.name_only = pattern.find('/') == std::string_view::npos;
  rule.literal_prefix = literal_length(pattern);
  // True for a star followed by literals, such as "*.log", where comparing the suffix is enough. A
  // lone "*" qualifies too, with an empty tail that fits any name.
  rule.ends_with = pattern[0] == '*' && literal_length(pattern.substr(1)) == pattern.size() - 1;
  rule.pattern = std::string(pattern);
  rules_.push_back(std::move(rule));
}

bool Rules::match_name(const Rule& rule, std::string_view name) {
  std::string_view pattern = rule.pattern;
  if (rule.literal_prefix == pattern.size()) return pattern == name;
  if (rule.ends_with) {
    std::string_view tail = pattern.substr(1);
    return tail.size() <= name.size() && name.substr(name.size() - tail.size()) == tail;
  }
  // A name holds no slash, so pathname matching would make no difference.
  return wildmatch(pattern, name, false);
}

bool Rules::match_path(const Rule& rule, std::string_view path) {
  std::string_view pattern = rule.pattern;
  size_t prefix = rule.literal_prefix;
  if (pattern[0] == '/') {
    pattern.remove_prefix(1);
    --prefix;
  }
  if (prefix > 0) {
    if (prefix > path.size() || pattern.substr(0, prefix) != path.substr(0, prefix)) return false;
    pattern.remove_prefix(prefix);
    path.remove_prefix(prefix);
    if (pattern.empty() && path.empty()) return true;
  }
  return wildmatch(pattern, path, true);
}

Match Rules::matched(std::string_view path, bool is_dir) const {
  std::string_view name = path;
  if (auto slash = path.rfind('/'); slash != std::string_view::npos) name = path.substr(slash + 1);
  // The last matching rule wins, so the walk runs backwards and stops at the first hit: with
  // "*.log" followed by "!keep.log", "keep.log" gives Whitelist.
  for (auto it = rules_.rbegin(); it != rules_.rend(); ++it) {
    const Rule& rule = *it;
    if (rule.directory_only && !is_dir) continue;
    const bool hit = rule.name_only ? match_name(rule, name) : match_path(rule, path);
    if (hit) return rule.negated ? Match::Whitelist : Match::Ignore;
  }
  return Match::None;
}

}  // namespace quivet::ignore
