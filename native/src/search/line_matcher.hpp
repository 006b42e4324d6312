// The compiled query and the line search over one file's text. Two engines, as ripgrep
// has: RE2, whose time grows linearly with the text whatever the pattern, runs every
// pattern it can run with the same meaning (Unicode classes, case folding, line anchors);
// PCRE2's backtracking matcher runs the rest (back references, lookaround, atomic parts,
// verbs) under match limits and a time budget that holds inside a call (callouts), and a
// pattern that reaches them fails as too costly instead of holding the thread. RE2's calls
// are sized to its program so that the budget holds on its side too.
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
namespace re2 {
class RE2;
}

namespace quivet {

// Word characters of the whole-word boundary: letters, decimal digits, connector
// punctuation.
inline constexpr std::string_view kWordClass = R"([\p{L}\p{Nd}\p{Pc}])";

// The pattern a query becomes: escaped unless it is a regex, wrapped in word
// boundaries when whole words are asked for.
std::string query_pattern(std::string_view query, const SearchOptions& options);

// The longest run of bytes that every match of `regex` (PCRE2 syntax) holds as it is, or
// nothing: taken from the top-level sequence only (none with a top-level alternative), and,
// when matching ignores case, only of bytes that match nothing but themselves.
std::string required_literal(std::string_view regex, bool case_sensitive);

// Escapes every ASCII punctuation character so the text matches itself.
std::string escape_literal(std::string_view text);

// Whether a regex can be searched over a whole buffer and still find exactly the
// lines that match on their own: no lookaround, anchors of the whole subject,
// atomic or possessive parts, verbs or multi-line option changes.
bool is_buffer_safe(std::string_view regex);

// The pattern RE2 runs for `regex` (a PCRE2 pattern) with PCRE2's meaning, or nothing
// when RE2 cannot run it alike. `word_boundaries` tells whether it holds \b or \B, which
// RE2 only knows for ASCII text.
struct Re2Pattern {
  std::string pattern;
  bool word_boundaries = false;
};
std::optional<Re2Pattern> translate_for_re2(std::string_view regex, bool case_sensitive);

// A translated pattern with its word boundaries (\b, \B) dropped: it matches wherever the
// pattern does and more, so on text where RE2's boundaries are wrong it still names every
// line worth a look.
std::string without_word_boundaries(std::string_view re2_pattern);

// Not thread-safe: one search uses its matcher from one thread at a time.
class LineMatcher {
 public:
  // Limits of the backtracking matcher; tests lower the time budget.
  struct Limits {
    uint32_t match_limit = 10'000'000;  // some 20-100 ms of one call with JIT
    uint32_t depth_limit = 100'000;
    uint32_t heap_limit_kib = 64 * 1024;
    double time_budget_seconds = 10.0;
  };

  // Line by line is how every pattern could be searched; Fastest scans the whole
  // text for candidate lines whenever that finds exactly the same lines.
  enum class Scan { Fastest, LineByLine };
  // Fastest takes RE2 whenever it runs the pattern alike; tests force backtracking.
  enum class Engine { Fastest, Backtracking };

  static Result<std::unique_ptr<LineMatcher>> compile(std::string_view query, const SearchOptions& options,
                                                      const Limits& limits, Scan scan = Scan::Fastest,
                                                      Engine engine = Engine::Fastest);
  ~LineMatcher();
  LineMatcher(const LineMatcher&) = delete;
  LineMatcher& operator=(const LineMatcher&) = delete;

  using Span = std::pair<size_t, size_t>;

  // The first match in `line` (its LF terminator, when present, is not searched).
  Result<std::optional<Span>> find_in_line(std::string_view line) const;

  // Searches decoded text line by line, handing each matching line and its first match
  // to the sink until it asks to stop.
  Status search_text(std::string_view text, SearchHitSink& sink) const;

  bool searches_whole_buffer() const { return whole_buffer_; }
  // Whether RE2 runs the pattern (on every line, or on ASCII lines when it has \b).
  bool linear() const { return re2_ != nullptr; }

 private:
  LineMatcher() = default;
  // One backtracking attempt: a match or none; reaching the limits is an error.
  Result<std::optional<Span>> backtrack(pcre2_real_code_8* code, std::string_view subject, size_t start) const;
  // The first match in one line (no LF), by whichever engine can take it.
  Result<std::optional<Span>> match_line(std::string_view line) const;
  // RE2's leftmost match at or after `from` in `text`, whole-word rule applied; `undecided`
  // is set when only the backtracking matcher can tell the match's end.
  std::optional<Span> re2_find(const re2::RE2& re2, std::string_view text, size_t from, bool& undecided) const;
  // Whether RE2 may search `text` (its word boundaries are right on ASCII text only).
  bool re2_takes(std::string_view text) const;
  // Which engine names the candidate lines of a whole-text scan.
  enum class Finder { Re2, LooseRe2, Backtracking };
  Status scan_whole_buffer(std::string_view text, SearchHitSink& sink, Finder finder) const;
  Status scan_lines(std::string_view text, size_t position, uint64_t number, SearchHitSink& sink) const;
  Error too_costly() const;
  bool prepare_jit() const;

  std::string query_;
  std::string pattern_;
  bool whole_word_ = false;
  bool literal_ = false;
  bool whole_buffer_ = false;
  pcre2_real_code_8* code_ = nullptr;
  // Set when the backtracking matcher may scan the text whole for candidate lines; may
  // equal code_.
  pcre2_real_code_8* prefilter_ = nullptr;
  pcre2_real_match_data_8* data_ = nullptr;
  pcre2_real_match_context_8* context_ = nullptr;
  pcre2_real_jit_stack_8* jit_stack_ = nullptr;
  mutable bool jit_done_ = false;
  // The whole pattern, or for whole words the pattern inside the boundaries.
  std::unique_ptr<re2::RE2> re2_;
  bool re2_ascii_only_ = false;
  // The longest text one RE2 call searches (whole lines); a longer line goes to the
  // backtracking matcher, whose calls the budget can end.
  size_t re2_window_ = SIZE_MAX;
  // A literal every match holds (see required_literal), searched for first; may be empty.
  std::string needle_;
  // With word boundaries: the pattern without them, to find candidate lines in other text.
  std::unique_ptr<re2::RE2> re2_loose_;
  // Time spent matching is counted against the budget; the backtracking matcher's
  // callouts compare the clock with the deadline inside a call.
  mutable int64_t budget_ns_ = 0;
  mutable int64_t deadline_ns_ = 0;
};

// The text a file is searched as: a UTF-8 byte-order mark dropped, UTF-16 with a
// byte-order mark transcoded to UTF-8, anything else unchanged. Returns a view
// into `raw` or into `storage`.
std::string_view decode_file_text(std::string_view raw, std::string& storage);

}  // namespace quivet
