#include "vault/safe_write.hpp"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "quivet/os_error.hpp"
#include "quivet/random.hpp"
#include "vault/beneath.hpp"
#include "vault/vault_paths.hpp"

namespace quivet {

namespace fs = std::filesystem;

namespace {

int write_all(int fd, const char* data, size_t left) {
  while (left > 0) {
    ssize_t written = ::write(fd, data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data += written;
    left -= static_cast<size_t>(written);
  }
  return 0;
}

fs::path folder_of(const fs::path& target) {
  fs::path parent = target.parent_path();
  return parent.empty() ? fs::path(".") : parent;
}

fs::path temporary_beside(const fs::path& target) {
  return folder_of(target) / (std::string(kAtomicTempPrefix) + random_hex(8) + ".tmp");
}

void sync_folder(const fs::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Creates the temporary file exclusively and fills it. Returns the errno, 0 on success;
// on failure nothing is left behind.
int write_temporary(const fs::path& temporary, const FileFiller& fill, mode_t mode, bool exact_mode) {
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return errno;
  int failure = 0;
  if (exact_mode && ::fchmod(fd, mode) != 0) failure = errno;
  if (!failure) failure = fill(fd);
  if (!failure && ::fsync(fd) != 0) failure = errno;
  if (::close(fd) != 0 && !failure) failure = errno;
  if (failure) ::unlink(temporary.c_str());
  return failure;
}

// Copies from the start at most the size a regular file had when the copy began; anything
// else is refused (EINVAL), so that a FIFO or a device can neither hang nor flood the copy.
// Positioned reads let one descriptor fill several attempts.
int copy_regular_file(int in, int out) {
  struct stat info;
  if (::fstat(in, &info) != 0) return errno;
  if (S_ISDIR(info.st_mode)) return EISDIR;
  if (!S_ISREG(info.st_mode)) return EINVAL;
  off_t done = 0;
  char buffer[65536];
  while (done < info.st_size) {
    off_t left = info.st_size - done;
    size_t wanted = left < static_cast<off_t>(sizeof buffer) ? static_cast<size_t>(left) : sizeof buffer;
    ssize_t got = ::pread(in, buffer, wanted, done);
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (got == 0) break;
    if (int failure = write_all(out, buffer, static_cast<size_t>(got))) return failure;
    done += got;
  }
  return 0;
}

std::string temporary_name() { return std::string(kAtomicTempPrefix) + random_hex(8) + ".tmp"; }

int write_temporary_at(int folder, const std::string& temporary, const FileFiller& fill, mode_t mode,
                       bool exact_mode) {
  int fd = ::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return errno;
  int failure = 0;
  if (exact_mode && ::fchmod(fd, mode) != 0) failure = errno;
  if (!failure) failure = fill(fd);
  if (!failure && ::fsync(fd) != 0) failure = errno;
  if (::close(fd) != 0 && !failure) failure = errno;
  if (failure) ::unlinkat(folder, temporary.c_str(), 0);
  return failure;
}

}  // namespace

FileFiller fill_with_bytes(std::string_view bytes) {
  return [bytes](int fd) { return write_all(fd, bytes.data(), bytes.size()); };
}

FileFiller fill_with_copy_of(const fs::path& source) {
  return [source](int fd) {
    // Without blocking, so that a FIFO put in the file's place cannot hold the copy.
    int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (in < 0) return errno;
    int failure = copy_regular_file(in, fd);
    ::close(in);
    return failure;
  };
}

FileFiller fill_with_copy_of_fd(int source) {
  return [source](int fd) { return copy_regular_file(source, fd); };
}

std::optional<std::string> replace_file_atomically(const fs::path& target, const FileFiller& fill) {
  mode_t mode = 0666;
  bool exact_mode = false;
  struct stat info;
  if (::stat(target.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return os_error_text(EISDIR);
    // Renaming over a file the user made read-only would bypass that protection.
    if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) return last_os_error();
    mode = info.st_mode & 07777;
    exact_mode = true;
  }
  fs::path temporary = temporary_beside(target);
  if (int failure = write_temporary(temporary, fill, mode, exact_mode)) return os_error_text(failure);
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    int failure = errno;
    ::unlink(temporary.c_str());
    return os_error_text(failure);
  }
  sync_folder(folder_of(target));
  return std::nullopt;
}

std::optional<std::string> replace_file_atomically(const fs::path& target, std::string_view bytes) {
  return replace_file_atomically(target, fill_with_bytes(bytes));
}

int replace_file_atomically_at(int folder, const std::string& name, const FileFiller& fill) {
  mode_t mode = 0666;
  bool exact_mode = false;
  struct stat info;
  if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(info.st_mode)) return ELOOP;
    if (S_ISDIR(info.st_mode)) return EISDIR;
    // Renaming over a file the user made read-only would bypass that protection.
    if (::faccessat(folder, name.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0) return errno;
    mode = info.st_mode & 07777;
    exact_mode = true;
  }
  std::string temporary = temporary_name();
  if (int failure = write_temporary_at(folder, temporary, fill, mode, exact_mode)) return failure;
  if (::renameat(folder, temporary.c_str(), folder, name.c_str()) != 0) {
    int failure = errno;
    ::unlinkat(folder, temporary.c_str(), 0);
    return failure;
  }
  sync_folder_fd(folder);
  return 0;
}

int rename_no_replace_at(int from_folder, const std::string& from, int to_folder, const std::string& to) {
  if (::renameat2(from_folder, from.c_str(), to_folder, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  int failure = errno;
  if (failure != EINVAL && failure != ENOSYS) return failure;
  // File systems without the no-replace flag: a hard link fails when the name is
  // taken, which gives the same guarantee for files.
  struct stat info;
  if (::fstatat(from_folder, from.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(info.st_mode)) {
    if (::linkat(from_folder, from.c_str(), to_folder, to.c_str(), 0) != 0) return errno;
    ::unlinkat(from_folder, from.c_str(), 0);
    return 0;
  }
  if (::fstatat(to_folder, to.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
  if (::renameat(from_folder, from.c_str(), to_folder, to.c_str()) != 0) return errno;
  return 0;
}

int publish_new_file_at(int folder, const std::string& name, const FileFiller& fill, mode_t mode, ModeUse mode_use) {
  std::string temporary = temporary_name();
  if (int failure = write_temporary_at(folder, temporary, fill, mode, mode_use == ModeUse::Exact)) return failure;
  if (int failure = rename_no_replace_at(folder, temporary, folder, name)) {
    ::unlinkat(folder, temporary.c_str(), 0);
    return failure;
  }
  sync_folder_fd(folder);
  return 0;
}

}  // namespace quivet
