// The vault walk: depth first in the order the system lists each folder, no links
// followed, hidden entries skipped with everything under them, and the ignore files
// of the vault and of the folders above it applied.
//
// Which ignore rules decide (the first source with a say wins):
//  1. .ignore files, the deepest folder's first, up to the file-system root;
//  2. .gitignore files, the deepest folder's first, up to the enclosing repository's
//     root (up to the file-system root when there is no repository);
//  3. .git/info/exclude of the repositories passed on the way;
//  4. git's global excludes file (core.excludesFile of the user's git config, else
//     $XDG_CONFIG_HOME/git/ignore), anchored at the repository root or the vault.
// A rule of a folder only sees paths below that folder. An ignored folder is not
// entered, so nothing under it can be re-included.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "quivet/result.hpp"
#include "search/search.hpp"

namespace quivet {

enum class Visit { Continue, Stop };

// `dir_fd` is the open folder holding `name`; `relative_path` joins the raw names
// from the walk's root with "/".
using FileVisitor = std::function<Result<Visit>(int dir_fd, const char* name, std::string_view relative_path)>;
using NameFilter = bool (*)(std::string_view name);

// Walks `root` (which must be a folder; a link to one is followed), calling `visit`
// for every regular file whose name passes `filter`. Unreadable entries are skipped.
// A visitor's error ends the walk and is returned.
Status walk_files(const std::string& root, const SearchEnvironment& environment, NameFilter filter,
                  const FileVisitor& visit);

}  // namespace quivet
