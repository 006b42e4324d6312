// The vault registry in config.json (add, create, create with sample notes, update,
// remove), cloning a git repository into a new vault, the folder picker and the scan.
// Nothing here deletes a folder or a file: removing a vault forgets its record.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "command_call/command_row.hpp"
#include "store/config.hpp"
#include "runtime/app.hpp"
#include "quivet/result.hpp"

namespace quivet {

Vault new_vault_record(std::string name, std::string path, VaultMode mode, std::string color);

Result<Vault> add_existing_vault(Config& config, const std::string& name, const std::string& path, VaultMode mode,
                                 const std::string& color);
Result<Vault> create_vault_folder(Config& config, const std::string& parent_dir, const std::string& name,
                                  VaultMode mode, const std::string& color);
Result<Vault> create_sample_vault(Config& config, const std::string& parent_dir, const std::string& name,
                                  VaultMode mode, const std::string& color);
Result<Vault> update_vault_record(Config& config, const std::string& id, const std::optional<std::string>& name,
                                  const std::optional<VaultMode>& mode);
Status remove_vault_record(Config& config, const std::string& id);

// Repository addresses: https, http, ssh and git URLs, and user@host:path.
Status check_repo_url(std::string_view url);
// The last path segment without trailing "/" and ".git".
Result<std::string> vault_name_from_url(std::string_view url);

// Clones into <parentDir>/<name> and builds the record (not stored).
Result<Vault> clone_vault_repo(const std::string& parent_dir, const std::string& repo_url, VaultMode mode,
                               const std::string& color);
// Clones, then appends the record to the configuration as it stands after git ended.
Result<Vault> vault_clone_git_blocking(App& app, const std::string& parent_dir, const std::string& repo_url,
                                       VaultMode mode, const std::string& color);

// This area's rows of the command table.
std::span<const CommandRow> vault_commands();

}  // namespace quivet
