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
#include <vector>
#include <sys/stat.h>
#include <sys/types.h>

#include "quivet/result.hpp"

namespace quivet {

// Every call here answers with a Result: the value, or a failure that keeps the errno and its
// kind (os_failure), worded "<message> (os error N)" unless the call says otherwise.

// Writes every byte, going on after interruptions.
Status write_all(int fd, std::string_view bytes);

// Fills an open file descriptor: what a writer below writes. Its failure carries the errno.
using FileFiller = std::function<Status(int fd)>;
FileFiller fill_with_bytes(std::string_view bytes);
// Copies the whole regular file at `source` (links followed); anything else is refused.
FileFiller fill_with_copy_of(const std::filesystem::path& source);
// The same from an open descriptor (read with positioned reads, so one descriptor can
// fill several attempts).
FileFiller fill_with_copy_of_fd(int source);

// What a file's writer says before the OS text of each step's failure: "<words> <path>: <message>
// (os error N)" (without `path`, "<words>: <message> (os error N)"), naming the folder, the
// temporary file or the target. A temporary file that could not be created is worded as one not
// written unless `create_temporary` is given.
struct AtomicFailureWords {
  std::string_view create_parent;
  std::string_view write_temporary;
  std::string_view commit;
  std::string_view create_temporary = {};
  bool path = true;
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
  // with the temporary file beside that file, so the link the user made stays a link. A
  // further link in the chain that lies in a folder other users can write is refused
  // (EPERM): anyone there could point it at another of the user's files.
  bool follow_links = false;
  // An existing file that a rename would harm is rewritten in its own inode instead
  // (rewrite_in_place_at, its record kept in `recovery_folder`), so that its other links,
  // its mode and its owner stay: one with several hard links, one that belongs to another
  // user, or one whose folder refuses new files while the file itself may be written.
  bool rewrite_when_renaming_harms = false;
  std::optional<std::filesystem::path> recovery_folder = std::nullopt;
  // How a failure reads; the OS text alone when none are given.
  std::optional<AtomicFailureWords> words = std::nullopt;
};

// Where a chain of symbolic links starting at `path` ends (`path` itself when it is no
// link); the last target need not exist. ELOOP after 40 links; a further link that others
// could have planted is refused as `follow_links` refuses it.
Result<std::filesystem::path> resolve_link_chain(const std::filesystem::path& path);

Status atomic_replace(const std::filesystem::path& target, std::string_view bytes,
                      const AtomicWriteOptions& options = {});
Status atomic_replace(const std::filesystem::path& target, const FileFiller& fill,
                      const AtomicWriteOptions& options = {});

// The same inside a folder held open (a path descriptor is enough): the temporary file
// `<temporary_prefix><16 hex digits>.tmp`, the rename and the flush all go through that
// descriptor, so no later change to the folders above can redirect them.
// Replaces or creates `name`, keeping an existing file's permission bits (a new one gets
// `new_file_mode` less the umask); a link at `name` gives ELOOP, a folder EISDIR, a file
// the user may not write its access error.
Status atomic_replace_at(int folder, const std::string& name, std::string_view temporary_prefix,
                         const FileFiller& fill, mode_t new_file_mode = 0666);
// The same, except that an existing regular file a rename would harm (one with several hard
// links, or one whose folder refuses new files while the file itself may be written) is
// rewritten in place instead (rewrite_in_place_at), its record kept in `recovery_folder`. The
// file's owner may change, as with atomic_replace_at.
Status atomic_replace_or_rewrite_at(int folder, const std::string& name, std::string_view temporary_prefix,
                                    const FileFiller& fill,
                                    const std::optional<std::filesystem::path>& recovery_folder);
// How a new file's permission bits are taken from `mode`: less the umask, or exactly (a
// copy keeps its source's bits).
enum class ModeUse { LessUmask, Exact };
// Creates `name`, never replacing anything: EEXIST when the name is taken.
Status atomic_publish_at(int folder, const std::string& name, std::string_view temporary_prefix,
                         const FileFiller& fill, mode_t mode, ModeUse mode_use = ModeUse::LessUmask);
// Rewrites the existing regular file `name` of `folder` in its own inode, for the files a
// rename would harm: one with several hard links (the others would keep the old text) or
// one in a folder that refuses new files. Readers may see a partial file meanwhile, so
// with `recovery_folder` a record of the rewrite is kept there: the old and the new bytes
// with their lengths and checksums, complete and flushed before the file is touched, and
// removed once the new bytes and length are flushed; `restore_interrupted_rewrites`
// settles such a record after a crash. In every case the new bytes are written over the
// old ones and flushed before the file is cut to their length, so the file never loses its
// tail before the new text is on disk. A link at `name` gives ELOOP, anything but a regular
// file EINVAL.
Status rewrite_in_place_at(int folder, const std::string& name, const FileFiller& fill,
                           const std::optional<std::filesystem::path>& recovery_folder);

// Where rewrites in place keep their records while they run: "rewrites" in the
// application's configuration folder; none when the system names no such folder.
inline constexpr std::string_view kRewriteRecoveryFolder = "rewrites";
std::optional<std::filesystem::path> rewrite_recovery_folder();

// What the start-up restore did to a file that a rewrite in place left cut short, when the
// user must hear of it.
struct RewriteRepair {
  enum class Outcome {
    // The file held a mix of its old and new bytes: the old ones were put back.
    Restored,
    // The file held the whole new text followed by the end of the old one: it was cut.
    Completed,
    // The file was gone, replaced, or changed since: it was left as it is, and its old
    // text was kept at `copy`.
    Kept,
  };
  Outcome outcome;
  std::filesystem::path file;
  std::filesystem::path copy;
};

// Settles the records that rewrites in place cut short by a crash left in `recovery_folder`.
// A record cut short while being written goes (the file was not touched yet); a file that
// holds its old or its whole new text is left as it is; one that holds a mix of the two
// that a rewrite passes through gets its old bytes back, or is cut after its new bytes when
// those are all there; anything else (the file renamed, replaced, gone, or edited since) is
// left alone and its old text is kept in a plain copy beside the records. A record that a
// running rewrite (in another instance) holds is left alone. Returns what the user must be
// told.
std::vector<RewriteRepair> restore_interrupted_rewrites(const std::filesystem::path& recovery_folder);

// For tests: called at each point of a rewrite in place where a crash leaves a distinct state
// on disk (the record flushed, the new bytes flushed, the file cut to their length).
enum class RewriteStep { CopyFlushed, NewBytesFlushed, FileCut };
void set_rewrite_step_hook(void (*hook)(RewriteStep));

// Renames without replacing: EEXIST when `to` is taken.
Status rename_no_replace_at(int from_folder, const std::string& from, int to_folder, const std::string& to);

// The error of a read that met a FIFO, a device or a socket.
inline constexpr std::string_view kNotRegularFile = "Not a regular file";

// Reads a whole regular file without ever blocking on a FIFO or a device: a folder is refused
// with EISDIR, anything else that is not a regular file with kNotRegularFile, and at most the
// size the file had when opened is read.
Result<std::string> read_file(const std::filesystem::path& path);

// The same for a descriptor the caller opened (for instance relative to a folder descriptor).
Result<std::string> read_file_descriptor(int fd);

// For a descriptor the caller already knows to be a regular file of `size` bytes (from its own
// fstat), read without asking again: at most `size` bytes.
Result<std::string> read_regular_file_descriptor(int fd, size_t size);

// What a reader that opens a file without following a link takes: a regular file of at most
// `max_size` bytes and, where the file must be private, one this user owns that no one else
// may read, write or run.
struct FileAcceptance {
  off_t max_size;
  bool private_to_user = false;
};

// Checks with one fstat what `fd` holds and answers that stat: a folder is refused with
// EISDIR, anything else that is not a regular file with kNotRegularFile, a larger file with
// EFBIG, and a file that is not private where it must be with EACCES.
Result<struct stat> check_opened_file(int fd, const FileAcceptance& accept);

// Opens `path` without following a link at it and without blocking on a FIFO, checks it as
// above and reads it as far as the size it had then.
Result<std::string> read_checked_file(const std::filesystem::path& path, const FileAcceptance& accept);

}  // namespace quivet
