#include "search/search_command.hpp"

#include <array>
#include <chrono>

#include "command_call/args.hpp"
#include "search/search.hpp"
#include "vault/vault_paths.hpp"

namespace quivet {

Result<std::vector<SearchMatch>> search_vault_by_id(const App& app, std::string_view vault_id, std::string_view query,
                                                    const SearchOptions& options, const SearchMatchListener& on_match) {
  QUIVET_ASSIGN_OR_RETURN(Vault vault, resolve_vault(app, vault_id));
  return search_vault(vault, query, options, on_match);
}

namespace {

// Sent while a search asked with a `progressId` runs: the files with hits found since the
// last batch, so the page can show the first hits before the walk ends.
constexpr const char* kSearchProgressEvent = "search-progress";

// The first file with hits goes out at once; later ones are gathered for a short while, so
// a broad query costs the page a few batches rather than one event per file.
constexpr auto kBatchInterval = std::chrono::milliseconds(100);

nlohmann::json match_event_json(const SearchMatch& match) {
  nlohmann::json hits = nlohmann::json::array();
  for (const SearchHit& hit : match.hits)
    hits.push_back({{"lineNumber", hit.line_number},
                    {"lineContent", hit.line_content},
                    {"matchStart", hit.match_start},
                    {"matchEnd", hit.match_end}});
  return {{"relativePath", match.relative_path}, {"hits", std::move(hits)}};
}

class ProgressBatches {
 public:
  ProgressBatches(App& app, std::string search_id) : app_(app), search_id_(std::move(search_id)) {}

  void add(const SearchMatch& match) {
    pending_.push_back(match_event_json(match));
    auto now = std::chrono::steady_clock::now();
    if (sent_any_ && now - last_sent_ < kBatchInterval) return;
    sent_any_ = true;
    last_sent_ = now;
    app_.emit(kSearchProgressEvent, {{"searchId", search_id_}, {"matches", std::move(pending_)}});
    pending_ = nlohmann::json::array();
  }

 private:
  App& app_;
  std::string search_id_;
  nlohmann::json pending_ = nlohmann::json::array();
  bool sent_any_ = false;
  std::chrono::steady_clock::time_point last_sent_;
};

// The reply's JSON text, written straight from the matches (search_folder_json); the
// command layer sends what `encode` returns, found here for this type by argument lookup.
struct SearchAnswer {
  std::string json;
};
std::string encode(SearchAnswer& answer) { return std::move(answer.json); }

Result<SearchAnswer> run_search(App* app, const std::string& vault_id, const std::string& query,
                                          const SearchOptions& options, const std::optional<std::string>& progress_id) {
  SearchMatchListener on_match;
  std::shared_ptr<ProgressBatches> batches;
  if (progress_id) {
    batches = std::make_shared<ProgressBatches>(*app, *progress_id);
    on_match = [batches](const SearchMatch& match) { batches->add(match); };
  }
  // Files still gathered when the walk ends are not sent: the reply holds every match.
  QUIVET_ASSIGN_OR_RETURN(Vault vault, resolve_vault(*app, vault_id));
  QUIVET_ASSIGN_OR_RETURN(std::string answer,
                          search_folder_json(vault.path, query, options, SearchEnvironment::from_process(), on_match));
  return SearchAnswer{std::move(answer)};
}

void wrap_search_in_vault(CommandCall&& call) {
  // A search that reports progress walks on the blocking pool, so the event loop stays free to
  // deliver its batches and draw them; without one it answers at once on the calling thread.
  auto progress = args::take_optional_text(call, "progressId");
  if (progress.ok() && progress.value()) {
    args::run_in_pool(std::move(call), "search failed: ", run_search, args::app(), args::text("vaultId"),
                      args::text("query"), args::record<SearchOptions>("options", parse_search_options_arg),
                      args::optional_text("progressId"));
    return;
  }
  args::run_now(call, run_search, args::app(), args::text("vaultId"), args::text("query"),
                args::record<SearchOptions>("options", parse_search_options_arg), args::optional_text("progressId"));
}

const std::array<CommandRow, 1> kRows = {{
    {"search_in_vault", CommandMode::Loop, wrap_search_in_vault},
}};

}  // namespace

std::span<const CommandRow> search_commands() { return kRows; }

}  // namespace quivet
