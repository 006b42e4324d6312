#include "search/line_matcher.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#include <re2/re2.h>

#include <algorithm>
#include <cstring>
#include <ctime>

#include <fmt/format.h>
#include <glib.h>

#include "quivet/text.hpp"

namespace quivet {

namespace {

constexpr size_t kMaxCompiledBytes = 100u * 1024 * 1024;
constexpr uint32_t kNestingLimit = 250;
// RE2's memory for the compiled program and its lazy automata; past it RE2 goes on with
// its slower (still linear) simulation.
constexpr int64_t kRe2Memory = 256ll * 1024 * 1024;

// RE2's time grows with the text times its program when its automaton runs out of memory
// (patterns whose automaton has too many states, such as "[ab]*a[ab]{999}c"), some 5 ns
// for each byte and instruction here. One call is given at most this much of that work,
// so that the budget, checked between calls, is overrun by a fraction of a second at most.
constexpr uint64_t kRe2WorkPerCall = 60'000'000;

// The most text one RE2 call searches for a program of `instructions`.
size_t re2_window_for(int instructions) {
  return std::max<size_t>(4096, kRe2WorkPerCall / static_cast<uint64_t>(std::max(instructions, 1)));
}

bool is_backtracking_limit(int rc) {
  return rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT || rc == PCRE2_ERROR_HEAPLIMIT ||
         rc == PCRE2_ERROR_JIT_STACKLIMIT;
}

std::string pcre2_message(int code) {
  PCRE2_UCHAR buffer[256];
  int length = pcre2_get_error_message(code, buffer, sizeof buffer);
  if (length < 0) return fmt::format("error {}", code);
  return std::string(reinterpret_cast<const char*>(buffer), static_cast<size_t>(length));
}

int64_t coarse_now_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// A counted repeat this long lets one step of the backtracking matcher make that many
// compares, which the match limit does not count: in "[ab]*a[ab]{999}c" each character the
// star gives back costs a thousand, and one attempt over a 2 MB line ran for seconds past
// the budget before the next attempt's callout.
constexpr unsigned kLongRepeat = 100;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The length of the counted quantifier at p[i] ("{3}", "{2,}", "{1,5}", "{,5}"), or 0.
size_t counted_quantifier(std::string_view p, size_t i, unsigned* largest) {
  if (i >= p.size() || p[i] != '{') return 0;
  size_t j = i + 1;
  unsigned count = 0;
  bool digits = false, comma = false;
  for (; j < p.size() && p[j] != '}'; ++j) {
    if (is_digit(p[j])) {
      digits = true;
      count = std::min(count * 10 + unsigned(p[j] - '0'), 1u << 20);
      *largest = std::max(*largest, count);
    } else if (p[j] == ',' && !comma) {
      comma = true;
      count = 0;
    } else {
      return 0;
    }
  }
  return j < p.size() && digits ? j + 1 - i : 0;
}

bool has_long_repeat(std::string_view p) {
  unsigned largest = 0;
  for (size_t i = p.find('{'); i != std::string_view::npos; i = p.find('{', i + 1)) counted_quantifier(p, i, &largest);
  return largest >= kLongRepeat;
}

// The pattern with a callout where the backtracking matcher can spend long without
// checking its limits: where each match attempt starts (the match limit bounds one attempt,
// not the bump-along over a long subject), before each back reference (whose compare the
// limit does not count, and which may read the whole line at every step), and, in a pattern
// with a long counted repeat, after every quantifier, so that the work between two looks at
// the clock stays within the pattern's own size. The callout looks at the clock, so the
// time budget holds inside one call too. Leading option verbs, which must open the pattern,
// stay in front.
std::string with_budget_callouts(std::string_view p) {
  const bool after_quantifiers = has_long_repeat(p);
  std::string out;
  out.reserve(p.size() + 16);
  size_t i = 0;
  while (p.substr(i, 2) == "(*") {
    size_t close = p.find(')', i);
    if (close == std::string_view::npos) break;
    out += p.substr(i, close + 1 - i);
    i = close + 1;
  }
  out += "(?C)";
  const size_t n = p.size();
  bool in_class = false;
  size_t class_body = 0;
  while (i < n) {
    const char c = p[i];
    if (c == '\\' && i + 1 < n) {
      const char d = p[i + 1];
      if (d == 'Q') {
        size_t end = p.find("\\E", i + 2);
        size_t stop = end == std::string_view::npos ? n : end + 2;
        out += p.substr(i, stop - i);
        i = stop;
        continue;
      }
      // \1..\9 (outside a class; octal inside), \g, \k: back references.
      bool reference = !in_class && ((is_digit(d) && d != '0') || d == 'g' || d == 'k');
      if (reference) out += "(?C)";
      size_t stop = i + 2;
      // The braces of \x{..}, \p{..}, \g{..} and the like belong to the escape.
      if (stop < n && p[stop] == '{' && std::string_view("xopPNgk").find(d) != std::string_view::npos) {
        size_t close = p.find('}', stop);
        if (close != std::string_view::npos) stop = close + 1;
      }
      out += p.substr(i, stop - i);
      i = stop;
      continue;
    }
    if (in_class) {
      if (c == '[' && i + 1 < n && p[i + 1] == ':') {
        size_t end = p.find(":]", i + 2);
        size_t stop = end == std::string_view::npos ? i + 1 : end + 2;
        out += p.substr(i, stop - i);
        i = stop;
        continue;
      }
      if (c == ']' && i > class_body) in_class = false;
      out += c;
      ++i;
      continue;
    }
    if (c == '[') {
      in_class = true;
      out += c;
      ++i;
      if (i < n && p[i] == '^') out += p[i++];
      class_body = i;
      if (i < n && p[i] == ']') out += p[i++];
      continue;
    }
    if (p.substr(i, 4) == "(?P=") out += "(?C)";
    if (after_quantifiers && i > 0 && p[i - 1] != '(') {
      unsigned largest = 0;
      size_t length = (c == '*' || c == '+' || c == '?') ? 1 : counted_quantifier(p, i, &largest);
      if (length > 0) {
        // A lazy or possessive quantifier's mark is part of it.
        if (i + length < n && (p[i + length] == '?' || p[i + length] == '+')) ++length;
        out += p.substr(i, length);
        out += "(?C)";
        i += length;
        continue;
      }
    }
    out += c;
    ++i;
  }
  return out;
}

struct Compiled {
  pcre2_code* code = nullptr;
  std::string error;
};

// Compiled without JIT: the pattern is checked here, and JIT-compiled only once the
// backtracking matcher is first needed.
// `guarded` adds the budget's callouts, once the pattern is known to compile as given
// (its error offsets are the user's).
Compiled compile_pattern(const std::string& pattern, bool case_sensitive, bool guarded = false) {
  if (guarded) {
    Compiled out = compile_pattern(with_budget_callouts(pattern), case_sensitive);
    if (out.code) return out;
    // Not expected; the pattern then runs without them, under the match limits alone.
    return compile_pattern(pattern, case_sensitive);
  }
  pcre2_compile_context* context = pcre2_compile_context_create(nullptr);
  pcre2_set_newline(context, PCRE2_NEWLINE_LF);
  pcre2_set_parens_nest_limit(context, kNestingLimit);
  uint32_t flags = PCRE2_UTF | PCRE2_UCP | PCRE2_MULTILINE | PCRE2_NEVER_BACKSLASH_C | PCRE2_MATCH_INVALID_UTF;
  if (!case_sensitive) flags |= PCRE2_CASELESS;
  int error_code = 0;
  PCRE2_SIZE error_offset = 0;
  Compiled out;
  out.code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), flags, &error_code,
                           &error_offset, context);
  pcre2_compile_context_free(context);
  if (!out.code) {
    out.error = fmt::format("{} at offset {}", pcre2_message(error_code), error_offset);
    return out;
  }
  size_t size = 0;
  pcre2_pattern_info(out.code, PCRE2_INFO_SIZE, &size);
  if (size > kMaxCompiledBytes) {
    pcre2_code_free(out.code);
    out.code = nullptr;
    out.error = fmt::format("compiled pattern exceeds the size limit of {} bytes", kMaxCompiledBytes);
  }
  return out;
}

