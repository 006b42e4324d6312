#include "search/line_matcher.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstring>
#include <ctime>

#include <fmt/format.h>
#include <glib.h>

#include "quivet/text.hpp"

namespace quivet {

namespace {

constexpr size_t kMaxCompiledBytes = 100u * 1024 * 1024;
constexpr uint32_t kNestingLimit = 250;
// Steps the backtracking matcher may take to name the match at a start the automaton found.
constexpr uint32_t kAnchoredMatchLimit = 100'000;
// The automaton's workspace in ints: grown on demand up to 16 MiB.
constexpr size_t kInitialWorkspace = 1000;
constexpr size_t kLargestWorkspace = 4u * 1024 * 1024;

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

struct Compiled {
  pcre2_code* code = nullptr;
  std::string error;
};

// The automaton matcher cannot run a pattern compiled for invalid UTF-8 subjects; its
// subjects are made valid first (see automaton_subject).
enum class Subjects { MayBeInvalid, Valid };

Compiled compile_pattern(const std::string& pattern, bool case_sensitive, Subjects subjects = Subjects::MayBeInvalid) {
  pcre2_compile_context* context = pcre2_compile_context_create(nullptr);
  pcre2_set_newline(context, PCRE2_NEWLINE_LF);
  pcre2_set_parens_nest_limit(context, kNestingLimit);
  uint32_t flags = PCRE2_UTF | PCRE2_UCP | PCRE2_MULTILINE | PCRE2_NEVER_BACKSLASH_C;
  if (subjects == Subjects::MayBeInvalid) flags |= PCRE2_MATCH_INVALID_UTF;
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
    return out;
  }
  // Without JIT the interpreter runs the same pattern, only slower.
  if (subjects == Subjects::MayBeInvalid) (void)pcre2_jit_compile(out.code, PCRE2_JIT_COMPLETE);
  return out;
}

bool is_ascii_punctuation(unsigned char c) {
  return c > 0x20 && c < 0x7f && !(c >= '0' && c <= '9') && !(c >= 'a' && c <= 'z') && !(c >= 'A' && c <= 'Z');
}

}  // namespace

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
                                                          const Limits& limits, Scan scan) {
  std::unique_ptr<LineMatcher> matcher(new LineMatcher());
  matcher->pattern_ = query_pattern(query, options);
  matcher->case_sensitive_ = options.case_sensitive;
  Compiled full = compile_pattern(matcher->pattern_, options.case_sensitive);
  if (!full.code) return make_error("invalid query: " + full.error);
  matcher->code_ = full.code;

  if (scan == Scan::Fastest && (!options.regex || is_buffer_safe(query))) {
    if (!options.whole_word) {
      matcher->prefilter_ = full.code;
    } else {
      // The boundaries only narrow a match, so the bare pattern finds every
      // candidate line at least as early.
      std::string inner = options.regex ? std::string(query) : escape_literal(query);
      Compiled bare = compile_pattern(inner, options.case_sensitive);
      matcher->prefilter_ = bare.code;  // null (line by line) when it does not compile alone
    }
  }

  matcher->data_ = pcre2_match_data_create(1, nullptr);
  matcher->context_ = pcre2_match_context_create(nullptr);
  pcre2_set_match_limit(matcher->context_, limits.match_limit);
  pcre2_set_depth_limit(matcher->context_, limits.depth_limit);
  pcre2_set_heap_limit(matcher->context_, limits.heap_limit_kib);
  matcher->jit_stack_ = pcre2_jit_stack_create(32 * 1024, 8 * 1024 * 1024, nullptr);
  pcre2_jit_stack_assign(matcher->context_, nullptr, matcher->jit_stack_);
  matcher->budget_ns_ = static_cast<int64_t>(limits.time_budget_seconds * 1e9);
  matcher->automaton_data_ = pcre2_match_data_create(1, nullptr);
  matcher->anchored_context_ = pcre2_match_context_create(nullptr);
  pcre2_set_match_limit(matcher->anchored_context_, kAnchoredMatchLimit);
  pcre2_set_depth_limit(matcher->anchored_context_, limits.depth_limit);
  pcre2_set_heap_limit(matcher->anchored_context_, limits.heap_limit_kib);
  return matcher;
}

LineMatcher::~LineMatcher() {
  if (prefilter_ && prefilter_ != code_) pcre2_code_free(prefilter_);
  pcre2_code_free(code_);
  pcre2_match_data_free(data_);
  pcre2_match_context_free(context_);
  if (jit_stack_) pcre2_jit_stack_free(jit_stack_);
  pcre2_match_data_free(automaton_data_);
  pcre2_match_context_free(anchored_context_);
  if (automaton_code_) pcre2_code_free(automaton_code_);
  if (automaton_scan_) pcre2_code_free(automaton_scan_);
  if (automaton_context_) pcre2_match_context_free(automaton_context_);
}

