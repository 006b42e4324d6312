// The folder tree of one vault: folders first, each list in byte order of the names.
#include <algorithm>
#include <array>
#include <cerrno>
#include <dirent.h>
#include <memory>
#include <sys/stat.h>

#include "quivet/os_error.hpp"
#include "vault/text.hpp"
#include "vault/vault_paths.hpp"

namespace quivet {

namespace fs = std::filesystem;

bool is_ignored_entry_name(std::string_view name) {
  static constexpr std::array<std::string_view, 23> kIgnored = {
      ".hg",    ".git",        ".svn",        "dist",        "venv",         ".tox",
      "Pods",   "build",       ".next",       ".nuxt",       ".venv",        ".idea",
      "target", ".turbo",      ".cache",      ".gradle",     ".vscode",      ".DS_Store",
      "__pycache__", ".mypy_cache", "DerivedData", "node_modules", ".pytest_cache",
  };
  return std::find(kIgnored.begin(), kIgnored.end(), name) != kIgnored.end();
}

namespace {

bool is_markdown_name(std::string_view name) {
  std::string lower = text::ascii_lower(name);
  return lower.ends_with(".md") || lower.ends_with(".markdown");
}

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// The entry's own type, never following a link.
bool entry_type(const fs::path& entry_path, const dirent* entry, bool* is_link, bool* is_directory) {
  if (entry->d_type != DT_UNKNOWN) {
    *is_link = entry->d_type == DT_LNK;
    *is_directory = entry->d_type == DT_DIR;
    return true;
  }
  struct stat info;
  if (::lstat(entry_path.c_str(), &info) != 0) return false;
  *is_link = S_ISLNK(info.st_mode);
  *is_directory = S_ISDIR(info.st_mode);
  return true;
}

}  // namespace

Result<std::vector<FileEntry>> scan_dir(const fs::path& folder, const std::string& prefix, bool markdown_only,
                                        unsigned depth) {
  if (depth > kMaxScanDepth) return std::vector<FileEntry>();
  std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
  if (!dir)
    return make_error("Failed to read directory " + text::to_utf8_lossy(folder.native()) + ": " + last_os_error());
  std::vector<FileEntry> folders, files;
  while (true) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (!entry) {
      if (errno != 0) return make_error("Failed to read entry: " + last_os_error());
      break;
    }
    std::string_view raw_name(entry->d_name);
    if (raw_name == "." || raw_name == "..") continue;
    std::string name = text::to_utf8_lossy(raw_name);
    if (name.starts_with(".")) continue;
    if (is_ignored_entry_name(name)) continue;
    fs::path entry_path = folder / raw_name;
    bool is_link = false, is_directory = false;
    if (!entry_type(entry_path, entry, &is_link, &is_directory))
      return make_error("Failed to read entry: " + last_os_error());
    if (is_link) continue;
    std::string relative_path = prefix.empty() ? name : prefix + "/" + name;
    if (is_directory) {
      QUIVET_ASSIGN_OR_RETURN(std::vector<FileEntry> children,
                              scan_dir(entry_path, relative_path, markdown_only, depth + 1));
      if (markdown_only && children.empty()) continue;
      folders.push_back({std::move(name), std::move(relative_path), true, std::move(children)});
      continue;
    }
    if (markdown_only && !is_markdown_name(name)) continue;
    files.push_back({std::move(name), std::move(relative_path), false, {}});
  }
  auto by_name = [](const FileEntry& a, const FileEntry& b) { return a.name < b.name; };
  std::stable_sort(folders.begin(), folders.end(), by_name);
  std::stable_sort(files.begin(), files.end(), by_name);
  for (FileEntry& file : files) folders.push_back(std::move(file));
  return folders;
}

Result<FileEntry> scan_vault(const Vault& vault, bool markdown_only) {
  struct stat info;
  if (text::contains_nul(vault.path) || ::stat(vault.path.c_str(), &info) != 0)
    return make_error("Vault root not found: " + vault.path);
  if (!S_ISDIR(info.st_mode)) return make_error("Vault root is not a directory: " + vault.path);
  QUIVET_ASSIGN_OR_RETURN(std::vector<FileEntry> children, scan_dir(fs::path(vault.path), "", markdown_only, 1));
  return FileEntry{"", "", true, std::move(children)};
}

nlohmann::ordered_json file_entry_to_json(const FileEntry& entry) {
  nlohmann::ordered_json out;
  out["name"] = entry.name;
  out["relativePath"] = entry.relative_path;
  out["isDirectory"] = entry.is_directory;
  if (entry.is_directory) {
    out["children"] = nlohmann::ordered_json::array();
    for (const FileEntry& child : entry.children) out["children"].push_back(file_entry_to_json(child));
  }
  return out;
}

}  // namespace quivet
