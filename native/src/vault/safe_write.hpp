// Writing files so that no reader ever meets half of them under their final name:
// the bytes go to a hidden sibling file first, which is flushed and then renamed.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace quivet {

// Fills an open file descriptor; returns the errno of a failure, 0 on success.
using FileFiller = std::function<int(int fd)>;

// Replaces `target` (or creates it): the temporary sibling is created exclusively with
// the target's permission bits (a new file gets 0666 less the umask), filled, flushed,
// renamed over the target, and the folder is flushed. On failure the target is
// untouched, the temporary file removed, and the result is the operating-system error
// text. A target that exists without write permission is refused as the in-place write
// would be.
std::optional<std::string> replace_file_atomically(const std::filesystem::path& target, const FileFiller& fill);
std::optional<std::string> replace_file_atomically(const std::filesystem::path& target, std::string_view bytes);

// How a new file's permission bits are taken from `mode`: less the umask, or exactly (a copy
// keeps its source's bits).
enum class ModeUse { LessUmask, Exact };

// Fillers.
FileFiller fill_with_bytes(std::string_view bytes);
// Copies the whole file at `source` (links followed).
FileFiller fill_with_copy_of(const std::filesystem::path& source);

// The same steps for the entry `name` of a folder held open (a path descriptor is
// enough): the temporary file, the rename and the flush all go through that descriptor,
// so no later change to the folders above can redirect them. They return 0 or the errno;
// an entry at `name` that is a link gives ELOOP and is left alone.
int replace_file_atomically_at(int folder, const std::string& name, const FileFiller& fill);
int publish_new_file_at(int folder, const std::string& name, const FileFiller& fill, mode_t mode,
                        ModeUse mode_use = ModeUse::LessUmask);  // EEXIST when the name is taken
int rename_no_replace_at(int from_folder, const std::string& from, int to_folder, const std::string& to);

// Copies what is readable from an open descriptor.
FileFiller fill_with_copy_of_fd(int source);

}  // namespace quivet