bool is_ascii_punctuation(unsigned char c) {
  return c > 0x20 && c < 0x7f && !(c >= '0' && c <= '9') && !(c >= 'a' && c <= 'z') && !(c >= 'A' && c <= 'Z');
}

bool is_ascii(std::string_view text) {
  const char* p = text.data();
  const char* end = p + text.size();
  for (; end - p >= 8; p += 8) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    if (word & 0x8080808080808080ull) return false;
  }
  for (; p < end; ++p)
    if (static_cast<unsigned char>(*p) & 0x80) return false;
  return true;
}

// Word characters of the whole-word rule: letters, decimal digits, connector punctuation.
bool is_word_char(gunichar c) {
  if (c < 0x80) return g_ascii_isalnum(static_cast<char>(c)) || c == '_';
  switch (g_unichar_type(c)) {
    case G_UNICODE_LOWERCASE_LETTER:
    case G_UNICODE_MODIFIER_LETTER:
    case G_UNICODE_OTHER_LETTER:
    case G_UNICODE_TITLECASE_LETTER:
    case G_UNICODE_UPPERCASE_LETTER:
    case G_UNICODE_DECIMAL_NUMBER:
    case G_UNICODE_CONNECT_PUNCTUATION:
      return true;
    default:
      return false;
  }
}

// The character starting at `at`, or none (end of text, or bytes that are not UTF-8).
gunichar char_at(std::string_view text, size_t at) {
  if (at >= text.size()) return 0;
  unsigned char c = static_cast<unsigned char>(text[at]);
  if (c < 0x80) return c;
  gunichar u = g_utf8_get_char_validated(text.data() + at, static_cast<gssize>(text.size() - at));
  return u == static_cast<gunichar>(-1) || u == static_cast<gunichar>(-2) ? 0 : u;
}

