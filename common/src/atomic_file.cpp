#include "quivet/atomic_file.hpp"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "quivet/os_error.hpp"
#include "quivet/random.hpp"

namespace quivet {

namespace fs = std::filesystem;

namespace {

// Why an existing file cannot be read, if it cannot; opened without blocking, as a
// reader would open it.
std::optional<int> unreadable_reason(const fs::path& path, const struct stat& info) {
  if (S_ISDIR(info.st_mode)) return EISDIR;
  if (!S_ISREG(info.st_mode)) return -1;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return errno;
  ::close(fd);
  return std::nullopt;
}

fs::path unique_name(const fs::path& base) {
  std::string name = base.native();
  // Appended rather than `"." + random_hex(4)`, which g++ 12 at -O3 misreads as an overlapping copy.
  std::string random(".");
  random += random_hex(4);
  if (name.ends_with(".tmp")) name.insert(name.size() - 4, random);
  else name += random;
  return name;
}

std::string temporary_name(std::string_view prefix) {
  std::string name(prefix);
  name += random_hex(8);
  name += ".tmp";
  return name;
}

void sync_folder(int folder, const char* name) {
  int fd = ::openat(folder, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Fills the temporary file just opened as `fd` (`name` relative to `folder`), gives it
// exactly `exact_mode` when set, flushes and closes it. Returns 0 or the errno; on
// failure the file is removed.
int finish_temporary(int folder, const char* name, int fd, std::optional<mode_t> exact_mode, const FileFiller& fill) {
  int failure = 0;
  // Set after creation so that the process's umask cannot narrow or widen it.
  if (exact_mode && ::fchmod(fd, *exact_mode) != 0) failure = errno;
  if (!failure) failure = fill(fd);
  if (!failure && ::fsync(fd) != 0) failure = errno;
  if (::close(fd) != 0 && !failure) failure = errno;
  if (failure) ::unlinkat(folder, name, 0);
  return failure;
}

constexpr int kExclusive = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;

// Creates `name` in `folder` exclusively and fills it.
int write_temporary_at(int folder, const std::string& name, const FileFiller& fill, mode_t mode,
                       std::optional<mode_t> exact_mode) {
  int fd = ::openat(folder, name.c_str(), kExclusive, mode);
  if (fd < 0) return errno;
  return finish_temporary(folder, name.c_str(), fd, exact_mode, fill);
}

// Copies from the start at most the size a regular file had when the copy began; anything
// else is refused (EINVAL), so that a FIFO or a device can neither hang nor flood the copy.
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
    if (int failure = write_all(out, std::string_view(buffer, static_cast<size_t>(got)))) return failure;
    done += got;
  }
  return 0;
}

// 0 and the end of the chain in `end`, or the errno.
int link_chain_end(const fs::path& path, fs::path& end) {
  end = path;
  for (int hops = 0; hops <= 40; ++hops) {
    struct stat info;
    if (::lstat(end.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return 0;
    std::error_code ec;
    fs::path next = fs::read_symlink(end, ec);
    if (ec) return ec.value();
    end = next.is_absolute() ? next : end.parent_path() / next;
  }
  return ELOOP;
}

AtomicFailure failure_of(AtomicStep step, const fs::path& path, int error_number) {
  if (error_number < 0) return AtomicFailure{step, path, std::string(kNotRegularFile), 0};
  return AtomicFailure{step, path, os_error_text(error_number), error_number};
}

}  // namespace

int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return 0;
}

FileFiller fill_with_bytes(std::string_view bytes) {
  return [bytes](int fd) { return write_all(fd, bytes); };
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

std::optional<AtomicFailure> atomic_replace(const fs::path& target, std::string_view bytes,
                                            const AtomicWriteOptions& options) {
  return atomic_replace(target, fill_with_bytes(bytes), options);
}

Result<fs::path> resolve_link_chain(const fs::path& path) {
  fs::path end;
  if (int failure = link_chain_end(path, end)) return os_failure(failure);
  return end;
}

namespace {
std::optional<AtomicFailure> replace_file(const fs::path& target, const FileFiller& fill,
                                          const AtomicWriteOptions& options);
}  // namespace

std::optional<AtomicFailure> atomic_replace(const fs::path& requested, const FileFiller& fill,
                                            const AtomicWriteOptions& given) {
  if (!given.follow_links) return replace_file(requested, fill, given);
  fs::path target;
  if (int failure = link_chain_end(requested, target)) return failure_of(AtomicStep::Commit, requested, failure);
  if (target == requested) return replace_file(requested, fill, given);
  // The rename must stay inside the linked file's folder, and a name there is the user's:
  // the temporary takes a fresh name beside the file.
  AtomicWriteOptions options = given;
  options.temporary = fs::path(target.native() + ".tmp");
  options.temporary_name = TemporaryName::Fresh;
  auto failure = replace_file(target, fill, options);
  // A failure of the file itself is told under the name the caller knows it by.
  if (failure && failure->path == target) failure->path = requested;
  return failure;
}

namespace {

std::optional<AtomicFailure> replace_file(const fs::path& target, const FileFiller& fill,
                                          const AtomicWriteOptions& options) {
  fs::path parent = target.parent_path();
  if (!parent.empty() && options.create_parent) {
    std::error_code ec;
    (void)fs::status(parent, ec);
    if (ec) {
      fs::create_directories(parent, ec);
      if (ec) return AtomicFailure{AtomicStep::CreateParent, parent, os_error_text(ec), ec.value()};
    }
  }
  std::optional<mode_t> kept_mode;
  if (options.keep_mode || options.keep_unreadable_target || options.refuse_unwritable_target) {
    struct stat info {};
    if (::stat(target.c_str(), &info) == 0) {
      if (options.refuse_unwritable_target) {
        if (S_ISDIR(info.st_mode)) return failure_of(AtomicStep::Commit, target, EISDIR);
        if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0)
          return failure_of(AtomicStep::Commit, target, errno);
      }
      if (options.keep_unreadable_target) {
        if (auto unreadable = unreadable_reason(target, info)) return failure_of(AtomicStep::Commit, target, *unreadable);
      }
      if (options.keep_mode) kept_mode = info.st_mode & 07777;
    }
  }
  fs::path temporary = options.temporary.value_or(fs::path(target.native() + ".tmp"));
  int fd = -1;
  switch (options.temporary_name) {
    case TemporaryName::Reuse:
      fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, options.mode);
      break;
    case TemporaryName::ReplaceStale:
      ::unlink(temporary.c_str());
      fd = ::open(temporary.c_str(), kExclusive, options.mode);
      break;
    case TemporaryName::FreshWhenTaken:
    case TemporaryName::Fresh: {
      const fs::path base = temporary;
      for (int attempt = 0; fd < 0; ++attempt) {
        if (attempt > 0 || options.temporary_name == TemporaryName::Fresh) temporary = unique_name(base);
        fd = ::open(temporary.c_str(), kExclusive, options.mode);
        if (fd < 0 && (errno != EEXIST || attempt == 15)) break;
      }
      break;
    }
  }
  if (fd < 0) return failure_of(AtomicStep::CreateTemporary, temporary, errno);
  if (int failure = finish_temporary(AT_FDCWD, temporary.c_str(), fd, kept_mode, fill))
    return failure_of(AtomicStep::WriteTemporary, temporary, failure);
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    int saved = errno;
    ::unlink(temporary.c_str());
    return failure_of(AtomicStep::Commit, target, saved);
  }
  sync_folder(AT_FDCWD, parent.empty() ? "." : parent.c_str());
  return std::nullopt;
}

}  // namespace

