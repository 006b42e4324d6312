// The folder tree of one vault: folders first, each list in byte order of the names.
#include <algorithm>
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "quivet/folder_listing.hpp"
#include "quivet/os_error.hpp"
#include "vault/beneath.hpp"
#include "vault/text.hpp"
#include "vault/vault_paths.hpp"

namespace quivet {

namespace fs = std::filesystem;

// Compares whole names, so "build" matches but "Build" and "build2" do not. The folder walks drop
// dotted names before asking, so there only names such as "dist" depend on this list.
bool is_ignored_entry_name(std::string_view name) {
  static constexpr std::array<std::string_view, 23> kIgnored = {
      ".hg",    ".git",        ".svn",        "dist",        "venv",         ".tox",
      "Pods",   "build",       ".next",       ".nuxt",       ".venv",        ".idea",
      "target", ".turbo",      ".cache",      ".gradle",     ".vscode",      ".DS_Store",
      "__pycache__", ".mypy_cache", "DerivedData", "node_modules", ".pytest_cache",
  };
  return std::find(kIgnored.begin(), kIgnored.end(), name) != kIgnored.end();
}

bool is_markdown_extension(std::string_view extension) {
  std::string lower = text::ascii_lower(extension);
  return lower == "md" || lower == "markdown";
}

// The last dot decides: "a.md.txt" is tested as "txt" and fails, and a name without a dot fails at
// once.
bool has_markdown_extension(std::string_view name) {
  size_t dot = name.rfind('.');
  return dot != std::string_view::npos && is_markdown_extension(name.substr(dot + 1));
}

namespace {

// A path may hold bytes that are not UTF-8, so it is converted before it joins the message.
Error unreadable_folder(const fs::path& folder, int errno_value) {
  return os_failure(errno_value, "Failed to read directory " + text::to_utf8_lossy(folder.native()) + ": ");
}

// Lists the folder open at `fd` (taken over); each subfolder is opened from it without
// following a link, so a folder swapped for a link meanwhile is never entered.
Result<std::vector<FileEntry>> scan_open_folder(int fd, const fs::path& folder, const std::string& prefix,
                                                bool markdown_only, unsigned depth) {
  // Closes the descriptor on every return, errors included. It stays open while subfolders are
  // scanned, because they are opened relative to it, so a deep tree holds one per level.
  OwnedFd held(fd);
  auto listed = list_folder_at(fd);
  if (!listed) return unreadable_folder(folder, listed.failure().os_error);
  const std::vector<FolderEntry>& listing = *listed;
  std::vector<FileEntry> folders, files;
  for (const FolderEntry& entry : listing) {
    // The converted name is for filtering and output; opening a subfolder below still uses the raw
    // entry.name, since a name altered by the conversion would not be found.
    std::string name = text::to_utf8_lossy(entry.name);
    if (name.starts_with(".")) continue;
    if (is_ignored_entry_name(name)) continue;
    if (entry.type == EntryType::Other) continue;
    // Prefix "a" and name "b.md" give "a/b.md". At the top no slash is added, as clean_relative
    // refuses a path that starts with one.
    std::string relative_path = prefix.empty() ? name : prefix + "/" + name;
    if (entry.type == EntryType::Folder) {
      std::vector<FileEntry> children;
      // At depth 64 a subfolder is not opened and keeps an empty list, so markdown_only then drops
      // it.
      if (depth + 1 <= kMaxScanDepth) {
        fs::path entry_path = folder / entry.name;
        int child = ::openat(fd, entry.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child < 0) {
          // Replaced by a link or a file since it was listed.
          if (errno == ELOOP || errno == ENOTDIR) continue;
          // Any other failure, such as a folder without read permission, ends the whole scan with
          // an error, from whatever depth it occurs.
          return unreadable_folder(entry_path, errno);
        }
        QUIVET_ASSIGN_OR_RETURN(children, scan_open_folder(child, entry_path, relative_path, markdown_only, depth + 1));
      }
      // Children are already filtered here, so a folder goes when no note was found at any level
      // below it.
      if (markdown_only && children.empty()) continue;
      folders.push_back({std::move(name), std::move(relative_path), true, std::move(children)});
      continue;
    }
    if (markdown_only && !has_markdown_extension(name)) continue;
    files.push_back({std::move(name), std::move(relative_path), false, {}});
  }
  // Byte order puts "B" before "a". Two raw names can convert to the same text; the stable sort
  // keeps those in listing order.
  auto by_name = [](const FileEntry& a, const FileEntry& b) { return a.name < b.name; };
  std::stable_sort(folders.begin(), folders.end(), by_name);
  std::stable_sort(files.begin(), files.end(), by_name);
  for (FileEntry& file : files) folders.push_back(std::move(file));
  return folders;
}

}  // namespace

Result<std::vector<FileEntry>> scan_dir(const fs::path& folder, const std::string& prefix, bool markdown_only,
                                        unsigned depth) {
  // Guards direct callers that pass a larger depth; scan_vault starts at 1. The result is an empty
  // list, not an error.
  if (depth > kMaxScanDepth) return std::vector<FileEntry>();
  // Links are followed here, unlike for subfolders, so a vault folder may itself be reached
  // through one.
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return unreadable_folder(folder, errno);
  return scan_open_folder(fd, folder, prefix, markdown_only, depth);
}

Result<FileEntry> scan_vault(const Vault& vault, bool markdown_only) {
  struct stat info;
  // The NUL test comes first because stat would stop at that byte and examine a different path.
  if (text::contains_nul(vault.path) || ::stat(vault.path.c_str(), &info) != 0)
    return make_error(ErrorKind::NotFound, "Vault root not found: " + vault.path);
  if (!S_ISDIR(info.st_mode)) return make_error(ErrorKind::InvalidInput, "Vault root is not a directory: " + vault.path);
  QUIVET_ASSIGN_OR_RETURN(std::vector<FileEntry> children, scan_dir(fs::path(vault.path), "", markdown_only, 1));
  // The root carries an empty name and path, so its children's paths start with their own names.
  return FileEntry{"", "", true, std::move(children)};
}

nlohmann::ordered_json file_entry_to_json(const FileEntry& entry) {
  nlohmann::ordered_json out;
  out["name"] = entry.name;
  out["relativePath"] = entry.relative_path;
  out["isDirectory"] = entry.is_directory;
  // Only folders get "children", and an empty folder gets [], so readers can tell it from a file.
  if (entry.is_directory) {
    out["children"] = nlohmann::ordered_json::array();
    for (const FileEntry& child : entry.children) out["children"].push_back(file_entry_to_json(child));
  }
  return out;
}

}  // namespace quivet
