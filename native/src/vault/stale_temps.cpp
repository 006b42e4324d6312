/*
 * Walks a vault's folders and unlinks leftover temporary files older than a cutoff computed once
 * at the start. remove_stale_note_temps opens the vault folder, then clear_folder recurses through
 * descriptors and adds up the removals. A file or folder that fails is skipped and the walk goes
 * on.
 */
#include "vault/stale_temps.hpp"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "quivet/folder_listing.hpp"
#include "vault/beneath.hpp"
#include "vault/text.hpp"
#include "vault/vault_paths.hpp"

namespace quivet {

namespace {

constexpr size_t kTempHexDigits = 16;
constexpr std::string_view kTempSuffix = ".tmp";

// Takes over fd and closes it on return, after its subfolders are done.
size_t clear_folder(int fd, time_t cutoff, unsigned depth) {
  OwnedFd held(fd);
  auto listed = list_folder_at(fd);
  if (!listed) return 0;
  std::vector<FolderEntry>& listing = *listed;
  std::vector<std::string> folders, stale;
  for (FolderEntry& entry : listing) {
    const std::string& name = entry.name;
    // Tested before the dot check below, which would otherwise skip these names.
    if (is_note_writer_temp_name(name)) {
      struct stat info;
      // The comparison is strict: with a cutoff of 1000, a file changed at 999 goes and one
      // changed at 1000 stays.
      if (entry.type == EntryType::File && ::fstatat(fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISREG(info.st_mode) && info.st_mtime < cutoff)
        stale.push_back(std::move(entry.name));
      continue;
    }
    // The folders the scan lists: no hidden or ignored ones, no links.
    if (name.starts_with(".") || is_ignored_entry_name(name)) continue;
    if (entry.type == EntryType::Folder) folders.push_back(std::move(entry.name));
  }
  size_t removed = 0;
  for (const std::string& name : stale)
    if (::unlinkat(fd, name.c_str(), 0) == 0) ++removed;
  // A folder at the depth limit has its own leftovers removed, but its subfolders are not entered.
  if (depth >= kMaxScanDepth) return removed;
  for (const std::string& name : folders) {
    int child = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (child >= 0) removed += clear_folder(child, cutoff, depth + 1);
  }
  return removed;
}

}  // namespace

bool is_note_writer_temp_name(std::string_view name) {
  if (!name.starts_with(kAtomicTempPrefix) || !name.ends_with(kTempSuffix)) return false;
  std::string_view digits = name.substr(kAtomicTempPrefix.size());
  // Cannot overrun: the prefix ends in "-", which the suffix lacks, so the two never overlap. With
  // nothing between them, the size check refuses the name.
  digits.remove_suffix(kTempSuffix.size());
  if (digits.size() != kTempHexDigits) return false;
  for (char c : digits)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

size_t remove_stale_note_temps(const Vault& vault, std::chrono::seconds min_age) {
  if (text::contains_nul(vault.path)) return 0;
  int fd = ::open(vault.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return 0;
  time_t cutoff = ::time(nullptr) - static_cast<time_t>(min_age.count());
  return clear_folder(fd, cutoff, 1);
}

}  // namespace quivet
