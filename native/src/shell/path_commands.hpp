// The path plugin's text operations on paths ("plugin:path|join", ...): pure functions of
// their arguments, the way the page's path helpers expect them, with no file system access
// except the current folder that `resolve_paths` starts from.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quivet/result.hpp"

namespace quivet {

// The last component, less `extension` when it ends with it; "Could not get path basename"
// when there is none ("/", "..").
Result<std::string> path_basename(std::string_view path, const std::optional<std::string>& extension);
// All but the last component; "Could not get path dirname" when there is none.
Result<std::string> path_dirname(std::string_view path);
// The extension without its dot; "Could not get path extension" when there is none.
Result<std::string> path_extname(std::string_view path);
bool path_is_absolute(std::string_view path);
// The components joined in order (an absolute one starts over), "." and ".." folded.
std::string path_join(const std::vector<std::string>& paths);
// "." and ".." folded, repeated separators and a trailing one dropped; "." for nothing left.
std::string path_normalize(std::string_view path);
// path_join from the current folder: always absolute.
std::string path_resolve(const std::vector<std::string>& paths);

}  // namespace quivet
