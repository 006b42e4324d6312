// Opening entries of a vault relative to the vault folder's descriptor without ever
// following a link. Checking a path for links and then using it by name leaves a gap in
// which a folder inside the vault can be swapped for a link to elsewhere; every step here
// is taken from a descriptor already held, so such a swap makes the step fail instead.
#pragma once

#include <string>
#include <string_view>
#include <vector>
#include <sys/stat.h>
#include <sys/types.h>

#include "store/config.hpp"
#include "quivet/result.hpp"

namespace quivet {

// A file descriptor closed when it goes out of scope.
class OwnedFd {
 public:
  OwnedFd() = default;
  explicit OwnedFd(int fd) : fd_(fd) {}
  OwnedFd(OwnedFd&& other) noexcept : fd_(other.release()) {}
  OwnedFd& operator=(OwnedFd&& other) noexcept;
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  ~OwnedFd();
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release();

 private:
  int fd_ = -1;
};

// Opens `components` below the folder `root` (none: the folder itself) with open(2)'s
// `flags`, no link followed at any step. Returns the descriptor or -errno; a link met on
// the way gives -ELOOP.
int open_beneath(int root, const std::vector<std::string>& components, int flags, mode_t mode = 0);

// Opens the folder made of the first `count` components as a path descriptor (usable as
// the folder of the *at calls). With `create_missing` the missing folders are made
// (0777 less the umask) one by one below the one already held. -errno on failure.
int open_folder_beneath(int root, const std::vector<std::string>& components, size_t count, bool create_missing);

// Whether openat2 is tried before the component-by-component walk (on by default; the
// walk alone is what kernels before 5.6 get).
void use_openat2(bool enabled);

// One vault-relative path that passed the path rules, with the vault folder held open.
class VaultEntry {
 public:
  // The path rules (clean_relative and the link check), then the vault folder opened
  // (following links in the stored folder itself: the user chose it). A vault folder that
  // cannot be opened is not an error here: every open that follows fails with its errno.
  static Result<VaultEntry> resolve(const Vault& vault, std::string_view relative_path);

  // The entry itself: descriptor or -errno.
  int open(int flags, mode_t mode = 0) const;
  // The folder holding the entry (the vault folder for a top-level entry): path
  // descriptor or -errno. Undefined for the vault folder itself.
  int open_parent(bool create_missing) const;
  // The entry as a folder (path descriptor), made with the folders above it when missing
  // and `create_missing` is set.
  int open_folder(bool create_missing) const;
  // lstat of the entry, through its folder; 0 or the errno.
  int stat_no_follow(struct stat* info) const;

  bool is_vault_folder() const { return components_.empty(); }
  // The last component; empty for the vault folder.
  const std::string& name() const;
  const std::vector<std::string>& components() const { return components_; }
  int root() const { return root_.get(); }

 private:
  std::vector<std::string> components_;
  OwnedFd root_;
  int root_errno_ = 0;
};

// The error for a failed step: a link met on the way is "Path outside vault", anything
// else `prefix` followed by the operating-system text.
Error beneath_error(int errno_value, const std::string& prefix);
// The same for a failure a file call gave: its errno decides, and `prefix` goes before its text.
Error beneath_error(Error failure, const std::string& prefix);

}  // namespace quivet
