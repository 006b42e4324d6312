#include "search/search_command.hpp"

#include <array>

#include "command_call/args.hpp"
#include "search/search.hpp"
#include "vault/vault_paths.hpp"

namespace quivet {

Result<std::vector<SearchMatch>> search_vault_by_id(const App& app, std::string_view vault_id, std::string_view query,
                                                    const SearchOptions& options) {
  QUIVET_ASSIGN_OR_RETURN(Vault vault, resolve_vault(app, vault_id));
  return search_vault(vault, query, options);
}

namespace {

void wrap_search_in_vault(CommandCall&& call) {
  args::run_now(
      call,
      [](App* app, const std::string& vault_id, const std::string& query,
         const SearchOptions& options) -> Result<nlohmann::ordered_json> {
        QUIVET_ASSIGN_OR_RETURN(auto matches, search_vault_by_id(*app, vault_id, query, options));
        return search_matches_to_json(matches);
      },
      args::app(), args::text("vaultId"), args::text("query"),
      args::record<SearchOptions>("options", parse_search_options_arg));
}

const std::array<CommandRow, 1> kRows = {{
    {"search_in_vault", CommandMode::Loop, wrap_search_in_vault},
}};

}  // namespace

std::span<const CommandRow> search_commands() { return kRows; }

}  // namespace quivet
