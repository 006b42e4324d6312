#include "vault/beneath.hpp"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "quivet/os_error.hpp"
#include "vault/vault_paths.hpp"

namespace quivet {

OwnedFd& OwnedFd::operator=(OwnedFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

OwnedFd::~OwnedFd() {
  if (fd_ >= 0) ::close(fd_);
}

int OwnedFd::release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

namespace {

// Set once the kernel says it has no openat2; the component-by-component walk is used from then on.
std::atomic<bool> g_no_openat2{false};

std::string joined(const std::vector<std::string>& components, size_t count) {
  if (count == 0) return ".";
  std::string out;
  for (size_t i = 0; i < count; ++i) {
    if (i) out += '/';
    out += components[i];
  }
  return out;
}

// openat2 below `root` with no link followed. Sets *fall_back when this call must be
// answered by the walk instead (no openat2, or a refusal that may come from a filter).
int open_with_openat2(int root, const std::string& path, int flags, mode_t mode, bool* fall_back) {
  *fall_back = false;
  if (g_no_openat2.load(std::memory_order_relaxed)) {
    *fall_back = true;
    return -ENOSYS;
  }
  struct open_how how {};
  how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
  how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  long fd;
  do {
    fd = ::syscall(SYS_openat2, root, path.c_str(), &how, sizeof how);
  } while (fd < 0 && errno == EINTR);
  if (fd >= 0) return static_cast<int>(fd);
  int failure = errno;
  if (failure == ENOSYS) g_no_openat2.store(true, std::memory_order_relaxed);
  // EAGAIN: a concurrent rename made the kernel give up; EPERM, EINVAL and E2BIG may come
  // from a system-call filter. The walk answers these, with the true error if there is one.
  if (failure == ENOSYS || failure == EAGAIN || failure == EPERM || failure == EINVAL || failure == E2BIG)
    *fall_back = true;
  return -failure;
}

// One step down into the folder `name` of `current`, never through a link.
int step_into_folder(int current, const std::string& name) {
  int fd = ::openat(current, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) return fd;
  int failure = errno;
  if (failure == ENOTDIR || failure == ELOOP) {
    struct stat info;
    if (::fstatat(current, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode)) return -ELOOP;
  }
  return -failure;
}

int walk_folders(int root, const std::vector<std::string>& components, size_t count, bool create_missing) {
  OwnedFd held;
  int current = root;
  for (size_t i = 0; i < count; ++i) {
    int next = step_into_folder(current, components[i]);
    if (next == -ENOENT && create_missing) {
      if (::mkdirat(current, components[i].c_str(), 0777) != 0 && errno != EEXIST) return -errno;
      next = step_into_folder(current, components[i]);
    }
    if (next < 0) return next;
    held = OwnedFd(next);
    current = next;
  }
  if (held.valid()) return held.release();
  int fd = ::openat(root, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  return fd >= 0 ? fd : -errno;
}

// A path descriptor opened with O_NOFOLLOW refers to the link itself rather than failing.
int refuse_link(int fd) {
  struct stat info;
  if (::fstat(fd, &info) == 0 && S_ISLNK(info.st_mode)) {
    ::close(fd);
    return -ELOOP;
  }
  return fd;
}

}  // namespace

void use_openat2(bool enabled) { g_no_openat2.store(!enabled, std::memory_order_relaxed); }

int open_beneath(int root, const std::vector<std::string>& components, int flags, mode_t mode) {
  bool fall_back = false;
  int fd = open_with_openat2(root, joined(components, components.size()), flags, mode, &fall_back);
  if (!fall_back) return fd;
  if (components.empty()) {
    fd = ::openat(root, ".", flags | O_CLOEXEC, mode);
    return fd >= 0 ? fd : -errno;
  }
  int parent = walk_folders(root, components, components.size() - 1, false);
  if (parent < 0) return parent;
  OwnedFd held(parent);
  fd = ::openat(parent, components.back().c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return -errno;
  return (flags & O_PATH) ? refuse_link(fd) : fd;
}

int open_folder_beneath(int root, const std::vector<std::string>& components, size_t count, bool create_missing) {
  if (!create_missing) {
    bool fall_back = false;
    int fd = open_with_openat2(root, joined(components, count), O_PATH | O_DIRECTORY, 0, &fall_back);
    if (!fall_back) return fd;
  }
  return walk_folders(root, components, count, create_missing);
}

Result<VaultEntry> VaultEntry::resolve(const Vault& vault, std::string_view relative_path) {
  QUIVET_ASSIGN_OR_RETURN(std::vector<std::string> components, clean_relative(relative_path));
  // Kept before any use so that a link already there is refused the same way whether or
  // not the operation would have reached it.
  QUIVET_TRY(ensure_no_symlink_escape(vault, components));
  VaultEntry entry;
  entry.components_ = std::move(components);
  int fd = ::open(vault.path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    entry.root_errno_ = errno;
  else
    entry.root_ = OwnedFd(fd);
  return entry;
}

int VaultEntry::open(int flags, mode_t mode) const {
  if (!root_.valid()) return -root_errno_;
  return open_beneath(root_.get(), components_, flags, mode);
}

int VaultEntry::open_parent(bool create_missing) const {
  if (!root_.valid()) return -root_errno_;
  if (components_.empty()) return -EISDIR;
  return open_folder_beneath(root_.get(), components_, components_.size() - 1, create_missing);
}

int VaultEntry::open_folder(bool create_missing) const {
  if (!root_.valid()) return -root_errno_;
  return open_folder_beneath(root_.get(), components_, components_.size(), create_missing);
}

int VaultEntry::stat_no_follow(struct stat* info) const {
  if (!root_.valid()) return root_errno_;
  if (components_.empty()) return ::fstat(root_.get(), info) == 0 ? 0 : errno;
  int folder = open_parent(false);
  if (folder < 0) return -folder;
  OwnedFd held(folder);
  return ::fstatat(folder, components_.back().c_str(), info, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

const std::string& VaultEntry::name() const {
  static const std::string kNone;
  return components_.empty() ? kNone : components_.back();
}

Error beneath_error(int errno_value, const std::string& prefix) {
  if (errno_value == ELOOP || errno_value == EXDEV) return outside_vault_error();
  return os_failure(errno_value, prefix);
}

Error beneath_error(Error failure, const std::string& prefix) {
  if (failure.os_error == ELOOP || failure.os_error == EXDEV) return outside_vault_error();
  return with_prefix(prefix, std::move(failure));
}

}  // namespace quivet
