// Clearing away what killed saves leave behind: a save interrupted between creating its
// hidden temporary file and renaming it over the note leaves that file for good.
#pragma once

#include <chrono>
#include <string_view>

#include "store/config.hpp"

namespace quivet {

// True only for the exact names the note writer gives its temporary files
// (".quivet-tmp-" then 16 lower-case hexadecimal digits then ".tmp").
bool is_note_writer_temp_name(std::string_view name);

// Removes, in the folders a scan lists, every regular file with such a name whose last
// change is older than `min_age` (younger ones may belong to a save still running).
// Best effort: what cannot be read or removed is left. Returns how many were removed.
size_t remove_stale_note_temps(const Vault& vault, std::chrono::seconds min_age = std::chrono::seconds(60));

}  // namespace quivet
