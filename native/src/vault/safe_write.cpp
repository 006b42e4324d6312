#include "vault/safe_write.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

#include "quivet/random.hpp"
#include "vault/vault_paths.hpp"

namespace quivet {

namespace fs = std::filesystem;

Status replace_file_atomically(const fs::path& target, const FileFiller& fill) {
  fs::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  std::string name(kAtomicTempPrefix);
  name += random_hex(8);
  name += ".tmp";
  return atomic_replace(target, fill,
                        AtomicWriteOptions{.temporary = folder / name,
                                           .temporary_name = TemporaryName::FreshWhenTaken,
                                           .mode = 0666,
                                           .keep_mode = true,
                                           .refuse_unwritable_target = true,
                                           .create_parent = false});
}

Status replace_file_atomically(const fs::path& target, std::string_view bytes) {
  return replace_file_atomically(target, fill_with_bytes(bytes));
}

Status replace_file_atomically_at(int folder, const std::string& name, const FileFiller& fill) {
  struct stat info {};
  const bool regular = ::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode);
  // A rename would leave the other names of the file on the old text.
  if (regular && info.st_nlink > 1) return rewrite_in_place_at(folder, name, fill, rewrite_recovery_folder());
  Status replaced = atomic_replace_at(folder, name, kAtomicTempPrefix, fill);
  const int failure = replaced ? 0 : replaced.failure().os_error;
  // The folder refuses new files, but the file itself may be written.
  if (regular && (failure == EACCES || failure == EPERM) &&
      ::faccessat(folder, name.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) == 0)
    return rewrite_in_place_at(folder, name, fill, rewrite_recovery_folder());
  return replaced;
}

Status publish_new_file_at(int folder, const std::string& name, const FileFiller& fill, mode_t mode, ModeUse mode_use) {
  return atomic_publish_at(folder, name, kAtomicTempPrefix, fill, mode, mode_use);
}

}  // namespace quivet
