// The compiled query and the line search over one file's text. Every pattern runs
// under PCRE2's match and depth limits and a total matching-time budget, so an
// agent's catastrophic pattern fails the search instead of holding a thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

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
  Result<std::optional<std::pair<size_t, size_t>>> run(pcre2_real_code_8* code, std::string_view subject,
                                                       size_t start) const;

  pcre2_real_code_8* code_ = nullptr;
  // Set when the text can be scanned whole for candidate lines; may equal code_.
  pcre2_real_code_8* prefilter_ = nullptr;
  pcre2_real_match_data_8* data_ = nullptr;
  pcre2_real_match_context_8* context_ = nullptr;
  pcre2_real_jit_stack_8* jit_stack_ = nullptr;
  // Matching is single-threaded within one search; these only account for time.
  mutable int64_t budget_ns_ = 0;
};

// Decodes bytes as UTF-8, replacing each maximal invalid subpart by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// The text a file is searched as: a UTF-8 byte-order mark dropped, UTF-16 with a
// byte-order mark transcoded to UTF-8, anything else unchanged. Returns a view
// into `raw` or into `storage`.
std::string_view decode_file_text(std::string_view raw, std::string& storage);

}  // namespace quivet