// The character ending just before `at`, or none.
gunichar char_before(std::string_view text, size_t at) {
  if (at == 0) return 0;
  unsigned char c = static_cast<unsigned char>(text[at - 1]);
  if (c < 0x80) return c;
  size_t start = at - 1;
  while (start > 0 && at - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  gunichar u = g_utf8_get_char_validated(text.data() + start, static_cast<gssize>(at - start));
  if (u == static_cast<gunichar>(-1) || u == static_cast<gunichar>(-2)) return 0;
  return start + g_unichar_to_utf8(u, nullptr) == at ? u : 0;
}

// Where word status changes between the two neighbouring characters (\b).
bool is_word_boundary(std::string_view text, size_t at) {
  const gunichar before = char_before(text, at), after = char_at(text, at);
  return (before && is_word_char(before)) != (after && is_word_char(after));
}

// The position after the character at `at` (one byte when it is not UTF-8).
size_t next_char(std::string_view text, size_t at) {
  unsigned char c = static_cast<unsigned char>(text[at]);
  if (c < 0x80) return at + 1;
  gunichar u = char_at(text, at);
  return u ? at + g_unichar_to_utf8(u, nullptr) : at + 1;
}

bool is_hex(char c) { return g_ascii_isxdigit(c); }

// A class's members, bare inside a class, else in brackets of their own (negated or not).
void append_class(std::string& out, std::string_view members, bool in_class, bool negated) {
  if (!in_class) out += negated ? "[^" : "[";
  out += members;
  if (!in_class) out += ']';
}

}  // namespace

namespace {

// The "]" that ends the class opening at `at`, or npos.
size_t class_end(std::string_view p, size_t at) {
  size_t i = at + 1;
  if (i < p.size() && p[i] == '^') ++i;
  if (i < p.size() && p[i] == ']') ++i;
  while (i < p.size()) {
    if (p[i] == '\\') {
      i += 2;
    } else if (p[i] == '[' && i + 1 < p.size() && p[i + 1] == ':') {
      size_t end = p.find(":]", i + 2);
      if (end == std::string_view::npos) return std::string_view::npos;
      i = end + 2;
    } else if (p[i] == ']') {
      return i;
    } else {
      ++i;
    }
  }
  return std::string_view::npos;
}

// The ")" that ends the group opening at `at`, or npos (also for quoted text inside).
size_t group_end(std::string_view p, size_t at) {
  int depth = 0;
  for (size_t i = at; i < p.size();) {
    if (p[i] == '\\') {
      if (i + 1 < p.size() && p[i + 1] == 'Q') return std::string_view::npos;
      i += 2;
    } else if (p[i] == '[') {
      i = class_end(p, i);
      if (i == std::string_view::npos) return i;
      ++i;
    } else {
      if (p[i] == '(') ++depth;
      if (p[i] == ')' && --depth == 0) return i;
      ++i;
    }
  }
  return std::string_view::npos;
}

}  // namespace

std::string required_literal(std::string_view p, bool case_sensitive) {
  for (size_t at = p.find("(?"); at != std::string_view::npos; at = p.find("(?", at + 2)) {
    // Inline options may turn caseless matching on anywhere, and extended mode makes white
    // space no literal at all.
    case_sensitive = false;
    size_t letters = p.find_first_not_of("imnsxUJ-^", at + 2);
    if (p.substr(at + 2, letters - (at + 2)).find('x') != std::string_view::npos) return {};
  }
  std::string best, run;
  auto end_run = [&] {
    if (run.size() > best.size()) best = run;
    run.clear();
  };
  // Drops the last character of the run (a quantifier that allows none of it follows).
  auto drop_last = [&] {
    while (!run.empty() && (static_cast<unsigned char>(run.back()) & 0xC0) == 0x80) run.pop_back();
    if (!run.empty()) run.pop_back();
  };
  auto add = [&](unsigned char c) {
    // Caseless, a letter (and, with Unicode case folding, any character beyond ASCII) can
    // match other bytes than its own.
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c >= 0x80;
    if (!case_sensitive && letter) return end_run();
    run += static_cast<char>(c);
  };
  // Skips a quantifier at `i` (with its lazy or possessive mark); returns whether there was one
  // and whether it allows zero repeats.
  auto quantifier = [&](size_t& i, bool& optional) {
    if (i >= p.size()) return false;
    char c = p[i];
    if (c == '*' || c == '?' || c == '+') {
      optional = c != '+';
      ++i;
    } else if (c == '{' && i + 1 < p.size() && p[i + 1] >= '0' && p[i + 1] <= '9') {
      size_t close = p.find('}', i);
      if (close == std::string_view::npos) return false;
      optional = p[i + 1] == '0';
      i = close + 1;
    } else {
      return false;
    }
    if (i < p.size() && (p[i] == '?' || p[i] == '+')) ++i;
    return true;
  };
  size_t i = 0;
  while (i < p.size()) {
    const char c = p[i];
    if (c == '|') return {};  // an alternative at the top: nothing is required of every match
    if (c == '(' || c == '[') {
      // A group or class breaks the run; what it requires is not looked into.
      end_run();
      size_t close = c == '[' ? class_end(p, i) : group_end(p, i);
      if (close == std::string_view::npos) return {};
      i = close + 1;
      bool optional = false;
      quantifier(i, optional);
      continue;
    }
    if (c == '\\') {
      if (i + 1 >= p.size()) return {};
      const unsigned char d = static_cast<unsigned char>(p[i + 1]);
      // Escapes that take an argument (\x41, \p{L}, \g1, \1, quoted text) are left to the
      // engine; the one-letter classes, anchors and controls only end the run.
      static constexpr std::string_view kOneLetter = "dwsDWSbBtnrfaeAzZGhHvVRXKE";
      if (!is_ascii_punctuation(d) && kOneLetter.find(static_cast<char>(d)) == std::string_view::npos) return {};
      i += 2;
      if (!is_ascii_punctuation(d)) {
        end_run();  // a class, an anchor or a reference
      } else {
        add(d);
      }
    } else if (c == '.' || c == '^' || c == '$') {
      end_run();
      ++i;
    } else {
      add(static_cast<unsigned char>(c));
      ++i;
    }
    bool optional = false;
    if (quantifier(i, optional)) {
      if (optional) drop_last();
      end_run();
    }
  }
  end_run();
  return best;
}

