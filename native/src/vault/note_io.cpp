// The two note routines the interface and the agent interface share. Both open the note
// from the vault folder's descriptor, so a folder swapped for a link meanwhile cannot
// send them outside the vault.
#include <cerrno>
#include <fcntl.h>
#include <string>

#include "quivet/atomic_file.hpp"
#include "quivet/os_error.hpp"
#include "vault/beneath.hpp"
#include "vault/safe_write.hpp"
#include "vault/text.hpp"
#include "vault/vault_paths.hpp"

namespace quivet {

Result<std::string> read_vault_file(const Vault& vault, std::string_view relative_path) {
  QUIVET_ASSIGN_OR_RETURN(VaultEntry entry, VaultEntry::resolve(vault, relative_path));
  std::string prefix = "Failed to read " + std::string(relative_path) + ": ";
  // Without blocking: opening a FIFO with no writer would otherwise wait for one.
  int fd = entry.open(O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return beneath_error(-fd, prefix);
  OwnedFd held(fd);
  Result<std::string> bytes = read_file_descriptor(fd);
  if (!bytes) return beneath_error(std::move(bytes).take_error(), prefix);
  if (!text::is_valid_utf8(*bytes)) return make_error(prefix + "stream did not contain valid UTF-8");
  return std::move(*bytes);
}

Status write_vault_file(const Vault& vault, std::string_view relative_path, std::string_view content) {
  if (vault.readonly()) return vault_readonly_error();
  QUIVET_ASSIGN_OR_RETURN(VaultEntry entry, VaultEntry::resolve(vault, relative_path));
  std::string prefix = "Failed to write " + std::string(relative_path) + ": ";
  if (entry.is_vault_folder()) return os_failure(EISDIR, prefix);
  int folder = entry.open_parent(true);
  if (folder < 0) return beneath_error(-folder, "Failed to create parent directory: ");
  OwnedFd held(folder);
  if (Status written = replace_file_atomically_at(folder, entry.name(), fill_with_bytes(content)); !written)
    return beneath_error(std::move(written).take_error(), prefix);
  return {};
}

Result<bool> publish_vault_file(const Vault& vault, std::string_view relative_path, std::string_view content) {
  QUIVET_ASSIGN_OR_RETURN(VaultEntry entry, VaultEntry::resolve(vault, relative_path));
  if (entry.is_vault_folder()) return false;
  int folder = entry.open_parent(true);
  if (folder < 0) return beneath_error(-folder, "Failed to create parent directory: ");
  OwnedFd held(folder);
  Status published = publish_new_file_at(folder, entry.name(), fill_with_bytes(content), 0666);
  if (published) return true;
  if (published.failure().os_error == EEXIST) return false;
  return beneath_error(std::move(published).take_error(), "Failed to write " + std::string(relative_path) + ": ");
}

}  // namespace quivet
