// What the agent routes do beyond HTTP: the outline of a note, the write permission,
// and the three note operations behind the write route with their fixed messages.
//
// Note writes, in the order they are checked:
//  0. Every operation takes Markdown notes only (is_note_name): "<path> is not a Markdown
//     note" for any other file, existing or not.
//  1. The path goes through the vault's path rules ("Path outside vault"). Whether
//     something is at the path is looked up below the vault folder, as reads and writes
//     are, so a note that can be created and read can be updated and appended to.
//  2. Writes to one note are serialised within the process, so an append reads and
//     writes with no other write to that note in between.
//  3. create: anything already at the path fails "File already exists: <path>"; the
//     file is created exclusively, so a file appearing meanwhile is never replaced.
//  4. update: nothing at the path fails "File not found: <path>".
//  5. append: a missing note counts as empty; the text is added with no separator.
//  6. The write itself follows the vault services ("Vault is readonly", parent folders).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "store/config.hpp"
#include "runtime/app.hpp"
#include "quivet/result.hpp"

namespace quivet::agent_server {

// Removes Unicode White_Space at both ends (or only at the start).
std::string_view trim_white_space(std::string_view text);
std::string_view trim_leading_white_space(std::string_view text);

struct OutlineEntry {
  uint8_t level = 0;
  uint64_t line = 0;
  std::string text;
};

// ATX headings outside fenced blocks, with 1-based line numbers.
std::vector<OutlineEntry> extract_outline(std::string_view text);
nlohmann::json outline_to_json(const std::vector<OutlineEntry>& outline);

// settings.json's mcp.allowWrite, read afresh; false whenever it cannot be read.
bool writes_allowed(const App& app);

inline constexpr std::string_view kWriteDisabledMessage = "MCP writing is disabled — enable it in Settings → MCP";
inline constexpr std::string_view kNoActiveNoteMessage = "No note is currently open in the editor";
inline constexpr std::string_view kVaultAndPathRequiredMessage = "vault and path required";
inline constexpr std::string_view kNotANoteSuffix = " is not a Markdown note";
inline constexpr std::string_view kTooLargeSuffix = " is too large to open in the editor (over 10 MiB)";
inline constexpr std::string_view kDirtyBufferSuffix =
    " has unsaved edits open in the editor; pass force=true to overwrite";

// A name the editor opens as a Markdown note (.md, .markdown, .mdx, any case).
bool is_note_name(std::string_view relative_path);

Status create_note(const Vault& vault, std::string_view relative_path, std::string_view content);
Status update_note(const Vault& vault, std::string_view relative_path, std::string_view content);
Status append_note(const Vault& vault, std::string_view relative_path, std::string_view content);

}  // namespace quivet::agent_server