std::string escape_literal(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  for (char c : text) {
    if (is_ascii_punctuation(static_cast<unsigned char>(c))) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

std::string query_pattern(std::string_view query, const SearchOptions& options) {
  std::string inner = options.regex ? std::string(query) : escape_literal(query);
  if (!options.whole_word) return inner;
  // A boundary is where word status changes between the two neighbouring characters.
  const std::string w(kWordClass);
  const std::string boundary = "(?:(?<=" + w + ")(?!" + w + ")|(?<!" + w + ")(?=" + w + "))";
  return boundary + "(?:" + inner + ")" + boundary;
}

std::optional<Re2Pattern> translate_for_re2(std::string_view p, bool case_sensitive) {
  // PCRE2's Unicode classes (UCP), spelt out: RE2's own \w, \d, \s and POSIX classes are
  // ASCII only.
  static constexpr std::string_view kWord = "\\p{L}\\p{N}_";
  static constexpr std::string_view kSpace = "\\t\\n\\x0B\\f\\r\\p{Z}";
  Re2Pattern out;
  // Line anchors, as the backtracking matcher's multi-line mode has them.
  out.pattern = "(?m)";
  std::string& o = out.pattern;
  const size_t n = p.size();
  bool in_class = false;
  size_t class_body = 0;  // where a class's first member starts: a "]" there is literal
  bool after_quantifier = false;
  // RE2 folds the case of a property class (\p{Lu}), PCRE2 does not.
  bool user_property = false, inline_caseless = false;
  for (size_t i = 0; i < n;) {
    const char c = p[i];
    const bool was_quantifier = after_quantifier;
    after_quantifier = false;
    if (c == '\\') {
      if (i + 1 >= n) return std::nullopt;
      const char d = p[i + 1];
      i += 2;
      switch (d) {
        case 'Q': {  // quoted up to \E or the end
          if (in_class) return std::nullopt;
          size_t end = p.find("\\E", i);
          std::string_view quoted = p.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i);
          o += escape_literal(quoted);
          i = end == std::string_view::npos ? n : end + 2;
          // What a quantifier after a quoted part repeats is PCRE2's own business.
          if (i < n && (p[i] == '*' || p[i] == '+' || p[i] == '?' || p[i] == '{')) return std::nullopt;
          continue;
        }
        case 'E':
          continue;
        case 'w':
          append_class(o, kWord, in_class, false);
          continue;
        case 's':
          append_class(o, kSpace, in_class, false);
          continue;
        case 'W':
        case 'S':
          if (in_class) return std::nullopt;
          append_class(o, d == 'W' ? kWord : kSpace, false, true);
          continue;
        case 'd':
          o += "\\p{Nd}";
          continue;
        case 'D':
          o += "\\P{Nd}";
          continue;
        case 'b':
        case 'B':
          if (in_class) return std::nullopt;
          out.word_boundaries = true;
          o += '\\';
          o += d;
          continue;
        case 'p':
        case 'P': {
          size_t end = i;
          if (i < n && p[i] == '{') {
            end = p.find('}', i);
            if (end == std::string_view::npos) return std::nullopt;
          }
          if (end >= n) return std::nullopt;
          user_property = true;
          o += '\\';
          o += d;
          o += p.substr(i, end + 1 - i);
          i = end + 1;
          continue;
        }
        case 'x': {
          if (i < n && p[i] == '{') {
            size_t end = p.find('}', i);
            if (end == std::string_view::npos) return std::nullopt;
            o += "\\x";
            o += p.substr(i, end + 1 - i);
            i = end + 1;
          } else if (i + 1 < n && is_hex(p[i]) && is_hex(p[i + 1])) {
            o += "\\x";
            o += p.substr(i, 2);
            i += 2;
          } else {
            return std::nullopt;
          }
          continue;
        }
        case 't':
        case 'n':
        case 'r':
        case 'f':
        case 'a':
          o += '\\';
          o += d;
          continue;
        default:
          // Escaped punctuation is the character itself; every other escape (back
          // references, \A, \z, \G, \K, \R, \X, \h, \v, ...) stays with PCRE2.
          if (!is_ascii_punctuation(static_cast<unsigned char>(d))) return std::nullopt;
          o += '\\';
          o += d;
          continue;
      }
    }
    if (in_class) {
      if (c == '[' && i + 1 < n && (p[i + 1] == ':' || p[i + 1] == '.' || p[i + 1] == '=')) return std::nullopt;
      if (c == ']' && i > class_body) in_class = false;
      o += c;
      ++i;
      continue;
    }
    switch (c) {
      case '[':
        in_class = true;
        o += c;
        ++i;
        if (i < n && p[i] == '^') o += p[i++];
        class_body = i;
        if (i < n && p[i] == ']') {  // a leading "]" is a member
          o += "\\]";
          ++i;
        }
        continue;
      case '(': {
        if (i + 1 < n && p[i + 1] == '*') return std::nullopt;  // verbs
        if (i + 1 >= n || p[i + 1] != '?') break;
        std::string_view rest = p.substr(i + 2);
        if (!rest.empty() && rest[0] == ':') {
          o += "(?:";
          i += 3;
          continue;
        }
        // Named groups: "(?P<n>", "(?<n>" (not lookbehind), "(?'n'".
        size_t name_at = rest.substr(0, 2) == "P<" ? 2 : (rest.size() > 1 && rest[0] == '<' && rest[1] != '=' && rest[1] != '!') ? 1 : 0;
        if (name_at) {
          size_t close = rest.find('>', name_at);
          if (close == std::string_view::npos) return std::nullopt;
          o += "(";  // captures are never read
          i += 2 + close + 1;
          continue;
        }
        // Option settings; multi-line mode stays on, as the line search needs it.
        size_t letters = rest.find_first_not_of("isU-");
        if (letters != 0 && letters != std::string_view::npos && (rest[letters] == ')' || rest[letters] == ':')) {
          if (rest.substr(0, letters).find('i') != std::string_view::npos) inline_caseless = true;
          o += "(?";
          o += rest.substr(0, letters + 1);
          i += 2 + letters + 1;
          continue;
        }
        return std::nullopt;  // lookaround, atomic groups, conditions, recursion, callouts, ...
      }
      case '+':
        if (was_quantifier) return std::nullopt;  // possessive
        after_quantifier = true;
        break;
      case '*':
      case '?':
        if (was_quantifier && c == '?') {  // lazy: "a*?"
          o += c;
          ++i;
          continue;
        }
        after_quantifier = true;
        break;
      case '}':
        after_quantifier = true;
        break;
      default:
        break;
    }
    o += c;
    ++i;
  }
  if (in_class) return std::nullopt;
  if (user_property && (!case_sensitive || inline_caseless)) return std::nullopt;
  return out;
}

std::string without_word_boundaries(std::string_view p) {
  std::string out;
  out.reserve(p.size());
  for (size_t i = 0; i < p.size(); ++i) {
    if (p[i] == '\\' && i + 1 < p.size()) {
      // An empty group keeps a quantifier after the boundary well-formed.
      if (p[i + 1] == 'b' || p[i + 1] == 'B') out += "(?:)";
      else out += p.substr(i, 2);
      ++i;
      continue;
    }
    out += p[i];
  }
  return out;
}

bool is_buffer_safe(std::string_view regex) {
  static constexpr std::string_view kUnsafe[] = {"(*",  "\\A", "\\z", "\\Z", "\\G", "\\R",
                                                 "\\X", "\\K", "*+",  "++",  "?+",  "}+"};
  for (std::string_view needle : kUnsafe)
    if (regex.find(needle) != std::string_view::npos) return false;
  // Groups: only plain, branch-reset, named and comment groups are harmless.
  for (size_t at = regex.find("(?"); at != std::string_view::npos; at = regex.find("(?", at + 2)) {
    std::string_view rest = regex.substr(at + 2);
    if (rest.empty()) return false;
    char c = rest[0];
    if (c == ':' || c == '|' || c == '#' || c == '\'') continue;
    if (rest.substr(0, 2) == "P<") continue;
    if (c == '<' && rest.size() > 1 && rest[1] != '=' && rest[1] != '!') continue;
    // Option settings are harmless unless they touch multi-line mode ("m", or "^",
    // which resets it).
    size_t letters = rest.find_first_not_of("inUJsx-");
    if (letters != 0 && letters != std::string_view::npos && (rest[letters] == ')' || rest[letters] == ':')) continue;
    return false;
  }
  return true;
}

Result<std::unique_ptr<LineMatcher>> LineMatcher::compile(std::string_view query, const SearchOptions& options,
                                                          const Limits& limits, Scan scan, Engine engine) {
  std::unique_ptr<LineMatcher> matcher(new LineMatcher());
  matcher->query_ = std::string(query);
  matcher->pattern_ = query_pattern(query, options);
  matcher->whole_word_ = options.whole_word;
  matcher->literal_ = !options.regex;
  // PCRE2 checks every pattern, so that an invalid one fails with its message whichever
  // engine would have run it.
  Compiled checked = compile_pattern(matcher->pattern_, options.case_sensitive);
  if (!checked.code) return make_error("invalid query: " + checked.error);
  pcre2_code_free(checked.code);
  Compiled full = compile_pattern(matcher->pattern_, options.case_sensitive, /*guarded=*/true);
  if (!full.code) return make_error("invalid query: " + full.error);
  matcher->code_ = full.code;

  const std::string inner = options.regex ? std::string(query) : escape_literal(query);
  if (engine == Engine::Fastest) {
    if (auto translated = translate_for_re2(inner, options.case_sensitive)) {
      RE2::Options re2_options;
      re2_options.set_encoding(RE2::Options::EncodingUTF8);
      re2_options.set_case_sensitive(options.case_sensitive);
      re2_options.set_log_errors(false);
      re2_options.set_max_mem(kRe2Memory);
      re2_options.set_never_capture(true);
      // Matching never crosses a line end: with no class or dot taking an LF, a match found
      // in the whole text lies inside one line, and the automaton stops at every line end.
      re2_options.set_never_nl(true);
      auto re2 = std::make_unique<RE2>(translated->pattern, re2_options);
      // A pattern RE2 refuses (a repeat over 1000, too large) stays with PCRE2.
      if (re2->ok()) {
        matcher->re2_window_ = re2_window_for(re2->ProgramSize());
        matcher->re2_ = std::move(re2);
        matcher->re2_ascii_only_ = translated->word_boundaries;
        if (translated->word_boundaries) {
          auto loose = std::make_unique<RE2>(without_word_boundaries(translated->pattern), re2_options);
          if (loose->ok()) {
            matcher->re2_window_ = std::min(matcher->re2_window_, re2_window_for(loose->ProgramSize()));
            matcher->re2_loose_ = std::move(loose);
          }
        }
      }
    }
  }

  if (scan == Scan::Fastest) {
    if (matcher->re2_) {
      matcher->whole_buffer_ = true;
      // Worth it where RE2 has no literal to skip ahead to (a pattern that starts with an
      // alternation or a class): a byte search finds the lines worth a look many times faster
      // than the automaton walks every byte. A short one would name nearly every line.
      if (options.regex) {
        std::string needle = required_literal(inner, options.case_sensitive);
        if (needle.size() >= 4) matcher->needle_ = std::move(needle);
      }
    } else if (!options.regex || is_buffer_safe(query)) {
      if (!options.whole_word) {
        matcher->prefilter_ = full.code;
      } else {
        // The boundaries only narrow a match, so the bare pattern finds every
        // candidate line at least as early.
        Compiled bare = compile_pattern(inner, options.case_sensitive, /*guarded=*/true);
        matcher->prefilter_ = bare.code;  // null (line by line) when it does not compile alone
      }
      matcher->whole_buffer_ = matcher->prefilter_ != nullptr;
    }
  }

  matcher->data_ = pcre2_match_data_create(1, nullptr);
  matcher->context_ = pcre2_match_context_create(nullptr);
  pcre2_set_match_limit(matcher->context_, limits.match_limit);
  pcre2_set_depth_limit(matcher->context_, limits.depth_limit);
  pcre2_set_heap_limit(matcher->context_, limits.heap_limit_kib);
  pcre2_set_callout(
      matcher->context_,
      [](pcre2_callout_block*, void* data) -> int {
        const auto* self = static_cast<const LineMatcher*>(data);
        return coarse_now_ns() > self->deadline_ns_ ? PCRE2_ERROR_CALLOUT : 0;
      },
      matcher.get());
  matcher->budget_ns_ = static_cast<int64_t>(limits.time_budget_seconds * 1e9);
  return matcher;
}

LineMatcher::~LineMatcher() {
  if (prefilter_ && prefilter_ != code_) pcre2_code_free(prefilter_);
  pcre2_code_free(code_);
  pcre2_match_data_free(data_);
  pcre2_match_context_free(context_);
  if (jit_stack_) pcre2_jit_stack_free(jit_stack_);
}

bool LineMatcher::prepare_jit() const {
  if (jit_done_) return true;
  jit_done_ = true;
  // Without JIT the interpreter runs the same pattern, only slower.
  (void)pcre2_jit_compile(code_, PCRE2_JIT_COMPLETE);
  if (prefilter_ && prefilter_ != code_) (void)pcre2_jit_compile(prefilter_, PCRE2_JIT_COMPLETE);
  auto* self = const_cast<LineMatcher*>(this);
  self->jit_stack_ = pcre2_jit_stack_create(32 * 1024, 8 * 1024 * 1024, nullptr);
  if (jit_stack_) pcre2_jit_stack_assign(context_, nullptr, jit_stack_);
  return true;
}

Error LineMatcher::too_costly() const {
  return make_error(fmt::format("invalid query: the pattern \"{}\" is too costly to match: it needs more backtracking "
                                "than a search allows",
                                query_));
}

Result<std::optional<LineMatcher::Span>> LineMatcher::backtrack(pcre2_code* code, std::string_view subject,
                                                                size_t start) const {
  prepare_jit();
  // The pattern's callouts end a call that outlives the budget.
  if (budget_ns_ <= 0) return too_costly();
  const int64_t before = coarse_now_ns();
  deadline_ns_ = before + budget_ns_;
  int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), start, 0, data_, context_);
  budget_ns_ -= coarse_now_ns() - before;
  if (is_backtracking_limit(rc) || rc == PCRE2_ERROR_CALLOUT) return too_costly();
  if (rc == PCRE2_ERROR_NOMATCH) return std::optional<Span>();
  if (rc < 0) return make_error("invalid query: " + pcre2_message(rc));
  PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data_);
  return std::optional<Span>(Span(ovector[0], ovector[1]));
}

