#include "vault/vault_paths.hpp"

#include <cerrno>
#include <sys/stat.h>

#include <mutex>
#include <optional>
#include <unordered_map>

#include "quivet/os_error.hpp"
#include "vault/text.hpp"

namespace quivet {

namespace fs = std::filesystem;

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

Error outside_vault() { return outside_vault_error(); }

}  // namespace

Error outside_vault_error() { return make_error(ErrorKind::OutsideVault, std::string(kPathOutsideVault)); }

Error vault_readonly_error() { return make_error(ErrorKind::ReadOnly, std::string(kVaultReadonly)); }

Result<std::vector<std::string>> clean_relative(std::string_view relative_path) {
  // The operating system would stop reading a path at a NUL byte and so act on a
  // different name than the one checked.
  if (text::contains_nul(relative_path)) return outside_vault();
  if (!relative_path.empty() && is_separator(relative_path.front())) return outside_vault();
  std::vector<std::string> kept;
  size_t i = 0;
  while (i < relative_path.size()) {
    size_t end = i;
    while (end < relative_path.size() && !is_separator(relative_path[end])) ++end;
    std::string_view component = relative_path.substr(i, end - i);
    i = end + 1;
    if (component.empty() || component == ".") continue;
    if (component == "..") {
      if (kept.empty()) return outside_vault();
      kept.pop_back();
      continue;
    }
    if (component.size() >= 2 && is_ascii_letter(component[0]) && component[1] == ':') return outside_vault();
    kept.emplace_back(component);
  }
  return kept;
}

namespace {

// The real path of each vault folder, kept for the life of the process: resolving it costs a
// system call per component of the folder's path on every access. The walk below is a first
// check only: every open goes through the folder's descriptor without following any link
// (vault/beneath.hpp), so a folder moved or relinked since cannot widen what is reached.
std::optional<fs::path> canonical_root(const fs::path& root) {
  static std::mutex mutex;
  static std::unordered_map<std::string, fs::path> known;
  constexpr size_t kMaxKnown = 256;
  {
    std::lock_guard lock(mutex);
    if (auto found = known.find(root.native()); found != known.end()) return found->second;
  }
  std::error_code ec;
  fs::path resolved = fs::canonical(root, ec);
  // A folder that cannot be resolved now may appear later: nothing is kept for it.
  if (ec) return std::nullopt;
  std::lock_guard lock(mutex);
  if (known.size() >= kMaxKnown) known.clear();
  known.emplace(root.native(), resolved);
  return resolved;
}

}  // namespace

Status ensure_no_symlink_escape(const fs::path& root, const std::vector<std::string>& components) {
  std::optional<fs::path> resolved = canonical_root(root);
  if (!resolved) return {};
  fs::path current = std::move(*resolved);
  for (const std::string& component : components) {
    current /= component;
    struct stat info;
    if (::lstat(current.c_str(), &info) != 0) return {};
    if (S_ISLNK(info.st_mode)) return outside_vault();
  }
  return {};
}

Status ensure_no_symlink_escape(const Vault& vault, const std::vector<std::string>& components) {
  // A stored folder with a NUL byte would be cut short by the operating system.
  if (text::contains_nul(vault.path)) return outside_vault();
  return ensure_no_symlink_escape(fs::path(vault.path), components);
}

Result<fs::path> resolve_vault_path(const Vault& vault, std::string_view relative_path) {
  QUIVET_ASSIGN_OR_RETURN(std::vector<std::string> components, clean_relative(relative_path));
  QUIVET_TRY(ensure_no_symlink_escape(vault, components));
  fs::path joined(vault.path);
  if (components.empty()) return joined / "";
  for (const std::string& component : components) joined /= component;
  return joined;
}

Status ensure_parent_dir(const fs::path& target) {
  fs::path parent = target.parent_path();
  if (parent.empty()) return {};
  struct stat info;
  if (::stat(parent.c_str(), &info) == 0) return {};
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) return os_failure(ec, "Failed to create parent directory: ");
  return {};
}

bool is_atomic_temp_name(std::string_view name) { return name.starts_with(kAtomicTempPrefix); }

}  // namespace quivet
