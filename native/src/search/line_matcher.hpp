// The compiled query and the line search over one file's text. Patterns run on PCRE2's
// backtracking matcher (JIT) under match and depth limits; once a pattern reaches them,
// the search goes on with PCRE2's automaton matcher, whose time grows with the text and
// not with the pattern's ambiguity, so a valid regex never fails by backtracking. A total
// matching-time budget still keeps any one search from holding a thread for long.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quivet/result.hpp"
#include "search/search.hpp"

struct pcre2_real_code_8;
struct pcre2_real_match_data_8;
struct pcre2_real_match_context_8;
struct pcre2_real_jit_stack_8;

namespace quivet {

// Word characters of the whole-word boundary: letters, decimal digits, connector
// punctuation.
inline constexpr std::string_view kWordClass = R"([\p{L}\p{Nd}\p{Pc}])";

// The pattern a query becomes: escaped unless it is a regex, wrapped in word
// boundaries when whole words are asked for.
std::string query_pattern(std::string_view query, const SearchOptions& options);

// Escapes every ASCII punctuation character so the text matches itself.
std::string escape_literal(std::string_view text);

// Whether a regex can be searched over a whole buffer and still find exactly the
// lines that match on their own: no lookaround, anchors of the whole subject,
// atomic or possessive parts, verbs or multi-line option changes.
bool is_buffer_safe(std::string_view regex);

// Not thread-safe: one search uses its matcher from one thread at a time.
class LineMatcher {
 public:
  // Matching limits; tests lower the time budget.
  struct Limits {
    uint32_t match_limit = 10'000'000;
    uint32_t depth_limit = 100'000;
    uint32_t heap_limit_kib = 64 * 1024;
    double time_budget_seconds = 10.0;
  };

  // Line by line is how every pattern could be searched; Fastest scans the whole
  // text for candidate lines whenever that finds exactly the same lines.
  enum class Scan { Fastest, LineByLine };

  static Result<std::unique_ptr<LineMatcher>> compile(std::string_view query, const SearchOptions& options,
                                                      const Limits& limits, Scan scan = Scan::Fastest);
  ~LineMatcher();
  LineMatcher(const LineMatcher&) = delete;
  LineMatcher& operator=(const LineMatcher&) = delete;

  // The first match in `line` (its LF terminator, when present, is not searched).
  Result<std::optional<std::pair<size_t, size_t>>> find_in_line(std::string_view line) const;

  // Searches decoded text line by line, handing each matching line to the sink
  // until it asks to stop.
  Status search_text(std::string_view text, SearchHitSink& sink) const;

  bool searches_whole_buffer() const { return prefilter_ != nullptr; }

 private:
  LineMatcher() = default;
  // One backtracking attempt: a match, none, or the limit it reached (a PCRE2 error code).
  struct Attempt {
    std::optional<std::pair<size_t, size_t>> found;
    int limit = 0;
  };
  Result<Attempt> backtrack(pcre2_real_code_8* code, std::string_view subject, size_t start) const;
  // The first match in one line (no LF), by backtracking until the pattern first reaches
  // the limits and by the automaton from then on.
  Result<std::optional<std::pair<size_t, size_t>>> match_line(std::string_view line) const;
  Result<std::optional<std::pair<size_t, size_t>>> run_automaton(std::string_view line, int backtrack_error) const;
  // Compiles the automaton's patterns when first needed; false when they do not compile.
  bool prepare_automaton() const;
  int automaton_match(pcre2_real_code_8* code, std::string_view subject, size_t start, uint32_t options) const;
  // `subject`, or a copy with every byte of an invalid UTF-8 sequence turned into NUL.
  std::string_view automaton_subject(std::string_view subject) const;

  std::string pattern_;
  bool case_sensitive_ = false;
  pcre2_real_code_8* code_ = nullptr;
  // Set when the text can be scanned whole for candidate lines; may equal code_.
  pcre2_real_code_8* prefilter_ = nullptr;
  pcre2_real_match_data_8* data_ = nullptr;
  pcre2_real_match_context_8* context_ = nullptr;
  pcre2_real_jit_stack_8* jit_stack_ = nullptr;
  // The automaton's match data, and a context whose small limit lets the backtracking
  // matcher name the exact match at the start the automaton found, when it can.
  pcre2_real_match_data_8* automaton_data_ = nullptr;
  pcre2_real_match_context_8* anchored_context_ = nullptr;
  // Matching is single-threaded within one search; these account for time and hold the
  // automaton, prepared once the pattern first goes past the backtracking limits.
  mutable int64_t budget_ns_ = 0;
  mutable bool automaton_first_ = false;
  mutable int limit_error_ = 0;
  mutable bool automaton_failed_ = false;
  mutable pcre2_real_code_8* automaton_code_ = nullptr;
  mutable pcre2_real_code_8* automaton_scan_ = nullptr;
  mutable pcre2_real_match_context_8* automaton_context_ = nullptr;
  mutable size_t start_limit_ = 0;  // read by the scan's callout
  mutable std::vector<int> workspace_;
  mutable std::string repaired_;
};

// The text a file is searched as: a UTF-8 byte-order mark dropped, UTF-16 with a
// byte-order mark transcoded to UTF-8, anything else unchanged. Returns a view
// into `raw` or into `storage`.
std::string_view decode_file_text(std::string_view raw, std::string& storage);

}  // namespace quivet