bool LineMatcher::re2_takes(std::string_view text) const { return re2_ && (!re2_ascii_only_ || is_ascii(text)); }

std::optional<LineMatcher::Span> LineMatcher::re2_find(const RE2& re2, std::string_view text, size_t from,
                                                       bool& undecided) const {
  const re2::StringPiece whole(text.data(), text.size());
  re2::StringPiece found;
  while (from <= text.size()) {
    if (!re2.Match(whole, from, text.size(), RE2::UNANCHORED, &found, 1)) return std::nullopt;
    const size_t start = static_cast<size_t>(found.data() - text.data()), end = start + found.size();
    if (!whole_word_) return Span(start, end);
    // The whole-word rule around the match. No match of the pattern starts before this
    // one, so where the boundary before holds this is the match the boundaries allow,
    // if the boundary after holds too; a literal has no other end at this start.
    if (is_word_boundary(text, start)) {
      if (is_word_boundary(text, end)) return Span(start, end);
      if (!literal_) {
        undecided = true;  // a shorter or longer match here might end at a boundary
        return Span(start, end);
      }
    }
    if (start >= text.size()) return std::nullopt;
    from = next_char(text, start);
  }
  return std::nullopt;
}

Result<std::optional<LineMatcher::Span>> LineMatcher::match_line(std::string_view line) const {
  if (re2_takes(line) && line.size() <= re2_window_) {
    if (budget_ns_ <= 0) return too_costly();
    bool undecided = false;
    const int64_t before = coarse_now_ns();
    std::optional<Span> found = re2_find(*re2_, line, 0, undecided);
    budget_ns_ -= coarse_now_ns() - before;
    // On bytes that are not UTF-8 RE2 can match where PCRE2 cannot (an invalid byte is
    // a character to it), never the other way round: its no is final, and its yes is
    // checked.
    if (!found) return found;
    if (!undecided && text::is_valid_utf8(line)) return found;
  }
  return backtrack(code_, line, 0);
}

