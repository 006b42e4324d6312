// Finding a vault by id; kept apart from the path rules so that code using only the
// rules does not pull in the configuration module.
#include "vault/vault_paths.hpp"

namespace quivet {

Result<Vault> resolve_vault(const App& app, std::string_view vault_id) {
  QUIVET_ASSIGN_OR_RETURN(Config config, load_config(app));
  for (const Vault& vault : config.vaults)
    if (vault.id == vault_id) return vault;
  return make_error("Vault not found: " + std::string(vault_id));
}

}  // namespace quivet
