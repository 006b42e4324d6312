// User theme files: one JSON file per theme in the configuration folder's "themes"
// folder. The native side stores and lists them; the interface parses and validates.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "command_call/command_row.hpp"
#include "runtime/app.hpp"
#include "quivet/result.hpp"

namespace quivet {

// A theme file is a few kilobytes; one far larger is refused unread (the interface would parse
// and check every value of it, holding the window for a long while) and listed with its reason.
inline constexpr std::uintmax_t kMaxThemeFileBytes = 256 * 1024;
inline constexpr const char* kThemeRefusedTooLarge = "too-large";

struct UserThemeFile {
  std::string id;
  std::string json;
  std::string refused;  // empty, or why the file was not read (kThemeRefusedTooLarge)
};

Result<std::filesystem::path> themes_dir(const App& app);
// At least one character, each an ASCII letter, digit or "-"; otherwise
// "invalid theme id: <id>".
Status validate_theme_id(std::string_view id);
// Never fails: what cannot be listed, resolved or read is left out; a file above
// kMaxThemeFileBytes is listed unread with its reason. With `wanted`, only the files whose id it
// accepts are read and listed (the others are not even opened).
std::vector<UserThemeFile> scan_user_themes(const std::filesystem::path& folder,
                                            const std::function<bool(std::string_view id)>& wanted = {});
// Refuses a text above kMaxThemeFileBytes ("theme file too large: <id>.json"), which the listing
// would not read back.
Status write_theme_file(const std::filesystem::path& folder, std::string_view id, std::string_view json);
Status delete_theme_file(const std::filesystem::path& folder, std::string_view id);
nlohmann::ordered_json user_themes_to_json(const std::vector<UserThemeFile>& themes);

// The installed font families, sorted by bytes without duplicates; enumerated once per
// process.
const std::vector<std::string>& system_font_families();

// This area's rows of the command table.
std::span<const CommandRow> appearance_commands();

}  // namespace quivet
