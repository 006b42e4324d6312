// Reading a folder's entries: the one listing every walk of the program goes through.
#pragma once

#include <string>
#include <vector>

#include "quivet/result.hpp"

namespace quivet {

// An entry's own type, never following a link: a folder, a regular file, or something
// else (a link, a FIFO, a device, a socket).
enum class EntryType { Folder, File, Other };

struct FolderEntry {
  std::string name;
  EntryType type;
};

// Every entry of the folder held open at `folder` (any descriptor of it, a path-only one
// too) but "." and "..", in the order the system gives them. The descriptor stays the
// caller's. An entry removed before its type could be read is left out.
Result<std::vector<FolderEntry>> list_folder_at(int folder);

}  // namespace quivet
