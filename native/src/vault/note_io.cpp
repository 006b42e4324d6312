// The two note routines the interface and the agent interface share.
#include <string>

#include "quivet/atomic_file.hpp"
#include "vault/safe_write.hpp"
#include "vault/text.hpp"
#include "vault/vault_paths.hpp"

namespace quivet {

Result<std::string> read_vault_file(const Vault& vault, std::string_view relative_path) {
  QUIVET_ASSIGN_OR_RETURN(std::filesystem::path path, resolve_vault_path(vault, relative_path));
  std::string error;
  std::optional<std::string> bytes = read_file(path, &error);
  if (!bytes) return make_error("Failed to read " + std::string(relative_path) + ": " + error);
  if (!text::is_valid_utf8(*bytes))
    return make_error("Failed to read " + std::string(relative_path) + ": stream did not contain valid UTF-8");
  return std::move(*bytes);
}

Status write_vault_file(const Vault& vault, std::string_view relative_path, std::string_view content) {
  if (vault.readonly()) return make_error(std::string(kVaultReadonly));
  QUIVET_ASSIGN_OR_RETURN(std::filesystem::path path, resolve_vault_path(vault, relative_path));
  QUIVET_TRY(ensure_parent_dir(path));
  if (auto failure = replace_file_atomically(path, content))
    return make_error("Failed to write " + std::string(relative_path) + ": " + *failure);
  return {};
}

}  // namespace quivet
