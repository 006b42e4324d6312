// The one chokepoint for paths inside a vault: every file, search, watch and agent
// operation finds its vault and resolves its relative path here. Thread-safe: no
// routine keeps state, and every lookup sees config.json as it is on disk now.
//
// Path rules, in the order they apply to one vault-relative path:
//  1. A NUL byte anywhere refuses the path.
//  2. A path that starts with "/" or "\" is refused.
//  3. "/" and "\" both separate components; empty components count for nothing.
//  4. "." is dropped; ".." removes the previous kept component, and refuses the path
//     when there is none.
//  5. A component that starts with an ASCII letter and ":" (a drive) refuses the path.
//  6. Walking the kept components below the canonical vault folder, an entry that is a
//     symbolic link (last one included) refuses the path; a missing entry ends the walk.
// Every refusal is "Path outside vault".
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "store/config.hpp"
#include "runtime/app.hpp"
#include "quivet/result.hpp"

namespace quivet {

inline constexpr std::string_view kPathOutsideVault = "Path outside vault";
inline constexpr std::string_view kVaultReadonly = "Vault is readonly";
// Those two texts with their kinds (OutsideVault, ReadOnly).
Error outside_vault_error();
Error vault_readonly_error();

// Loads config.json (as it is on disk now) and returns a copy of the first vault with exactly this id;
// vault_not_found(id) or "Cannot resolve app config dir: <error>".
Result<Vault> resolve_vault(const App& app, std::string_view vault_id);
// "Vault not found: <id>", of kind VaultNotFound.
Error vault_not_found(std::string_view vault_id);

// Rules 1 to 5. The kept components, empty for the vault folder itself.
Result<std::vector<std::string>> clean_relative(std::string_view relative_path);

// Rule 6 below `root` (the vault's stored folder). A root that cannot be canonicalised
// skips the check: the operation that follows fails on its own.
Status ensure_no_symlink_escape(const std::filesystem::path& root, const std::vector<std::string>& components);
Status ensure_no_symlink_escape(const Vault& vault, const std::vector<std::string>& components);

// clean_relative + ensure_no_symlink_escape, then joined onto the vault's stored folder
// (the empty path gives the folder followed by one separator). The path can change
// meaning after the check: routines that read or write open through VaultEntry
// (vault/beneath.hpp) instead; this is for handing a path to other programs.
Result<std::filesystem::path> resolve_vault_path(const Vault& vault, std::string_view relative_path);

// Creates every missing folder above `target`
// ("Failed to create parent directory: <error>").
Status ensure_parent_dir(const std::filesystem::path& target);

// Notes are replaced through a hidden sibling file with this prefix; the scan, the
// search and the watcher never show such names.
inline constexpr std::string_view kAtomicTempPrefix = ".quivet-tmp-";
bool is_atomic_temp_name(std::string_view name);

// A note's whole text ("Failed to read <path>: <error>"; not UTF-8: "stream did not
// contain valid UTF-8").
Result<std::string> read_vault_file(const Vault& vault, std::string_view relative_path);

// Replaces or creates a note atomically: the old text or the new one is on disk, never
// a mix. "Vault is readonly" before the path is looked at; "Failed to write <path>: <error>".
Status write_vault_file(const Vault& vault, std::string_view relative_path, std::string_view content);

// Creates a note only when nothing exists at its name, through the vault folder's
// descriptor as write_vault_file does: true when written, false when the name is taken.
// Errors as write_vault_file's, without the read-only check.
Result<bool> publish_vault_file(const Vault& vault, std::string_view relative_path, std::string_view content);

struct FileEntry {
  std::string name;
  std::string relative_path;
  bool is_directory = false;
  std::vector<FileEntry> children;  // folders only
};

// The 23 names the scan and the watcher never show (exact, case-sensitive).
bool is_ignored_entry_name(std::string_view name);

// A note's extension, without its dot: "md" or "markdown" in any case.
bool is_markdown_extension(std::string_view extension);
// A name that ends in "." and a note's extension (".md" alone included).
bool has_markdown_extension(std::string_view name);

// Deepest listing read: a folder this many levels below the vault folder is listed empty.
inline constexpr unsigned kMaxScanDepth = 64;

Result<FileEntry> scan_vault(const Vault& vault, bool markdown_only);
Result<std::vector<FileEntry>> scan_dir(const std::filesystem::path& folder, const std::string& prefix,
                                        bool markdown_only, unsigned depth);
nlohmann::ordered_json file_entry_to_json(const FileEntry& entry);

}  // namespace quivet