namespace {

// The callout between the scan's "any prefix" and the pattern: a path whose match would
// start after the limit is dropped.
int start_limit_callout(pcre2_callout_block* block, void* data) {
  return block->current_position > *static_cast<size_t*>(data) ? 1 : 0;
}

}  // namespace

bool LineMatcher::prepare_automaton() const {
  if (automaton_code_ && automaton_scan_) return true;
  if (automaton_failed_) return false;
  // The pattern itself, run anchored at a known start, and the scan: the pattern after any
  // prefix of the line. Anchored at the line's start, the scan follows every possible start
  // at once, so a line costs one pass rather than one pass for each start.
  automaton_code_ = compile_pattern(pattern_, case_sensitive_, Subjects::Valid).code;
  // "\E" ends a "\Q" the pattern may leave open, so the group still closes.
  automaton_scan_ = compile_pattern(".*?(?C1)(?:" + pattern_ + "\\E)", case_sensitive_, Subjects::Valid).code;
  automaton_failed_ = !automaton_code_ || !automaton_scan_;
  if (!automaton_context_) {
    automaton_context_ = pcre2_match_context_copy(context_);
    pcre2_set_callout(automaton_context_, start_limit_callout, &start_limit_);
  }
  return !automaton_failed_;
}

int LineMatcher::automaton_match(pcre2_code* code, std::string_view subject, size_t start, uint32_t options) const {
  if (workspace_.empty()) workspace_.resize(kInitialWorkspace);
  for (;;) {
    // The subject was made valid UTF-8 before; it need not be checked on every pass.
    int rc = pcre2_dfa_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), start,
                             options | PCRE2_NO_UTF_CHECK, automaton_data_, automaton_context_, workspace_.data(),
                             workspace_.size());
    if (rc != PCRE2_ERROR_DFA_WSSIZE || workspace_.size() >= kLargestWorkspace) return rc;
    workspace_.resize(workspace_.size() * 4);
  }
}

std::string_view LineMatcher::automaton_subject(std::string_view subject) const {
  const char* end = nullptr;
  if (g_utf8_validate(subject.data(), static_cast<gssize>(subject.size()), &end)) return subject;
  // Each byte of an invalid sequence becomes a NUL: offsets stay those of the text, and
  // only a pattern that matches any character at all matches there.
  repaired_.assign(subject);
  size_t at = static_cast<size_t>(end - subject.data());
  while (at < repaired_.size()) {
    repaired_[at] = '\0';
    ++at;
    if (g_utf8_validate(repaired_.data() + at, static_cast<gssize>(repaired_.size() - at), &end)) break;
    at = static_cast<size_t>(end - repaired_.data());
  }
  return repaired_;
}

Result<std::optional<std::pair<size_t, size_t>>> LineMatcher::run_automaton(std::string_view line,
                                                                            int backtrack_error) const {
  using Found = std::optional<std::pair<size_t, size_t>>;
  // A construct the automaton cannot run (a back reference): the backtracking matcher's
  // own error stands.
  const auto refused = [&] { return make_error("invalid query: " + pcre2_message(backtrack_error)); };
  if (!prepare_automaton()) return refused();
  const std::string_view valid = automaton_subject(line);
  start_limit_ = line.size();
  int rc = automaton_match(automaton_scan_, valid, 0, PCRE2_ANCHORED);
  if (rc == PCRE2_ERROR_NOMATCH) return Found();
  if (rc < 0) return refused();
  // The leftmost start: the smallest limit under which the scan still matches. Each probe
  // is one more pass, so a matching line costs a logarithmic number of passes.
  size_t low = 0, high = line.size();
  while (low < high) {
    start_limit_ = low + (high - low) / 2;
    rc = automaton_match(automaton_scan_, valid, 0, PCRE2_ANCHORED);
    if (rc >= 0) high = start_limit_;
    else if (rc == PCRE2_ERROR_NOMATCH) low = start_limit_ + 1;
    else return refused();
  }
  const size_t at = low;
  // Every other line reports the match the backtracking matcher prefers at its start (the
  // first alternative, greedy or lazy as written), which it usually finds at once from
  // there; failing that, the longest match the automaton finds at that start.
  int anchored = pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(line.data()), line.size(), at,
                             PCRE2_ANCHORED | PCRE2_NO_JIT, data_, anchored_context_);
  if (anchored >= 0) {
    PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data_);
    return Found(std::pair<size_t, size_t>(ovector[0], ovector[1]));
  }
  rc = automaton_match(automaton_code_, valid, at, PCRE2_ANCHORED);
  if (rc < 0 && rc != PCRE2_ERROR_NOMATCH) return refused();
  if (rc < 0) return Found(std::pair<size_t, size_t>(at, at));  // not reached: the scan matched from here
  PCRE2_SIZE* longest = pcre2_get_ovector_pointer(automaton_data_);
  return Found(std::pair<size_t, size_t>(longest[0], longest[1]));
}