Error describe(const AtomicFailure& failure, const AtomicFailureWords& words) {
  std::string_view lead = words.commit;
  if (failure.step == AtomicStep::CreateParent) lead = words.create_parent;
  if (failure.step == AtomicStep::CreateTemporary || failure.step == AtomicStep::WriteTemporary)
    lead = words.write_temporary;
  std::string text(lead);
  text += ' ';
  text += failure.path.string();
  text += ": ";
  text += failure.os_error;
  Error error = make_error(std::move(text));
  if (failure.error_number != 0) {
    error.kind = error_kind_of(failure.error_number);
    error.os_error = failure.error_number;
  }
  return error;
}

int atomic_replace_at(int folder, const std::string& name, std::string_view temporary_prefix, const FileFiller& fill,
                      mode_t new_file_mode) {
  mode_t mode = new_file_mode;
  std::optional<mode_t> exact_mode;
  struct stat info;
  if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(info.st_mode)) return ELOOP;
    if (S_ISDIR(info.st_mode)) return EISDIR;
    // Renaming over a file the user made read-only would bypass that protection.
    if (::faccessat(folder, name.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0) return errno;
    mode = info.st_mode & 07777;
    exact_mode = mode;
  }
  std::string temporary = temporary_name(temporary_prefix);
  if (int failure = write_temporary_at(folder, temporary, fill, mode, exact_mode)) return failure;
  if (::renameat(folder, temporary.c_str(), folder, name.c_str()) != 0) {
    int failure = errno;
    ::unlinkat(folder, temporary.c_str(), 0);
    return failure;
  }
  sync_folder(folder, ".");
  return 0;
}

