// Writing a vault's files so that no reader ever meets half of them under their final
// name: the common atomic writer, with the temporary files named as the vault's own
// (kAtomicTempPrefix), which the scan hides and the stale-file sweep recognises.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "quivet/atomic_file.hpp"

namespace quivet {

// What becomes of a file already at the target. A vault's own file is replaced. A file the
// user chose outside any vault (an export) is theirs: a link to it is followed and the file
// written where the chain ends, and one that a rename would harm (other hard links, another
// owner, a folder that takes no new files) is rewritten in place, its record kept in the
// recovery folder.
enum class ExistingFile { Replace, KeepLinksAndOwner };

// Replaces `target` (or creates it) keeping its permission bits (a new file gets 0666
// less the umask). On failure the target is untouched and the temporary file removed. A
// target that exists without write permission is refused as the in-place write would be.
Status replace_file_atomically(const std::filesystem::path& target, const FileFiller& fill,
                               ExistingFile existing = ExistingFile::Replace);
Status replace_file_atomically(const std::filesystem::path& target, std::string_view bytes,
                               ExistingFile existing = ExistingFile::Replace);

// The same for the entry `name` of a folder held open (atomic_replace_or_rewrite_at). A file
// with several hard links, or one whose folder refuses new files while the file itself is
// writable, is rewritten in place instead, its old bytes kept in the recovery folder until
// the new ones are on disk.
Status replace_file_atomically_at(int folder, const std::string& name, const FileFiller& fill);

// Fails with EEXIST when the name is taken (atomic_publish_at).
Status publish_new_file_at(int folder, const std::string& name, const FileFiller& fill, mode_t mode,
                           ModeUse mode_use = ModeUse::LessUmask);

}  // namespace quivet
