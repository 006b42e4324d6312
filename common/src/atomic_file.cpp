#include "quivet/atomic_file.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "quivet/os_error.hpp"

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
  fs::path temporary = options.temporary.value_or(fs::path(target.native() + ".tmp"));
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC;
  if (options.exclusive_temporary) {
    ::unlink(temporary.c_str());
    flags |= O_EXCL | O_NOFOLLOW;
  } else {
    flags |= O_TRUNC;
  }
  int fd = ::open(temporary.c_str(), flags, options.mode);
  if (fd < 0) return AtomicFailure{AtomicStep::WriteTemporary, temporary, last_os_error()};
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

std::optional<std::string> read_file(const std::filesystem::path& path, std::string* error) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (error) *error = last_os_error();
    return std::nullopt;
  }
  std::string out;
  char buffer[65536];
  while (true) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      if (error) *error = last_os_error();
      ::close(fd);
      return std::nullopt;
    }
    if (got == 0) break;
    out.append(buffer, static_cast<size_t>(got));
  }
  ::close(fd);
  return out;
}

}  // namespace quivet