namespace {

// A rewrite's recovery copy: a header line "quivet-rewrite 1 <device> <inode> <path
// length>", the path, then the old bytes.
constexpr std::string_view kRewriteMagic = "quivet-rewrite 1 ";
constexpr std::string_view kRewriteSuffix = ".rewrite";

int write_old_bytes(int fd, std::string_view bytes) {
  if (::lseek(fd, 0, SEEK_SET) < 0) return errno;
  if (int failure = write_all(fd, bytes)) return failure;
  if (::fsync(fd) != 0) return errno;
  if (::ftruncate(fd, static_cast<off_t>(bytes.size())) != 0) return errno;
  if (::fsync(fd) != 0) return errno;
  return 0;
}

// Creates the recovery copy and holds it locked (so a start-up restore in another
// instance leaves a running rewrite alone); returns its descriptor or -errno.
int create_recovery_copy(const fs::path& folder, const std::string& name, const struct stat& info,
                         const fs::path& file, std::string_view old_bytes) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return -ec.value();
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return -errno;
  int fd = ::openat(dir, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    int failure = errno;
    ::close(dir);
    return -failure;
  }
  std::string header(kRewriteMagic);
  header += std::to_string(static_cast<unsigned long long>(info.st_dev)) + ' ' +
            std::to_string(static_cast<unsigned long long>(info.st_ino)) + ' ' + std::to_string(file.native().size()) +
            '\n' + file.native();
  int failure = ::flock(fd, LOCK_EX) != 0 ? errno : 0;
  if (!failure) failure = write_all(fd, header);
  if (!failure) failure = write_all(fd, old_bytes);
  if (!failure && ::fsync(fd) != 0) failure = errno;
  if (!failure && ::fsync(dir) != 0) failure = errno;
  if (failure) {
    ::unlinkat(dir, name.c_str(), 0);
    ::close(fd);
    fd = -failure;
  }
  ::close(dir);
  return fd;
}

void remove_recovery_copy(const fs::path& folder, const std::string& name, int fd) {
  ::unlink((folder / name).c_str());
  sync_folder(AT_FDCWD, folder.c_str());
  ::close(fd);
}

}  // namespace

