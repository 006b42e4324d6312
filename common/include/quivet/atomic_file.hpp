// Replacing a file the program owns so that readers see the old or the new bytes,
// never a mix: write a sibling temporary file, flush it, rename it over the target.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace quivet {

enum class AtomicStep { CreateParent, WriteTemporary, Commit };

struct AtomicFailure {
  AtomicStep step;
  std::filesystem::path path;  // the folder, the temporary file or the target
  std::string os_error;        // "<message> (os error N)"
};

struct AtomicWriteOptions {
  // Defaults to the target's path with ".tmp" appended.
  std::optional<std::filesystem::path> temporary;
  // Delete a temporary file left by an earlier failure and create the new one
  // exclusively, so a planted link is never followed.
  bool exclusive_temporary = false;
  // Create the temporary file exclusively under a fresh name (a random part before the
  // temporary name's ".tmp"), so two writers, in this process or another, never write
  // into one temporary file.
  bool unique_temporary = false;
  // Permission bits of a newly created temporary file.
  mode_t mode = 0644;
  // The new file takes the permission bits of the file it replaces, when there is one,
  // instead of `mode`.
  bool keep_mode = false;
  // An existing target that cannot be read (no permission, a FIFO, a device, a folder)
  // is left as it is and the write fails at the commit step: what it holds has not been
  // kept anywhere, so it must not be lost.
  bool keep_unreadable_target = false;
};

// Creates the parent folder when it is missing, writes the bytes to the temporary
// file, flushes it to disk, renames it over the target (removing the temporary file
// when the rename fails) and flushes the folder.
std::optional<AtomicFailure> atomic_replace(const std::filesystem::path& target, std::string_view bytes,
                                            const AtomicWriteOptions& options = {});

// The error of a read that met a FIFO, a device, a socket or a folder.
inline constexpr std::string_view kNotRegularFile = "Not a regular file";

// Reads a whole regular file without ever blocking on a FIFO or a device: anything that is
// not a regular file is refused with kNotRegularFile, and at most the size the file had when
// opened is read. Other errors are "<message> (os error N)".
std::optional<std::string> read_file(const std::filesystem::path& path, std::string* error);

// The same for a descriptor the caller opened (for instance relative to a folder descriptor).
std::optional<std::string> read_file_descriptor(int fd, std::string* error);

}  // namespace quivet
