#include "quivet/atomic_file.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "quivet/os_error.hpp"
#include "quivet/random.hpp"

namespace quivet {

namespace {

bool write_all(int fd, std::string_view bytes) {
  const char* data = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t written = ::write(fd, data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    left -= static_cast<size_t>(written);
  }
  return true;
}

// Why an existing file cannot be read, if it cannot; opened without blocking, as a
// reader would open it.
std::optional<std::string> unreadable_reason(const std::filesystem::path& path, const struct stat& info) {
  if (S_ISDIR(info.st_mode)) return os_error_text(EISDIR);
  if (!S_ISREG(info.st_mode)) return std::string(kNotRegularFile);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return last_os_error();
  ::close(fd);
  return std::nullopt;
}

std::filesystem::path unique_name(const std::filesystem::path& base) {
  std::string name = base.native();
  // Appended rather than `"." + random_hex(4)`, which g++ 12 at -O3 misreads as an overlapping copy.
  std::string random(".");
  random += random_hex(4);
  if (name.ends_with(".tmp")) name.insert(name.size() - 4, random);
  else name += random;
  return name;
}

void sync_folder(const std::filesystem::path& folder) {
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

std::optional<AtomicFailure> atomic_replace(const std::filesystem::path& target, std::string_view bytes,
                                            const AtomicWriteOptions& options) {
  namespace fs = std::filesystem;
  fs::path parent = target.parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    (void)fs::status(parent, ec);
    if (ec) {
      fs::create_directories(parent, ec);
      if (ec) return AtomicFailure{AtomicStep::CreateParent, parent, os_error_text(ec)};
    }
  }
  std::optional<mode_t> kept_mode;
  if (options.keep_mode || options.keep_unreadable_target) {
    struct stat info {};
    if (::stat(target.c_str(), &info) == 0) {
      if (options.keep_unreadable_target) {
        if (auto unreadable = unreadable_reason(target, info))
          return AtomicFailure{AtomicStep::Commit, target, *unreadable};
      }
      if (options.keep_mode) kept_mode = info.st_mode & 07777;
    }
  }
  fs::path temporary = options.temporary.value_or(fs::path(target.native() + ".tmp"));
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC;
  int fd = -1;
  if (options.unique_temporary) {
    const fs::path base = temporary;
    for (int attempt = 0; fd < 0; ++attempt) {
      temporary = unique_name(base);
      fd = ::open(temporary.c_str(), flags | O_EXCL | O_NOFOLLOW, options.mode);
      if (fd < 0 && (errno != EEXIST || attempt == 15))
        return AtomicFailure{AtomicStep::WriteTemporary, temporary, last_os_error()};
    }
  } else {
    if (options.exclusive_temporary) {
      ::unlink(temporary.c_str());
      flags |= O_EXCL | O_NOFOLLOW;
    } else {
      flags |= O_TRUNC;
    }
    fd = ::open(temporary.c_str(), flags, options.mode);
    if (fd < 0) return AtomicFailure{AtomicStep::WriteTemporary, temporary, last_os_error()};
  }
  // Set after creation so that the process's umask cannot narrow or widen it.
  if (kept_mode && ::fchmod(fd, *kept_mode) != 0) {
    int saved = errno;
    ::close(fd);
    ::unlink(temporary.c_str());
    return AtomicFailure{AtomicStep::WriteTemporary, temporary, os_error_text(saved)};
  }
  if (!write_all(fd, bytes) || ::fsync(fd) != 0) {
    int saved = errno;
    ::close(fd);
    return AtomicFailure{AtomicStep::WriteTemporary, temporary, os_error_text(saved)};
  }
  if (::close(fd) != 0) return AtomicFailure{AtomicStep::WriteTemporary, temporary, last_os_error()};
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    int saved = errno;
    ::unlink(temporary.c_str());
    return AtomicFailure{AtomicStep::Commit, target, os_error_text(saved)};
  }
  sync_folder(parent);
  return std::nullopt;
}

std::optional<std::string> read_file_descriptor(int fd, std::string* error) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    if (error) *error = last_os_error();
    return std::nullopt;
  }
  // A FIFO never ends and a device can be endless: only regular files are read, and only
  // as far as the size they had when opened, so a file that grows meanwhile cannot keep us here.
  if (S_ISDIR(info.st_mode)) {
    if (error) *error = os_error_text(EISDIR);
    return std::nullopt;
  }
  if (!S_ISREG(info.st_mode)) {
    if (error) *error = std::string(kNotRegularFile);
    return std::nullopt;
  }
  std::string out;
  size_t size = static_cast<size_t>(info.st_size);
  out.resize(size);
  size_t filled = 0;
  while (filled < size) {
    ssize_t got = ::read(fd, out.data() + filled, size - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      if (error) *error = last_os_error();
      return std::nullopt;
    }
    if (got == 0) break;
    filled += static_cast<size_t>(got);
  }
  out.resize(filled);
  return out;
}

std::optional<std::string> read_file(const std::filesystem::path& path, std::string* error) {
  // O_NONBLOCK so that opening a FIFO with no writer returns at once instead of waiting.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    if (error) *error = last_os_error();
    return std::nullopt;
  }
  auto out = read_file_descriptor(fd, error);
  ::close(fd);
  return out;
}

}  // namespace quivet