int rewrite_in_place_at(int folder, const std::string& name, const FileFiller& fill,
                        const std::optional<fs::path>& recovery_folder) {
  int fd = ::openat(folder, name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return errno;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    int failure = S_ISREG(info.st_mode) ? errno : EINVAL;
    ::close(fd);
    return failure;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  std::string error;
  std::optional<std::string> old_bytes = read_file_descriptor(fd, &error);
  if (!old_bytes) {
    int failure = errno ? errno : EIO;
    ::close(fd);
    return failure;
  }
  std::string record_name;
  int record = -1;
  if (recovery_folder) {
    std::error_code ec;
    fs::path where = fs::read_symlink("/proc/self/fd/" + std::to_string(folder), ec);
    if (ec) {
      ::close(fd);
      return ec.value();
    }
    record_name = random_hex(8);
    record_name += kRewriteSuffix;
    record = create_recovery_copy(*recovery_folder, record_name, info, where / name, *old_bytes);
    if (record < 0) {
      ::close(fd);
      return -record;
    }
  }
  int failure = ::lseek(fd, 0, SEEK_SET) < 0 ? errno : 0;
  if (!failure) failure = fill(fd);
  if (!failure && ::fsync(fd) != 0) failure = errno;
  if (!failure) {
    // Cut only now: until the new bytes are on disk the old tail stays.
    off_t length = ::lseek(fd, 0, SEEK_CUR);
    if (length < 0 || ::ftruncate(fd, length) != 0 || ::fsync(fd) != 0) failure = errno;
  }
  // A failed write puts the old bytes back at once; when even that fails, the recovery
  // copy stays for the next start.
  bool restored = !failure || write_old_bytes(fd, *old_bytes) == 0;
  ::close(fd);
  if (record >= 0) {
    if (restored) remove_recovery_copy(*recovery_folder, record_name, record);
    else ::close(record);
  }
  return failure;
}

size_t restore_interrupted_rewrites(const fs::path& recovery_folder) {
  size_t restored = 0;
  std::error_code ec;
  for (fs::directory_iterator it(recovery_folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path record_path = it->path();
    if (!record_path.filename().native().ends_with(kRewriteSuffix)) continue;
    int record = ::open(record_path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (record < 0) continue;
    // Held by a rewrite that is still running (in another instance).
    if (::flock(record, LOCK_EX | LOCK_NB) != 0) {
      ::close(record);
      continue;
    }
    std::optional<std::string> text = read_file_descriptor(record, nullptr);
    ::close(record);
    if (!text || !text->starts_with(kRewriteMagic)) continue;
    unsigned long long device = 0, inode = 0;
    size_t path_length = 0;
    int header_end = 0;
    if (std::sscanf(text->c_str() + kRewriteMagic.size(), "%llu %llu %zu%n", &device, &inode, &path_length,
                    &header_end) != 3)
      continue;
    size_t path_start = kRewriteMagic.size() + static_cast<size_t>(header_end) + 1;
    if (path_start > text->size() || text->size() - path_start < path_length) continue;
    fs::path file = text->substr(path_start, path_length);
    std::string_view old_bytes = std::string_view(*text).substr(path_start + path_length);
    int fd = ::open(file.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    struct stat info {};
    bool same = fd >= 0 && ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
                static_cast<unsigned long long>(info.st_dev) == device &&
                static_cast<unsigned long long>(info.st_ino) == inode;
    bool done = !same && (fd >= 0 || errno == ENOENT);
    if (same && write_old_bytes(fd, old_bytes) == 0) {
      ++restored;
      done = true;
    }
    if (fd >= 0) ::close(fd);
    if (done) ::unlink(record_path.c_str());
  }
  return restored;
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

int atomic_publish_at(int folder, const std::string& name, std::string_view temporary_prefix, const FileFiller& fill,
                      mode_t mode, ModeUse mode_use) {
  std::string temporary = temporary_name(temporary_prefix);
  std::optional<mode_t> exact_mode;
  if (mode_use == ModeUse::Exact) exact_mode = mode;
  if (int failure = write_temporary_at(folder, temporary, fill, mode, exact_mode)) return failure;
  if (int failure = rename_no_replace_at(folder, temporary, folder, name)) {
    ::unlinkat(folder, temporary.c_str(), 0);
    return failure;
  }
  sync_folder(folder, ".");
  return 0;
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
