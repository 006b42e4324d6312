// The folder tree of one vault: folders first, each list in byte order of the names.
#include <algorithm>
#include <array>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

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

// The entry's own type, never following a link: a folder, a regular file, or something
// else (a link, a FIFO, a device, a socket) that is never listed.
enum class EntryKind { Folder, File, Other };

bool entry_kind(int folder, const dirent* entry, EntryKind* kind) {
  unsigned char type = entry->d_type;
  if (type == DT_UNKNOWN) {
    struct stat info;
    if (::fstatat(folder, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) return false;
    type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISREG(info.st_mode) ? DT_REG : DT_LNK;
  }
  *kind = type == DT_DIR ? EntryKind::Folder : type == DT_REG ? EntryKind::File : EntryKind::Other;
  return true;
}

Error unreadable_folder(const fs::path& folder, int errno_value) {
  return make_error("Failed to read directory " + text::to_utf8_lossy(folder.native()) + ": " +
                    os_error_text(errno_value));
}

// Lists the folder open at `fd` (taken over); each subfolder is opened from it without
// following a link, so a folder swapped for a link meanwhile is never entered.
Result<std::vector<FileEntry>> scan_open_folder(int fd, const fs::path& folder, const std::string& prefix,
                                                bool markdown_only, unsigned depth) {
  std::unique_ptr<DIR, DirCloser> dir(::fdopendir(fd));
  if (!dir) {
    int failure = errno;
    ::close(fd);
    return unreadable_folder(folder, failure);
  }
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
    EntryKind kind;
    if (!entry_kind(fd, entry, &kind)) return make_error("Failed to read entry: " + last_os_error());
    if (kind == EntryKind::Other) continue;
    std::string relative_path = prefix.empty() ? name : prefix + "/" + name;
    if (kind == EntryKind::Folder) {
      std::vector<FileEntry> children;
      if (depth + 1 <= kMaxScanDepth) {
        fs::path entry_path = folder / raw_name;
        int child = ::openat(fd, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child < 0) {
          // Replaced by a link or a file since it was listed.
          if (errno == ELOOP || errno == ENOTDIR) continue;
          return unreadable_folder(entry_path, errno);
        }
        QUIVET_ASSIGN_OR_RETURN(children, scan_open_folder(child, entry_path, relative_path, markdown_only, depth + 1));
      }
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

}  // namespace

Result<std::vector<FileEntry>> scan_dir(const fs::path& folder, const std::string& prefix, bool markdown_only,
                                        unsigned depth) {
  if (depth > kMaxScanDepth) return std::vector<FileEntry>();
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return unreadable_folder(folder, errno);
  return scan_open_folder(fd, folder, prefix, markdown_only, depth);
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
