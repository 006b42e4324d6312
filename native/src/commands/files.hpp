// The vault's file commands: notes and folders, Base64 reads, Markdown import, image
// assets, and the hand-offs of files, folders and web addresses to the desktop. Every
// vault path goes through vault/vault_paths.hpp; every write refuses a read-only vault
// before it looks at the path.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "command_call/command_row.hpp"
#include "store/config.hpp"
#include "runtime/app.hpp"
#include "quivet/result.hpp"

namespace quivet {

struct FileStat {
  uint64_t size_bytes = 0;  // 0 for a folder
  int64_t modified_ms = 0;  // whole milliseconds since 1970, 0 before it
};
nlohmann::ordered_json file_stat_to_json(const FileStat& stat);

inline constexpr uint64_t kMaxBase64Bytes = 26'214'400;
inline constexpr uint64_t kMaxAssetBytes = 26'214'400;

// A file name's stem and extension: the last "." separates them, unless it is the
// name's first character (".env" is all stem). "a." has the empty extension.
struct NameParts {
  std::string stem;
  std::optional<std::string> extension;
};
NameParts split_file_name(std::string_view name);

Result<FileStat> stat_vault_file(const Vault& vault, std::string_view relative_path);
Status create_vault_file(const Vault& vault, std::string_view relative_path);
Status delete_vault_file(const Vault& vault, std::string_view relative_path);
Status rename_vault_path(const Vault& vault, std::string_view old_path, std::string_view new_path);
Status create_vault_subfolder(const Vault& vault, std::string_view relative_path);
Status delete_vault_subfolder(const Vault& vault, std::string_view relative_path);
Result<std::string> duplicate_vault_file(const Vault& vault, std::string_view relative_path);
Result<std::string> read_vault_file_base64(const Vault& vault, std::string_view relative_path, uint64_t cap);

Result<std::vector<std::string>> import_markdown_files(const Vault& vault, const std::vector<std::string>& sources,
                                                       std::string_view target_parent);
Result<std::string> write_asset(const Vault& vault, std::string_view doc_relative_path, std::string_view assets_dir,
                                std::string_view file_name, std::string_view bytes);
Status delete_vault_asset(const Vault& vault, std::string_view relative_path);

Status open_vault_path_external(App& app, const Vault& vault, std::string_view relative_path);
Status reveal_vault_path(App& app, const Vault& vault, std::string_view relative_path);

// The address trimmed of white space, or the refusal.
Result<std::string> validate_open_url(std::string_view url);
Status open_url_checked(App& app, std::string_view url);

// This area's rows of the command table.
std::span<const CommandRow> file_commands();

}  // namespace quivet
