// The agent skill both programs carry: the built-in SKILL.md text, its rendering, and
// the ownership rule that decides whether an existing SKILL.md was written by us (and
// may be replaced or removed) or belongs to someone else (and is never touched).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quivet::client {

// The agent interface version written into the skill; also what the desktop program
// announces in cli.json and on /v1/info. Not the application version.
inline constexpr std::string_view SKILL_VERSION = "0.1.0-alpha.4";
inline constexpr std::string_view SKILL_VERSION_PLACEHOLDER = "__QUIVET_VERSION__";
inline constexpr std::string_view SKILL_SOURCE_MARKER = "source: quivet-app";
inline constexpr std::string_view SKILL_MANAGED_MARKER = "quivetManaged: true";

// 3401 bytes, 47 lines, every line ended by CR LF.
extern const std::string_view SKILL_TEMPLATE;

// The template with the placeholder replaced by SKILL_VERSION (3396 bytes).
std::string render_skill();

// Ownership, applied to a whole file's text:
//  1. both markers occur anywhere in the text (plain, case-sensitive substrings), or
//  2. the text matches the template once both are normalised (matches_bundled_skill).
bool is_owned_skill_text(std::string_view text);
bool matches_bundled_skill(std::string_view text);

// The lines (split at LF, one CR before it dropped, no empty last line) passed through
// skill_line_filter and joined with LF.
std::string normalize_newlines(std::string_view text);

// Drops marker lines (after leading Unicode white space), rewrites a line starting with
// exactly "  version:" to the placeholder form, keeps every other line.
std::optional<std::string> skill_line_filter(std::string_view line);

}  // namespace quivet::client
