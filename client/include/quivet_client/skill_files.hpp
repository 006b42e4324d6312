// Writing, reading and removing one skill file (<skills folder>/use-quivet/SKILL.md)
// without ever touching a link or a SKILL.md that someone else wrote, and the `skill`
// subcommand that prints the skill or installs it into one folder.
//
// Rules:
//  1. Links above the skill folder are followed: a skills folder that is a link leads
//     to where the skill goes.
//  2. A skill folder or skill file that is a link is never written, read or removed.
//     The check runs first; the file work then opens the skill folder and the file
//     relative to the skills folder with O_NOFOLLOW, so a link planted after the check
//     is refused too.
//  3. An existing SKILL.md is replaced or removed only when is_owned_skill_text says so.
#pragma once

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quivet/result.hpp"

namespace quivet::client {

struct SkillOpResult {
  enum class Kind { Installed, Updated, Removed, SkippedSymlink, ConflictNotOwned, Error };
  Kind kind = Kind::Error;
  std::string message;  // for Error only

  static SkillOpResult of(Kind kind) { return {kind, {}}; }
  static SkillOpResult error(std::string message) { return {Kind::Error, std::move(message)}; }
  bool operator==(const SkillOpResult&) const = default;
};

// "installed", "updated", "removed", "skippedSymlink", "conflictNotOwned", "error".
std::string_view skill_op_kind_name(SkillOpResult::Kind kind);

inline constexpr std::string_view SKILL_FOLDER_NAME = "use-quivet";
inline constexpr std::string_view SKILL_FILE_NAME = "SKILL.md";

// Whether the skill folder or file of a skill path is a link, looked at in the skills
// folder's real location. Errors are "<message> (os error N)".
Result<bool> check_skill_symlink(const std::filesystem::path& path);

SkillOpResult install_skill_at(const std::filesystem::path& path);
SkillOpResult remove_skill_at(const std::filesystem::path& path);

// The skill file's text when it can be read as UTF-8 without following a link at the
// skill folder or file; nothing otherwise.
std::optional<std::string> read_skill_text(const std::filesystem::path& path);

// Installs into <dir>/use-quivet/SKILL.md, or the claude-code skills folder of the home
// folder when no folder is given. Answers the file's path or a message.
using HomeResolver = std::function<Result<std::filesystem::path>()>;
Result<std::filesystem::path> install_skill_file(const std::optional<std::filesystem::path>& dir,
                                                 const HomeResolver& home);

struct SkillCommandIo {
  std::ostream& out;
  std::ostream& err;
  HomeResolver home;
};
int run_skill_subcommand(const std::vector<std::string>& rest, SkillCommandIo& io);

}  // namespace quivet::client
