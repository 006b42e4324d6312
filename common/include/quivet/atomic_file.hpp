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
  // Permission bits of a newly created temporary file.
  mode_t mode = 0644;
};

// Creates the parent folder when it is missing, writes the bytes to the temporary
// file, flushes it to disk, renames it over the target (removing the temporary file
// when the rename fails) and flushes the folder.
std::optional<AtomicFailure> atomic_replace(const std::filesystem::path& target, std::string_view bytes,
                                            const AtomicWriteOptions& options = {});

// Reads a whole file; errors are "<message> (os error N)".
std::optional<std::string> read_file(const std::filesystem::path& path, std::string* error);

}  // namespace quivet
