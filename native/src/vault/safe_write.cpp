/*
 * Hands the vault's writes to the shared atomic writer under the vault's own temporary-file
 * prefix. The path-based calls build the temporary name here and derive their options from
 * ExistingFile; the form taking text only wraps its bytes in a filler. The descriptor-based pair
 * works on an entry of a folder the caller holds open.
 */
#include "vault/safe_write.hpp"

#include "quivet/random.hpp"
#include "vault/vault_paths.hpp"

namespace quivet {

namespace fs = std::filesystem;

Status replace_file_atomically(const fs::path& target, const FileFiller& fill, ExistingFile existing) {
  fs::path folder = target.parent_path();
  // A bare name such as "a.md" has an empty parent; "." keeps the temporary file beside the
  // target, as a rename cannot cross file systems.
  if (folder.empty()) folder = ".";
  // Must keep the form is_note_writer_temp_name accepts, or the sweep would pass leftovers by.
  std::string name(kAtomicTempPrefix);
  name += random_hex(8);
  name += ".tmp";
  const bool users_file = existing == ExistingFile::KeepLinksAndOwner;
  return atomic_replace(target, fill,
                        AtomicWriteOptions{.temporary = folder / name,
                                           .temporary_name = TemporaryName::FreshWhenTaken,
                                           .mode = 0666,
                                           .keep_mode = true,
                                           .refuse_unwritable_target = true,
                                           .create_parent = false,
                                           .follow_links = users_file,
                                           .rewrite_when_renaming_harms = users_file,
                                           .recovery_folder = users_file ? rewrite_recovery_folder() : std::nullopt});
}

Status replace_file_atomically(const fs::path& target, std::string_view bytes, ExistingFile existing) {
  return replace_file_atomically(target, fill_with_bytes(bytes), existing);
}

Status replace_file_atomically_at(int folder, const std::string& name, const FileFiller& fill) {
  return atomic_replace_or_rewrite_at(folder, name, kAtomicTempPrefix, fill, rewrite_recovery_folder());
}

Status publish_new_file_at(int folder, const std::string& name, const FileFiller& fill, mode_t mode, ModeUse mode_use) {
  return atomic_publish_at(folder, name, kAtomicTempPrefix, fill, mode, mode_use);
}

}  // namespace quivet
