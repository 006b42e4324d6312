#include "quivet/atomic_file.hpp"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <glib.h>

#include "quivet/known_folders.hpp"
#include "quivet/os_error.hpp"
#include "quivet/random.hpp"

namespace quivet {

namespace fs = std::filesystem;

namespace {

// Inside, every step answers 0 or the errno (-1 for a file that is not a regular one); a
// call answers with a Result at the edge.
Status status_of(int failure) {
  if (failure == 0) return {};
  if (failure < 0) return make_error(std::string(kNotRegularFile));
  return os_failure(failure);
}

int errno_of(const Status& status) {
  if (status) return 0;
  return status.failure().os_error ? status.failure().os_error : EIO;
}

int write_every(int fd, std::string_view bytes) {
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

// Reads the whole regular file open as `fd` into `out`, as far as the size it had when opened.
int read_known_size(int fd, size_t size, std::string& out) {
  out.resize(size);
  size_t filled = 0;
  while (filled < size) {
    ssize_t got = ::read(fd, out.data() + filled, size - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (got == 0) break;
    filled += static_cast<size_t>(got);
  }
  out.resize(filled);
  return 0;
}

int read_whole(int fd, std::string& out) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return errno;
  // A FIFO never ends and a device can be endless: only regular files are read, and only
  // as far as the size they had when opened, so a file that grows meanwhile cannot keep us here.
  if (S_ISDIR(info.st_mode)) return EISDIR;
  if (!S_ISREG(info.st_mode)) return -1;
  return read_known_size(fd, static_cast<size_t>(info.st_size), out);
}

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
  if (!failure) failure = errno_of(fill(fd));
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
    if (int failure = write_every(out, std::string_view(buffer, static_cast<size_t>(got)))) return failure;
    done += got;
  }
  return 0;
}

// Whether someone other than the user could have put the link `link` where it is: its
// folder belongs to another user (root aside) or other users may write to it, unless the
// folder is sticky and the link is the user's own (then no one else can replace it).
bool others_could_plant(const fs::path& link, const struct stat& link_info) {
  fs::path parent = link.parent_path();
  struct stat folder;
  if (::stat(parent.empty() ? "." : parent.c_str(), &folder) != 0) return true;
  const uid_t me = ::geteuid();
  if (folder.st_uid != me && folder.st_uid != 0) return true;
  if ((folder.st_mode & (S_IWGRP | S_IWOTH)) == 0) return false;
  return !((folder.st_mode & S_ISVTX) && link_info.st_uid == me);
}

// Where a chain of links ends. The first link is the user's own choice; a further link
// that others could have planted is not followed (`untrusted` names it).
struct LinkChain {
  fs::path end;
  int error = 0;
  fs::path untrusted;
};

LinkChain follow_link_chain(const fs::path& path) {
  LinkChain chain{path, 0, {}};
  for (int hops = 0; hops <= 40; ++hops) {
    struct stat info;
    if (::lstat(chain.end.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return chain;
    if (hops > 0 && others_could_plant(chain.end, info)) {
      chain.untrusted = chain.end;
      chain.error = EPERM;
      return chain;
    }
    std::error_code ec;
    fs::path next = fs::read_symlink(chain.end, ec);
    if (ec) {
      chain.error = ec.value();
      return chain;
    }
    chain.end = next.is_absolute() ? next : chain.end.parent_path() / next;
  }
  chain.error = ELOOP;
  return chain;
}

std::string untrusted_link_text(const fs::path& link) {
  return fmt::format("not following the link {}: other users can write to its folder, so it may not be yours",
                     link.string());
}

enum class AtomicStep { CreateParent, CreateTemporary, WriteTemporary, Commit };

struct AtomicFailure {
  AtomicStep step;
  fs::path path;  // the folder, the temporary file or the target
  std::string os_error;  // "<message> (os error N)"
  int error_number = 0;
};

AtomicFailure failure_of(AtomicStep step, const fs::path& path, int error_number) {
  if (error_number < 0) return AtomicFailure{step, path, std::string(kNotRegularFile), 0};
  return AtomicFailure{step, path, os_error_text(error_number), error_number};
}

// When a rename over an existing regular file would harm it, the file is rewritten in its own
// inode instead (rewrite_in_place_at):
//  1. it has other hard links: they would keep the old text;
//  2. it belongs to another user, where the writer keeps owners: the new file would be ours;
//  3. its folder refuses the new file (EACCES, EPERM) while the file itself may be written.
// Rules 1 and 2 are asked of the file before the write, rule 3 of a failed attempt.
enum class Owner { MayChange, Keep };

bool rename_would_harm(const struct stat& existing, Owner owner) {
  return existing.st_nlink > 1 || (owner == Owner::Keep && existing.st_uid != ::geteuid());
}

bool refused_but_writable(int failure, int folder, const char* name) {
  return (failure == EACCES || failure == EPERM) &&
         ::faccessat(folder, name, W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) == 0;
}

}  // namespace

Status write_all(int fd, std::string_view bytes) { return status_of(write_every(fd, bytes)); }

FileFiller fill_with_bytes(std::string_view bytes) {
  return [bytes](int fd) { return write_all(fd, bytes); };
}

FileFiller fill_with_copy_of(const fs::path& source) {
  return [source](int fd) {
    // Without blocking, so that a FIFO put in the file's place cannot hold the copy.
    int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (in < 0) return status_of(errno);
    int failure = copy_regular_file(in, fd);
    ::close(in);
    return status_of(failure);
  };
}

FileFiller fill_with_copy_of_fd(int source) {
  return [source](int fd) { return status_of(copy_regular_file(source, fd)); };
}

Status atomic_replace(const fs::path& target, std::string_view bytes, const AtomicWriteOptions& options) {
  return atomic_replace(target, fill_with_bytes(bytes), options);
}

Result<fs::path> resolve_link_chain(const fs::path& path) {
  LinkChain chain = follow_link_chain(path);
  if (!chain.untrusted.empty()) return make_error(untrusted_link_text(chain.untrusted));
  if (chain.error) return os_failure(chain.error);
  return chain.end;
}

namespace {

std::optional<AtomicFailure> replace_file(const fs::path& target, const FileFiller& fill,
                                          const AtomicWriteOptions& options);

// The failure as the caller's words have it.
Error describe(const AtomicFailure& failure, const std::optional<AtomicFailureWords>& words) {
  std::string text;
  if (words) {
    std::string_view lead = words->commit;
    if (failure.step == AtomicStep::CreateParent) lead = words->create_parent;
    if (failure.step == AtomicStep::WriteTemporary) lead = words->write_temporary;
    if (failure.step == AtomicStep::CreateTemporary)
      lead = words->create_temporary.empty() ? words->write_temporary : words->create_temporary;
    text = lead;
    if (words->path) {
      text += ' ';
      text += failure.path.string();
    }
    text += ": ";
  }
  text += failure.os_error;
  Error error = make_error(std::move(text));
  if (failure.error_number != 0) {
    error.kind = error_kind_of(failure.error_number);
    error.os_error = failure.error_number;
  }
  return error;
}

std::optional<AtomicFailure> replace_following_links(const fs::path& requested, const FileFiller& fill,
                                                     const AtomicWriteOptions& given) {
  if (!given.follow_links) return replace_file(requested, fill, given);
  LinkChain chain = follow_link_chain(requested);
  if (!chain.untrusted.empty())
    return AtomicFailure{AtomicStep::Commit, requested, untrusted_link_text(chain.untrusted), chain.error};
  if (chain.error) return failure_of(AtomicStep::Commit, requested, chain.error);
  const fs::path& target = chain.end;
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

std::optional<AtomicFailure> rewrite_file(const fs::path& target, const FileFiller& fill,
                                          const std::optional<fs::path>& recovery_folder) {
  fs::path parent = target.parent_path();
  int folder = ::open(parent.empty() ? "." : parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return failure_of(AtomicStep::Commit, target, errno);
  Status rewritten = rewrite_in_place_at(folder, target.filename().native(), fill, recovery_folder);
  ::close(folder);
  if (!rewritten) return failure_of(AtomicStep::Commit, target, errno_of(rewritten));
  return std::nullopt;
}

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
  struct stat existing {};
  const bool rewritable = options.rewrite_when_renaming_harms && ::lstat(target.c_str(), &existing) == 0 &&
                          S_ISREG(existing.st_mode);
  if (rewritable && rename_would_harm(existing, Owner::Keep)) return rewrite_file(target, fill, options.recovery_folder);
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
  if (fd < 0) {
    int failure = errno;
    if (rewritable && refused_but_writable(failure, AT_FDCWD, target.c_str()))
      return rewrite_file(target, fill, options.recovery_folder);
    return failure_of(AtomicStep::CreateTemporary, temporary, failure);
  }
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

Status atomic_replace(const fs::path& target, const FileFiller& fill, const AtomicWriteOptions& options) {
  if (auto failure = replace_following_links(target, fill, options)) return describe(*failure, options.words);
  return {};
}

namespace {

int replace_at(int folder, const std::string& name, std::string_view temporary_prefix, const FileFiller& fill,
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

}  // namespace

Status atomic_replace_at(int folder, const std::string& name, std::string_view temporary_prefix,
                         const FileFiller& fill, mode_t new_file_mode) {
  return status_of(replace_at(folder, name, temporary_prefix, fill, new_file_mode));
}

Status atomic_replace_or_rewrite_at(int folder, const std::string& name, std::string_view temporary_prefix,
                                    const FileFiller& fill, const std::optional<fs::path>& recovery_folder) {
  struct stat existing {};
  const bool regular = ::fstatat(folder, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(existing.st_mode);
  if (regular && rename_would_harm(existing, Owner::MayChange))
    return rewrite_in_place_at(folder, name, fill, recovery_folder);
  const int failure = replace_at(folder, name, temporary_prefix, fill, 0666);
  if (regular && refused_but_writable(failure, folder, name.c_str()))
    return rewrite_in_place_at(folder, name, fill, recovery_folder);
  return status_of(failure);
}

namespace {

// A rewrite's recovery record: the header line "quivet-rewrite 2 <device> <inode> <path
// length> <old length> <old SHA-256> <new length> <new SHA-256>", the file's path, the old
// bytes, then the new ones. It is complete and flushed before the file is touched, so a
// record that is short or fails its checksums was cut while being written and the file
// still holds its old text. Records of the first form ("quivet-rewrite 1 <device> <inode>
// <path length>", the path, the old bytes) carry neither lengths nor the new bytes.
constexpr std::string_view kRewriteMagic = "quivet-rewrite ";
constexpr std::string_view kRewriteSuffix = ".rewrite";
constexpr std::string_view kPartialSuffix = ".partial";

void (*rewrite_step_hook)(RewriteStep) = nullptr;

void reached(RewriteStep step) {
  if (rewrite_step_hook) rewrite_step_hook(step);
}

std::string sha256_of(std::string_view bytes) {
  gchar* digest = g_compute_checksum_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(bytes.data()),
                                              bytes.size());
  std::string out(digest);
  g_free(digest);
  return out;
}

int write_old_bytes(int fd, std::string_view bytes) {
  if (::lseek(fd, 0, SEEK_SET) < 0) return errno;
  if (int failure = write_every(fd, bytes)) return failure;
  if (::fsync(fd) != 0) return errno;
  if (::ftruncate(fd, static_cast<off_t>(bytes.size())) != 0) return errno;
  if (::fsync(fd) != 0) return errno;
  return 0;
}

// What the filler writes, gathered in memory first: the record needs the new bytes before
// the file is touched.
std::optional<std::string> gather(const FileFiller& fill, int& failure) {
  int fd = ::memfd_create("quivet-rewrite", MFD_CLOEXEC);
  if (fd < 0) {
    failure = errno;
    return std::nullopt;
  }
  failure = errno_of(fill(fd));
  std::optional<std::string> bytes;
  if (!failure) failure = ::lseek(fd, 0, SEEK_SET) == 0 ? 0 : errno;
  if (!failure) {
    std::string read;
    failure = read_whole(fd, read);
    if (!failure) bytes = std::move(read);
    else if (failure < 0) failure = EIO;
  }
  ::close(fd);
  return bytes;
}

// Creates the recovery record and holds it locked (so a start-up restore in another
// instance leaves a running rewrite alone); returns its descriptor or -errno. It is written
// under a partial name and renamed once flushed, so a record under its own name is whole.
int create_recovery_record(const fs::path& folder, const std::string& name, const struct stat& info,
                           const fs::path& file, std::string_view old_bytes, std::string_view new_bytes) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return -ec.value();
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return -errno;
  const std::string partial = name + std::string(kPartialSuffix);
  int fd = ::openat(dir, partial.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    int failure = errno;
    ::close(dir);
    return -failure;
  }
  std::string header = fmt::format("{}2 {} {} {} {} {} {} {}\n", kRewriteMagic, static_cast<unsigned long long>(info.st_dev),
                                   static_cast<unsigned long long>(info.st_ino), file.native().size(), old_bytes.size(),
                                   sha256_of(old_bytes), new_bytes.size(), sha256_of(new_bytes));
  header += file.native();
  int failure = ::flock(fd, LOCK_EX) != 0 ? errno : 0;
  if (!failure) failure = write_every(fd, header);
  if (!failure) failure = write_every(fd, old_bytes);
  if (!failure) failure = write_every(fd, new_bytes);
  if (!failure && ::fsync(fd) != 0) failure = errno;
  if (!failure && ::renameat(dir, partial.c_str(), dir, name.c_str()) != 0) failure = errno;
  if (!failure && ::fsync(dir) != 0) failure = errno;
  if (failure) {
    ::unlinkat(dir, partial.c_str(), 0);
    ::unlinkat(dir, name.c_str(), 0);
    ::close(fd);
    fd = -failure;
  }
  ::close(dir);
  return fd;
}

void remove_recovery_record(const fs::path& record) {
  ::unlink(record.c_str());
  sync_folder(AT_FDCWD, record.parent_path().c_str());
}

// A file mapped for reading; empty when it is empty or cannot be mapped.
class Mapping {
 public:
  Mapping(int fd, size_t size) {
    if (size == 0) return;
    void* data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (data == MAP_FAILED) return;
    data_ = data;
    size_ = size;
  }
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;
  ~Mapping() {
    if (data_) ::munmap(data_, size_);
  }
  bool holds(size_t size) const { return size == 0 || data_; }
  std::string_view bytes() const { return data_ ? std::string_view(static_cast<const char*>(data_), size_) : ""; }

 private:
  void* data_ = nullptr;
  size_t size_ = 0;
};

struct RecoveryRecord {
  unsigned long long device = 0;
  unsigned long long inode = 0;
  fs::path file;
  std::string_view old_bytes;
  // None in a record of the first form.
  std::optional<std::string_view> new_bytes;
};

// The record in `text`, or none when it is not one or was cut short while being written.
std::optional<RecoveryRecord> parse_record(std::string_view text) {
  if (!text.starts_with(kRewriteMagic)) return std::nullopt;
  size_t line_end = text.find('\n');
  if (line_end == std::string_view::npos) return std::nullopt;
  const std::string header(text.substr(kRewriteMagic.size(), line_end - kRewriteMagic.size()));
  RecoveryRecord record;
  unsigned version = 0;
  size_t path_length = 0, old_length = 0, new_length = 0;
  char old_sum[65] = {}, new_sum[65] = {};
  int used = 0;
  if (std::sscanf(header.c_str(), "%u %llu %llu %zu%n", &version, &record.device, &record.inode, &path_length, &used) != 4)
    return std::nullopt;
  if (version == 2 && std::sscanf(header.c_str() + used, " %zu %64s %zu %64s%n", &old_length, old_sum, &new_length,
                                  new_sum, &used) != 4)
    return std::nullopt;
  std::string_view rest = text.substr(line_end + 1);
  if (rest.size() < path_length) return std::nullopt;
  record.file = std::string(rest.substr(0, path_length));
  rest.remove_prefix(path_length);
  if (version == 1) {
    record.old_bytes = rest;
    return record;
  }
  if (version != 2 || rest.size() != old_length + new_length) return std::nullopt;
  record.old_bytes = rest.substr(0, old_length);
  record.new_bytes = rest.substr(old_length);
  if (sha256_of(record.old_bytes) != old_sum || sha256_of(*record.new_bytes) != new_sum) return std::nullopt;
  return record;
}

// What an interrupted rewrite can have left in the file.
enum class FileState {
  Untouched,    // the old bytes
  Finished,     // the new bytes: the rewrite was done
  Uncut,        // the new bytes followed by the old ones' longer tail
  Mixed,        // at each place an old or a new byte, at a length a rewrite passes through
  Changed,      // anything else: an edit made since
};

FileState state_of(std::string_view text, std::string_view old_bytes, std::optional<std::string_view> new_bytes) {
  if (text == old_bytes) return FileState::Untouched;
  if (!new_bytes) return FileState::Changed;
  const std::string_view fresh = *new_bytes;
  if (text == fresh) return FileState::Finished;
  if (text.size() == old_bytes.size() && text.starts_with(fresh) && text.substr(fresh.size()) == old_bytes.substr(fresh.size()))
    return FileState::Uncut;
  // The new bytes go over the old ones from the start and the file is cut to their length
  // only once they are all written; the old bytes are written back the same way.
  const size_t length = text.size();
  if (length != fresh.size() && (length < old_bytes.size() || length > std::max(old_bytes.size(), fresh.size())))
    return FileState::Changed;
  for (size_t i = 0; i < length; ++i) {
    bool as_old = i < old_bytes.size() && text[i] == old_bytes[i];
    bool as_new = i < fresh.size() && text[i] == fresh[i];
    if (!as_old && !as_new) return FileState::Changed;
  }
  return FileState::Mixed;
}

// Where the earlier text of a file that cannot be repaired is kept for the user: beside
// the record, named after it and the file. The record's path when no copy can be written.
fs::path keep_old_text(const fs::path& record_path, const RecoveryRecord& record) {
  std::string name = record_path.stem().native();
  name += '-';
  name += record.file.filename().native();
  int dir = ::open(record_path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return record_path;
  int failure = replace_at(dir, name, ".old-text-", fill_with_bytes(record.old_bytes), 0600);
  ::close(dir);
  if (failure) return record_path;
  return record_path.parent_path() / name;
}

// Settles one record that no running rewrite holds. Returns what the user must be told.
std::optional<RewriteRepair> settle_record(const fs::path& record_path, std::string_view text) {
  std::optional<RecoveryRecord> record = parse_record(text);
  // Cut short while being written: the file was not touched yet.
  if (!record) {
    remove_recovery_record(record_path);
    return std::nullopt;
  }
  auto keep = [&]() -> RewriteRepair {
    fs::path copy = keep_old_text(record_path, *record);
    if (copy != record_path) remove_recovery_record(record_path);
    return {RewriteRepair::Outcome::Kept, record->file, copy};
  };
  int fd = ::open(record->file.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return keep();
  struct stat info {};
  bool same = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
              static_cast<unsigned long long>(info.st_dev) == record->device &&
              static_cast<unsigned long long>(info.st_ino) == record->inode;
  std::optional<RewriteRepair> told;
  bool settled = false;
  if (same) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    Mapping current(fd, static_cast<size_t>(info.st_size));
    if (current.holds(static_cast<size_t>(info.st_size))) {
      switch (state_of(current.bytes(), record->old_bytes, record->new_bytes)) {
        case FileState::Untouched:
        case FileState::Finished:
          settled = true;
          break;
        case FileState::Uncut:
          if (::ftruncate(fd, static_cast<off_t>(record->new_bytes->size())) == 0 && ::fsync(fd) == 0) {
            settled = true;
            told = RewriteRepair{RewriteRepair::Outcome::Completed, record->file, {}};
          }
          break;
        case FileState::Mixed:
          if (write_old_bytes(fd, record->old_bytes) == 0) {
            settled = true;
            told = RewriteRepair{RewriteRepair::Outcome::Restored, record->file, {}};
          }
          break;
        case FileState::Changed:
          break;
      }
    }
  }
  ::close(fd);
  if (!settled) return keep();
  remove_recovery_record(record_path);
  return told;
}

}  // namespace

void set_rewrite_step_hook(void (*hook)(RewriteStep)) { rewrite_step_hook = hook; }

std::optional<fs::path> rewrite_recovery_folder() {
  auto folder = app_config_dir();
  if (!folder) return std::nullopt;
  return *folder / kRewriteRecoveryFolder;
}

namespace {

int rewrite_in_place(int folder, const std::string& name, const FileFiller& fill,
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
  // Known to be a regular file from the fstat above, which also gives the size to keep.
  std::string old_text;
  int failure = read_known_size(fd, static_cast<size_t>(info.st_size), old_text);
  std::optional<std::string> old_bytes;
  std::optional<std::string> new_bytes;
  if (!failure) {
    old_bytes = std::move(old_text);
    new_bytes = gather(fill, failure);
  }
  if (failure) {
    ::close(fd);
    return failure;
  }
  fs::path record_path;
  int record = -1;
  if (recovery_folder) {
    std::error_code ec;
    fs::path where = fs::read_symlink("/proc/self/fd/" + std::to_string(folder), ec);
    if (ec) {
      ::close(fd);
      return ec.value();
    }
    std::string record_name = random_hex(8);
    record_name += kRewriteSuffix;
    record_path = *recovery_folder / record_name;
    record = create_recovery_record(*recovery_folder, record_name, info, where / name, *old_bytes, *new_bytes);
    if (record < 0) {
      ::close(fd);
      return -record;
    }
    reached(RewriteStep::CopyFlushed);
  }
  failure = ::lseek(fd, 0, SEEK_SET) < 0 ? errno : 0;
  if (!failure) failure = write_every(fd, *new_bytes);
  if (!failure && ::fsync(fd) != 0) failure = errno;
  if (!failure) {
    reached(RewriteStep::NewBytesFlushed);
    // Cut only now: until the new bytes are on disk the old tail stays.
    if (::ftruncate(fd, static_cast<off_t>(new_bytes->size())) != 0 || ::fsync(fd) != 0) failure = errno;
  }
  if (!failure) reached(RewriteStep::FileCut);
  // A failed write puts the old bytes back at once; when even that fails, the record
  // stays for the next start.
  bool restored = !failure || write_old_bytes(fd, *old_bytes) == 0;
  ::close(fd);
  if (record >= 0) {
    if (restored) remove_recovery_record(record_path);
    ::close(record);
  }
  return failure;
}

}  // namespace

Status rewrite_in_place_at(int folder, const std::string& name, const FileFiller& fill,
                           const std::optional<fs::path>& recovery_folder) {
  return status_of(rewrite_in_place(folder, name, fill, recovery_folder));
}

std::vector<RewriteRepair> restore_interrupted_rewrites(const fs::path& recovery_folder) {
  std::vector<RewriteRepair> repairs;
  std::error_code ec;
  std::vector<fs::path> records;
  std::vector<fs::path> partials;
  for (fs::directory_iterator it(recovery_folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().native();
    if (name.ends_with(kRewriteSuffix)) records.push_back(it->path());
    else if (name.ends_with(std::string(kRewriteSuffix) + std::string(kPartialSuffix))) partials.push_back(it->path());
  }
  // A record cut short while being written: the file was not touched yet.
  for (const fs::path& partial : partials) {
    int fd = ::open(partial.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) continue;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) ::unlink(partial.c_str());
    ::close(fd);
  }
  for (const fs::path& record_path : records) {
    int record = ::open(record_path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (record < 0) continue;
    struct stat info {};
    // Held by a rewrite that is still running (in another instance).
    if (::flock(record, LOCK_EX | LOCK_NB) != 0 || ::fstat(record, &info) != 0 || !S_ISREG(info.st_mode)) {
      ::close(record);
      continue;
    }
    Mapping text(record, static_cast<size_t>(info.st_size));
    if (text.holds(static_cast<size_t>(info.st_size))) {
      if (auto repair = settle_record(record_path, text.bytes())) repairs.push_back(std::move(*repair));
    }
    ::close(record);
  }
  return repairs;
}

namespace {

int rename_no_replace(int from_folder, const std::string& from, int to_folder, const std::string& to) {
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

}  // namespace

Status rename_no_replace_at(int from_folder, const std::string& from, int to_folder, const std::string& to) {
  return status_of(rename_no_replace(from_folder, from, to_folder, to));
}

Status atomic_publish_at(int folder, const std::string& name, std::string_view temporary_prefix,
                         const FileFiller& fill, mode_t mode, ModeUse mode_use) {
  std::string temporary = temporary_name(temporary_prefix);
  std::optional<mode_t> exact_mode;
  if (mode_use == ModeUse::Exact) exact_mode = mode;
  if (int failure = write_temporary_at(folder, temporary, fill, mode, exact_mode)) return status_of(failure);
  if (int failure = rename_no_replace(folder, temporary, folder, name)) {
    ::unlinkat(folder, temporary.c_str(), 0);
    return status_of(failure);
  }
  sync_folder(folder, ".");
  return {};
}

Result<std::string> read_file_descriptor(int fd) {
  std::string out;
  if (int failure = read_whole(fd, out)) return status_of(failure).take_error();
  return out;
}

Result<std::string> read_regular_file_descriptor(int fd, size_t size) {
  std::string out;
  if (int failure = read_known_size(fd, size, out)) return status_of(failure).take_error();
  return out;
}

Result<struct stat> check_opened_file(int fd, const FileAcceptance& accept) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return os_failure(errno);
  if (S_ISDIR(info.st_mode)) return os_failure(EISDIR);
  if (!S_ISREG(info.st_mode)) return make_error(std::string(kNotRegularFile));
  if (info.st_size > accept.max_size) return os_failure(EFBIG);
  if (accept.private_to_user && (info.st_uid != ::geteuid() || (info.st_mode & (S_IRWXG | S_IRWXO)) != 0))
    return os_failure(EACCES);
  return info;
}

Result<std::string> read_checked_file(const fs::path& path, const FileAcceptance& accept) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return os_failure(errno);
  Result<struct stat> info = check_opened_file(fd, accept);
  Result<std::string> text =
      info ? read_regular_file_descriptor(fd, static_cast<size_t>(info->st_size)) : std::move(info).take_error();
  ::close(fd);
  return text;
}

Result<std::string> read_file(const std::filesystem::path& path) {
  // O_NONBLOCK so that opening a FIFO with no writer returns at once instead of waiting.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return os_failure(errno);
  auto out = read_file_descriptor(fd);
  ::close(fd);
  return out;
}

}  // namespace quivet
