// The vault's file commands: each wraps one vault operation (vault/file_ops.hpp,
// vault/vault_paths.hpp), and the hand-offs of files, folders and web addresses to the
// desktop.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "command_call/command_row.hpp"
#include "store/config.hpp"
#include "vault/file_ops.hpp"
#include "runtime/app.hpp"
#include "quivet/result.hpp"

namespace quivet {

nlohmann::ordered_json file_stat_to_json(const FileStat& stat);

Status open_vault_path_external(App& app, const Vault& vault, std::string_view relative_path);
Status reveal_vault_path(App& app, const Vault& vault, std::string_view relative_path);

// The address trimmed of white space, or the refusal.
Result<std::string> validate_open_url(std::string_view url);
Status open_url_checked(App& app, std::string_view url);

// This area's rows of the command table.
std::span<const CommandRow> file_commands();

}  // namespace quivet