Result<std::optional<LineMatcher::Span>> LineMatcher::find_in_line(std::string_view line) const {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  return match_line(line);
}

Status LineMatcher::scan_lines(std::string_view text, size_t position, uint64_t number, SearchHitSink& sink) const {
  const size_t n = text.size();
  const char* data = text.data();
  for (size_t start = position; start < n; ++number) {
    const void* lf = std::memchr(data + start, '\n', n - start);
    const size_t end = lf ? static_cast<size_t>(static_cast<const char*>(lf) - data) : n;
    QUIVET_ASSIGN_OR_RETURN(auto found, match_line(std::string_view(data + start, end - start)));
    if (found) {
      QUIVET_ASSIGN_OR_RETURN(
          bool more, sink.matched(number, std::string_view(data + start, std::min(end + 1, n) - start), *found));
      if (!more) return {};
    }
    start = end + 1;
  }
  return {};
}

Status LineMatcher::scan_whole_buffer(std::string_view text, SearchHitSink& sink, Finder finder) const {
  const size_t n = text.size();
  const char* data = text.data();
  uint64_t number = 1;
  size_t counted = 0;   // `number` is the line number at this offset
  size_t position = 0;  // the start of the next line to look at
  // Set while hits start at the start of their lines (a run of lines the pattern takes
  // whole): the next line is then first tried anchored at its start, one forward pass of
  // RE2's automaton where finding a match's start takes a second, backward one. The text's
  // first line is tried so too: a try that fails costs at most that line, and a text the
  // pattern takes from its start (a note of one long line) is then read once, not twice.
  bool anchored_first = finder == Finder::Re2 && !whole_word_;
  // Hands the line [start, end) with its first match to the sink.
  auto emit = [&](size_t start, size_t end, Span found) -> Result<bool> {
    for (const char* p = data + counted; (p = static_cast<const char*>(std::memchr(p, '\n', start - (p - data))));
         ++p)
      ++number;
    counted = start;
    return sink.matched(number, std::string_view(data + start, std::min(end + 1, n) - start), found);
  };
  while (position <= n) {
    // With a literal every match holds, only the lines that hold it are searched.
    size_t limit = n;
    if (finder == Finder::Re2 && !needle_.empty()) {
      const void* hit = ::memmem(data + position, n - position, needle_.data(), needle_.size());
      if (!hit) break;
      const size_t at = static_cast<size_t>(static_cast<const char*>(hit) - data);
      if (const void* lf = ::memrchr(data + position, '\n', at - position))
        position = static_cast<size_t>(static_cast<const char*>(lf) - data) + 1;
      const void* next = std::memchr(data + at, '\n', n - at);
      limit = next ? static_cast<size_t>(static_cast<const char*>(next) - data) : n;
      anchored_first = false;
    }
    // RE2 searches a window of whole lines that one call may take; matches never cross a
    // line end, so the window's leftmost match is the text's.
    size_t window = limit;
    if (finder != Finder::Backtracking) {
      if (budget_ns_ <= 0) return too_costly();
      if (limit - position > re2_window_) {
        const void* lf = ::memrchr(data + position, '\n', re2_window_);
        if (!lf) {
          // One line longer than that: the backtracking matcher takes it, under the budget.
          const void* line_end = std::memchr(data + position, '\n', n - position);
          const size_t end = line_end ? static_cast<size_t>(static_cast<const char*>(line_end) - data) : n;
          QUIVET_ASSIGN_OR_RETURN(auto found, backtrack(code_, std::string_view(data + position, end - position), 0));
          if (found) {
            QUIVET_ASSIGN_OR_RETURN(bool more, emit(position, end, *found));
            if (!more) return {};
          }
          anchored_first = false;
          if (end >= n) break;
          position = end + 1;
          continue;
        }
        window = static_cast<size_t>(static_cast<const char*>(lf) - data);
      }
    }
    const std::string_view searched(data, window);
    const re2::StringPiece whole(searched.data(), searched.size());
    // The leftmost candidate names the next line worth a look.
    bool undecided = false;
    std::optional<Span> candidate;
    const int64_t before = finder != Finder::Backtracking ? coarse_now_ns() : 0;
    if (anchored_first && position < window) {
      // A match at the line's start is its leftmost one, so its leftmost-first end is the
      // unanchored search's too.
      re2::StringPiece match;
      if (re2_->Match(whole, position, window, RE2::ANCHOR_START, &match, 1)) {
        const size_t at = static_cast<size_t>(match.data() - text.data());
        candidate = Span(at, at + match.size());
      } else {
        anchored_first = false;
      }
    }
    if (!candidate && finder != Finder::Backtracking) {
      candidate = re2_find(finder == Finder::Re2 ? *re2_ : *re2_loose_, searched, position, undecided);
    } else if (!candidate) {
      QUIVET_ASSIGN_OR_RETURN(candidate, backtrack(prefilter_, text, position));
    }
    if (finder != Finder::Backtracking) budget_ns_ -= coarse_now_ns() - before;
    if (!candidate) {
      if (window == n) break;
      position = window + 1;
      continue;
    }
    const size_t at = candidate->first;
    if (at == n && (n == 0 || data[n - 1] == '\n')) break;  // past the last line
    size_t start = at;
    while (start > position && data[start - 1] != '\n') --start;
    const void* lf = at < n ? std::memchr(data + at, '\n', n - at) : nullptr;
    const size_t end = lf ? static_cast<size_t>(static_cast<const char*>(lf) - data) : n;
    const std::string_view line(data + start, end - start);
    // A match that stays inside its line is the line's own first match (nothing to its
    // left in the line matched); anything else is checked on the line alone.
    // The loose pattern's matches are only candidates.
    const bool own = !undecided && candidate->second <= end &&
                     (finder == Finder::Re2            ? text::is_valid_utf8(line)
                      : finder == Finder::Backtracking ? prefilter_ == code_
                                                       : false);
    std::optional<Span> found;
    if (own) {
      found = Span(at - start, candidate->second - start);
    } else {
      QUIVET_ASSIGN_OR_RETURN(found, match_line(line));
    }
    if (found) {
      QUIVET_ASSIGN_OR_RETURN(bool more, emit(start, end, *found));
      if (!more) return {};
      // Whole words need the boundary rule around a match, which the anchored try skips.
      anchored_first = finder == Finder::Re2 && !whole_word_ && own && found->first == 0;
    }
    if (end >= n) break;
    position = end + 1;
  }
  return {};
}

