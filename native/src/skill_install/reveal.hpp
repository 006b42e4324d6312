// Showing a file in the desktop's file manager: the FileManager1 D-Bus interface with
// the file selected, or, when no file manager answers there, its folder opened with
// the default application.
#pragma once

#include <filesystem>

#include "quivet/result.hpp"

namespace quivet {

// Errors are the desktop's own text.
Status reveal_in_file_manager(const std::filesystem::path& file);

}  // namespace quivet
