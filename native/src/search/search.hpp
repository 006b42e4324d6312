// Full-text search over the Markdown notes of one vault: an ignore-aware walk of the
// vault folder and a line search driven by PCRE2. Reads only; nothing is cached.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "store/config.hpp"
#include "runtime/app.hpp"
#include "quivet/result.hpp"
#include "quivet/strict_json.hpp"

namespace quivet {

struct SearchOptions {
  bool case_sensitive = false;
  bool whole_word = false;
  bool regex = false;
};

// One matching line. Offsets count raw bytes of the line (after a UTF-16 file has
// been transcoded to UTF-8); the text is the line decoded lossily, without trailing
// CR and LF characters.
struct SearchHit {
  uint64_t line_number = 0;  // from 1
  std::string line_content;
  uint64_t match_start = 0;
  uint64_t match_end = 0;
  bool operator==(const SearchHit&) const = default;
};

struct SearchMatch {
  std::string relative_path;    // components joined with "/"
  std::vector<SearchHit> hits;  // 1 to SEARCH_MAX_HITS_PER_FILE, in line order
  bool operator==(const SearchMatch&) const = default;
};

inline constexpr size_t SEARCH_MAX_FILES = 200;
inline constexpr size_t SEARCH_MAX_HITS_PER_FILE = 100;

// Where git's global configuration is looked up (core.excludesFile in the user's git
// config, else $XDG_CONFIG_HOME/git/ignore). Empty fields mean "not set".
struct SearchEnvironment {
  std::string home;
  std::string xdg_config_home;
  // HOME and XDG_CONFIG_HOME of the running process.
  static SearchEnvironment from_process();
};

// A query compiled once per search and reused for every file and every hit.
class LineMatcher;

// Collects the hits of one file: called once per matching line with the line's raw
// bytes (terminator included), its number and, when the line search already knows it,
// the line's first match (else the matcher runs once more over the line). Returns
// whether the file's search should go on; an error (a pattern too costly to match)
// fails the search. This one keeps them as SearchHit records.
class SearchHitSink {
 public:
  SearchHitSink(const LineMatcher& matcher, std::vector<SearchHit>& hits) : matcher_(matcher), hits_(&hits) {}
  virtual ~SearchHitSink() = default;
  Result<bool> matched(uint64_t line_number, std::string_view raw_line,
                       std::optional<std::pair<size_t, size_t>> first_match = std::nullopt);

 protected:
  // For a sink that keeps its hits its own way.
  explicit SearchHitSink(const LineMatcher& matcher) : matcher_(matcher) {}
  // One hit: `content` is the line's raw bytes without its trailing CR and LF characters,
  // not yet decoded. Returns whether the file's search should go on.
  virtual bool take(uint64_t line_number, std::string_view content, uint64_t match_start, uint64_t match_end);

 private:
  const LineMatcher& matcher_;
  std::vector<SearchHit>* hits_ = nullptr;
};

// Told of every file with hits as soon as it joins the result, in result order, on the
// searching thread; the result itself is still returned whole at the end.
using SearchMatchListener = std::function<void(const SearchMatch&)>;

// The search proper on a folder, each file with hits handed to `consume` as soon as its search
// ends, in walk order, and nothing kept: the match is lent, and what the consumer leaves in it
// is cleared for the next file, so one that keeps a match moves it out.
using SearchMatchConsumer = std::function<void(SearchMatch&)>;
Status search_folder_each(std::string_view root_text, std::string_view query, const SearchOptions& options,
                          const SearchEnvironment& environment, const SearchMatchConsumer& consume);

// The search proper on a folder, gathered into one list; `root_text` is the folder as the caller stored it
// (used in "vault path is not a directory: <root_text>").
Result<std::vector<SearchMatch>> search_folder(std::string_view root_text, std::string_view query,
                                               const SearchOptions& options, const SearchEnvironment& environment,
                                               const SearchMatchListener& on_match = {});

// On a resolved vault record (only its path is used), with the process environment.
Result<std::vector<SearchMatch>> search_vault(const Vault& vault, std::string_view query, const SearchOptions& options,
                                              const SearchMatchListener& on_match = {});

// Resolves the vault first (so an unknown id fails even for an empty query).
Result<std::vector<SearchMatch>> search_vault_by_id(const App& app, std::string_view vault_id, std::string_view query,
                                                    const SearchOptions& options,
                                                    const SearchMatchListener& on_match = {});

// The `options` argument: an object with the three Boolean keys, or an array of
// exactly three Booleans in the order caseSensitive, wholeWord, regex.
Result<SearchOptions> parse_search_options_arg(const json::Decoder& decoder, const json::Value& value);

// The search on a folder as the interface's command answers it: the compact JSON of the list
// search_folder returns, an array of {relativePath, hits: [{lineNumber, lineContent,
// matchStart, matchEnd}]}, written file by file as each search ends (`on_match` is told of
// each file first).
Result<std::string> search_folder_json(std::string_view root_text, std::string_view query,
                                       const SearchOptions& options, const SearchEnvironment& environment,
                                       const SearchMatchListener& on_match = {});

}  // namespace quivet