Status LineMatcher::search_text(std::string_view text, SearchHitSink& sink) const {
  if (!whole_buffer_) return scan_lines(text, 0, 1, sink);
  if (!re2_) return scan_whole_buffer(text, sink, Finder::Backtracking);
  if (re2_takes(text)) return scan_whole_buffer(text, sink, Finder::Re2);
  // RE2's word boundaries are ASCII ones: in a text with other characters the pattern without
  // them names the candidate lines, each then matched by whichever engine can take it.
  if (re2_loose_) return scan_whole_buffer(text, sink, Finder::LooseRe2);
  return scan_lines(text, 0, 1, sink);
}

namespace {

std::string utf16_to_utf8(std::string_view bytes, bool little_endian) {
  std::string out;
  out.reserve(bytes.size() * 3 / 2);
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t units = bytes.size() / 2;
  auto unit = [&](size_t k) -> uint32_t {
    return little_endian ? (s[2 * k] | (s[2 * k + 1] << 8)) : ((s[2 * k] << 8) | s[2 * k + 1]);
  };
  for (size_t k = 0; k < units; ++k) {
    uint32_t u = unit(k);
    if (u >= 0xD800 && u <= 0xDBFF && k + 1 < units) {
      uint32_t next = unit(k + 1);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        text::append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (next - 0xDC00));
        ++k;
        continue;
      }
    }
    text::append_utf8(out, (u >= 0xD800 && u <= 0xDFFF) ? 0xFFFD : u);
  }
  if (bytes.size() % 2) text::append_utf8(out, 0xFFFD);
  return out;
}

}  // namespace

std::string_view decode_file_text(std::string_view raw, std::string& storage) {
  if (raw.substr(0, 3) == "\xEF\xBB\xBF") return raw.substr(3);
  if (raw.substr(0, 2) == "\xFF\xFE") {
    storage = utf16_to_utf8(raw.substr(2), true);
    return storage;
  }
  if (raw.substr(0, 2) == "\xFE\xFF") {
    storage = utf16_to_utf8(raw.substr(2), false);
    return storage;
  }
  return raw;
}

}  // namespace quivet
