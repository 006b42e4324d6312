// The one chokepoint for paths inside a vault: every file, search, watch and agent
// operation finds its vault and resolves its relative path here. Thread-safe.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/config.hpp"
#include "lib/app.hpp"
#include "quivet/result.hpp"

namespace quivet {

// Loads config.json afresh and returns a copy of the vault with exactly this id;
// "Vault not found: <id>" or "Cannot resolve app config dir: <error>".
Result<Vault> resolve_vault(const App& app, std::string_view vault_id);

// Lexical clean-up: "." dropped, ".." removes the previous kept component; a ".."
// with nothing to remove, a root or a drive prefix fails with "Path outside vault".
// Both "/" and "\" separate components. A NUL byte is refused.
Result<std::vector<std::string>> clean_relative(std::string_view relative_path);

// Walks the kept components below the vault folder; a link fails with
// "Path outside vault"; a missing component ends the walk successfully.
Status ensure_no_symlink_escape(const std::filesystem::path& root, const std::vector<std::string>& components);

// clean_relative + ensure_no_symlink_escape, then joined onto the vault's folder.
Result<std::filesystem::path> resolve_vault_path(const Vault& vault, std::string_view relative_path);

// Creates every missing parent folder of `target`
// ("Failed to create parent directory: <error>").
Status ensure_parent_dir(const std::filesystem::path& target);

Result<std::string> read_vault_file(const Vault& vault, std::string_view relative_path);
Status write_vault_file(const Vault& vault, std::string_view relative_path, std::string_view content);

struct FileEntry {
  std::string name;
  std::string relative_path;
  bool is_directory = false;
  std::vector<FileEntry> children;  // folders only
};

// Names the scan, the search and the watcher never show.
bool is_ignored_entry_name(std::string_view name);

Result<FileEntry> scan_vault(const Vault& vault, bool markdown_only);
nlohmann::ordered_json file_entry_to_json(const FileEntry& entry);

}  // namespace quivet
