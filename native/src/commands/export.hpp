// Markdown export to a file the user chose: a leading front-matter block is kept byte
// for byte; the body gets LF endings, no trailing spaces or tabs, at most one empty
// line in a row and exactly one final line feed.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "command_call/command_row.hpp"
#include "quivet/result.hpp"

namespace quivet {

std::string normalize_export_markdown(std::string_view text);

// Checks the target (no control characters, absolute, has a parent that is a folder),
// then replaces it with the normalised text; a failed write leaves the target as it was.
Status export_markdown_file(std::string_view content, std::string_view target_path);

// This area's rows of the command table.
std::span<const CommandRow> export_commands();

}  // namespace quivet