Result<LineMatcher::Attempt> LineMatcher::backtrack(pcre2_code* code, std::string_view subject, size_t start) const {
  if (budget_ns_ <= 0) return make_error("invalid query: match time limit exceeded");
  const int64_t before = coarse_now_ns();
  int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), start, 0, data_, context_);
  budget_ns_ -= coarse_now_ns() - before;
  Attempt attempt;
  if (is_backtracking_limit(rc)) {
    attempt.limit = rc;
    return attempt;
  }
  if (rc == PCRE2_ERROR_NOMATCH) return attempt;
  if (rc < 0) return make_error("invalid query: " + pcre2_message(rc));
  PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data_);
  attempt.found = std::pair<size_t, size_t>(ovector[0], ovector[1]);
  return attempt;
}

Result<std::optional<std::pair<size_t, size_t>>> LineMatcher::match_line(std::string_view line) const {
  if (!automaton_first_) {
    QUIVET_ASSIGN_OR_RETURN(Attempt attempt, backtrack(code_, line, 0));
    if (attempt.limit == 0) return attempt.found;
    // The same pattern is likely to go past the limits again on this text: the rest of
    // the search starts with the automaton.
    automaton_first_ = true;
    limit_error_ = attempt.limit;
  }
  if (budget_ns_ <= 0) return make_error("invalid query: match time limit exceeded");
  const int64_t before = coarse_now_ns();
  auto found = run_automaton(line, limit_error_);
  budget_ns_ -= coarse_now_ns() - before;
  return found;
}

Result<std::optional<std::pair<size_t, size_t>>> LineMatcher::find_in_line(std::string_view line) const {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  return match_line(line);
}

Status LineMatcher::search_text(std::string_view text, SearchHitSink& sink) const {
  const size_t n = text.size();
  const char* data = text.data();
  auto line_end = [&](size_t from) {
    const void* lf = from < n ? std::memchr(data + from, '\n', n - from) : nullptr;
    return lf ? static_cast<size_t>(static_cast<const char*>(lf) - data) : n;
  };
  uint64_t number = 1;
  size_t position = 0;  // the start of line `number` once the whole-buffer scan ends

  if (prefilter_ && !automaton_first_) {
    // Whole-buffer scan: the leftmost candidate names the next line worth a real look.
    size_t counted = 0;  // `number` is the line number at this offset
    bool finished = true;
    while (position <= n) {
      QUIVET_ASSIGN_OR_RETURN(Attempt candidate, backtrack(prefilter_, text, position));
      if (candidate.limit != 0) {
        // Past the backtracking limits: the rest of the text is read line by line.
        automaton_first_ = true;
        limit_error_ = candidate.limit;
        finished = false;
        break;
      }
      if (!candidate.found) break;
      const size_t at = candidate.found->first;
      if (at == n && (n == 0 || data[n - 1] == '\n')) break;  // past the last line
      size_t start = at;
      while (start > position && data[start - 1] != '\n') --start;
      const size_t end = line_end(at);
      std::string_view line(data + start, end - start);
      // With the pattern itself as the scan, a match that stays inside its line is
      // the line's own first match; anything else is checked on the line alone.
      bool line_matches = prefilter_ == code_ && candidate.found->second <= end;
      if (!line_matches) {
        QUIVET_ASSIGN_OR_RETURN(auto found, match_line(line));
        line_matches = found.has_value();
      }
      if (line_matches) {
        for (const char* p = data + counted; (p = static_cast<const char*>(std::memchr(p, '\n', start - (p - data))));
             ++p)
          ++number;
        counted = start;
        QUIVET_ASSIGN_OR_RETURN(bool more,
                                sink.matched(number, std::string_view(data + start, std::min(end + 1, n) - start)));
        if (!more) return {};
      }
      if (end >= n) break;
      position = end + 1;
      if (automaton_first_) {
        // A line check went past the limits: the rest is read line by line too.
        finished = false;
        break;
      }
    }
    if (finished) return {};
    for (const char* p = data + counted; (p = static_cast<const char*>(std::memchr(p, '\n', position - (p - data))));
         ++p)
      ++number;
  }

  for (size_t start = position; start < n; ++number) {
    size_t end = line_end(start);
    std::string_view line(data + start, end - start);
    QUIVET_ASSIGN_OR_RETURN(auto found, match_line(line));
    if (found) {
      QUIVET_ASSIGN_OR_RETURN(bool more,
                              sink.matched(number, std::string_view(data + start, std::min(end + 1, n) - start)));
      if (!more) return {};
    }
    start = end + 1;
  }
  return {};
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
