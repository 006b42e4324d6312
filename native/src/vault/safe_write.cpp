#include "vault/safe_write.hpp"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "quivet/os_error.hpp"
#include "quivet/random.hpp"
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

}  // namespace

FileFiller fill_with_bytes(std::string_view bytes) {
  return [bytes](int fd) { return write_all(fd, bytes.data(), bytes.size()); };
}

FileFiller fill_with_copy_of(const fs::path& source) {
  return [source](int fd) {
    int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return errno;
    char buffer[65536];
    int failure = 0;
    while (true) {
      ssize_t got = ::read(in, buffer, sizeof buffer);
      if (got < 0) {
        if (errno == EINTR) continue;
        failure = errno;
        break;
      }
      if (got == 0) break;
      failure = write_all(fd, buffer, static_cast<size_t>(got));
      if (failure) break;
    }
    ::close(in);
    return failure;
  };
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

int rename_no_replace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  int failure = errno;
  if (failure != EINVAL && failure != ENOSYS) return failure;
  // File systems without the no-replace flag: a hard link fails when the name is
  // taken, which gives the same guarantee for files.
  struct stat info;
  if (::lstat(from.c_str(), &info) == 0 && !S_ISDIR(info.st_mode)) {
    if (::link(from.c_str(), to.c_str()) != 0) return errno;
    ::unlink(from.c_str());
    return 0;
  }
  if (::lstat(to.c_str(), &info) == 0) return EEXIST;
  if (::rename(from.c_str(), to.c_str()) != 0) return errno;
  return 0;
}

Published publish_new_file(const fs::path& target, const FileFiller& fill, mode_t mode, ModeUse mode_use) {
  fs::path temporary = temporary_beside(target);
  if (int failure = write_temporary(temporary, fill, mode, mode_use == ModeUse::Exact))
    return {PublishOutcome::Failed, os_error_text(failure)};
  int failure = rename_no_replace(temporary, target);
  if (failure) {
    ::unlink(temporary.c_str());
    if (failure == EEXIST) return {PublishOutcome::AlreadyExists, {}};
    return {PublishOutcome::Failed, os_error_text(failure)};
  }
  sync_folder(folder_of(target));
  return {PublishOutcome::Written, {}};
}

}  // namespace quivet
