// Replacing a file so that readers see the old or the new bytes, never a mix: a sibling
// temporary file is created without following a link, filled, flushed, renamed over the
// target, and the folder is flushed. Every writer of the program goes through here, by
// path or through a folder held open.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "quivet/result.hpp"

namespace quivet {

// Writes every byte, going on after interruptions. Returns 0 or the errno of the failure.
int write_all(int fd, std::string_view bytes);

// Fills an open file descriptor; returns the errno of a failure, 0 on success.
using FileFiller = std::function<int(int fd)>;
FileFiller fill_with_bytes(std::string_view bytes);
// Copies the whole regular file at `source` (links followed); anything else is refused.
FileFiller fill_with_copy_of(const std::filesystem::path& source);
// The same from an open descriptor (read with positioned reads, so one descriptor can
// fill several attempts).
FileFiller fill_with_copy_of_fd(int source);

enum class AtomicStep { CreateParent, CreateTemporary, WriteTemporary, Commit };

struct AtomicFailure {
  AtomicStep step;
  std::filesystem::path path;  // the folder, the temporary file or the target
  std::string os_error;        // "<message> (os error N)"
  int error_number = 0;
};

// How the temporary file is named and opened.
enum class TemporaryName {
  // The temporary name, truncated when it exists.
  Reuse,
  // A file left at the temporary name by an earlier failure is removed and the name
  // created exclusively, so a planted link is never followed.
  ReplaceStale,
  // Created exclusively; when the name is taken, what is there stays untouched and a
  // fresh name beside it is tried.
  FreshWhenTaken,
  // Always a fresh name (a random part before the temporary name's ".tmp"), created
  // exclusively, so two writers, in this process or another, never share one.
  Fresh,
};

struct AtomicWriteOptions {
  // Defaults to the target's path with ".tmp" appended.
  std::optional<std::filesystem::path> temporary;
  TemporaryName temporary_name = TemporaryName::Reuse;
  // Permission bits of a newly created temporary file (less the umask).
  mode_t mode = 0644;
  // The new file takes exactly the permission bits of the file it replaces, when there
  // is one, instead of `mode`.
  bool keep_mode = false;
  // An existing target that cannot be read (no permission, a FIFO, a device, a folder)
  // is left as it is and the write fails at the commit step: what it holds has not been
  // kept anywhere, so it must not be lost.
  bool keep_unreadable_target = false;
  // An existing target the user may not write, or a folder, is refused at the commit
  // step: renaming over a file made read-only would bypass that protection.
  bool refuse_unwritable_target = false;
  // A missing parent folder is created (otherwise the write fails with the temporary).
  bool create_parent = true;
  // A target that is a symbolic link (or a chain of them) is replaced where the chain ends,
  // with the temporary file beside that file, so the link the user made stays a link.
  bool follow_links = false;
};

// Where a chain of symbolic links starting at `path` ends (`path` itself when it is no
// link); the last target need not exist. ELOOP after 40 links.
Result<std::filesystem::path> resolve_link_chain(const std::filesystem::path& path);

std::optional<AtomicFailure> atomic_replace(const std::filesystem::path& target, std::string_view bytes,
                                            const AtomicWriteOptions& options = {});

// What a file's writer says before the path of each step's failure: the failure reads
// "<words> <path>: <message> (os error N)" and keeps the errno's kind. A temporary file
// that could not be created is worded as one not written.
struct AtomicFailureWords {
  std::string_view create_parent;
  std::string_view write_temporary;
  std::string_view commit;
};
Error describe(const AtomicFailure& failure, const AtomicFailureWords& words);
std::optional<AtomicFailure> atomic_replace(const std::filesystem::path& target, const FileFiller& fill,
                                            const AtomicWriteOptions& options = {});

// The same inside a folder held open (a path descriptor is enough): the temporary file
// `<temporary_prefix><16 hex digits>.tmp`, the rename and the flush all go through that
// descriptor, so no later change to the folders above can redirect them. They return 0
// or the errno.
// Replaces or creates `name`, keeping an existing file's permission bits (a new one gets
// `new_file_mode` less the umask); a link at `name` gives ELOOP, a folder EISDIR, a file
// the user may not write its access error.
int atomic_replace_at(int folder, const std::string& name, std::string_view temporary_prefix, const FileFiller& fill,
                      mode_t new_file_mode = 0666);
// How a new file's permission bits are taken from `mode`: less the umask, or exactly (a
// copy keeps its source's bits).
enum class ModeUse { LessUmask, Exact };
// Creates `name`, never replacing anything: EEXIST when the name is taken.
int atomic_publish_at(int folder, const std::string& name, std::string_view temporary_prefix, const FileFiller& fill,
                      mode_t mode, ModeUse mode_use = ModeUse::LessUmask);
// Rewrites the existing regular file `name` of `folder` in its own inode, for the files a
// rename would harm: one with several hard links (the others would keep the old text) or
// one in a folder that refuses new files. Readers may see a partial file meanwhile, so
// the old bytes are kept first: with `recovery_folder`, a copy of the file, flushed before
// the first new byte is written and removed once the new bytes and length are flushed;
// `restore_interrupted_rewrites` puts such a copy back after a crash. In every case the
// new bytes are written over the old ones and flushed before the file is cut to their
// length, so the file never loses its tail before the new text is on disk. A link at
// `name` gives ELOOP, anything but a regular file EINVAL. Returns 0 or the errno.
int rewrite_in_place_at(int folder, const std::string& name, const FileFiller& fill,
                        const std::optional<std::filesystem::path>& recovery_folder);

// Puts back, from the copies a rewrite in place left in `recovery_folder` when it was cut
// short, the old bytes of every file that is still the same file (same device and inode),
// then removes the copy; a copy whose file is gone or was replaced is removed too. Best
// effort; returns how many files were put back.
size_t restore_interrupted_rewrites(const std::filesystem::path& recovery_folder);

// Renames without replacing: EEXIST when `to` is taken.
int rename_no_replace_at(int from_folder, const std::string& from, int to_folder, const std::string& to);

// The error of a read that met a FIFO, a device, a socket or a folder.
inline constexpr std::string_view kNotRegularFile = "Not a regular file";

// Reads a whole regular file without ever blocking on a FIFO or a device: anything that is
// not a regular file is refused with kNotRegularFile, and at most the size the file had when
// opened is read. Other errors are "<message> (os error N)".
std::optional<std::string> read_file(const std::filesystem::path& path, std::string* error);

// The same for a descriptor the caller opened (for instance relative to a folder descriptor).
std::optional<std::string> read_file_descriptor(int fd, std::string* error);

}  // namespace quivet
