// Finding a vault by id in config.json as it is on disk now.
#include "vault/vault_paths.hpp"

namespace quivet {

Result<Vault> resolve_vault(const App& app, std::string_view vault_id) {
  QUIVET_ASSIGN_OR_RETURN(Config config, load_config(app));
  for (const Vault& vault : config.vaults)
    if (vault.id == vault_id) return vault;
  return vault_not_found(vault_id);
}

Error vault_not_found(std::string_view vault_id) {
  return make_error(ErrorKind::VaultNotFound, "Vault not found: " + std::string(vault_id));
}

}  // namespace quivet
