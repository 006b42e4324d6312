// A vault's file operations beside reading and writing notes (vault_paths.hpp): stat,
// create, delete, rename and duplicate files and folders, Base64 reads, Markdown import
// and image assets. Every path goes through VaultEntry (vault/beneath.hpp); every change
// refuses a read-only vault before it looks at the path.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/config.hpp"
#include "quivet/result.hpp"

namespace quivet {

struct FileStat {
  uint64_t size_bytes = 0;  // 0 for a folder
  int64_t modified_ms = 0;  // whole milliseconds since 1970, 0 before it
};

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

}  // namespace quivet
