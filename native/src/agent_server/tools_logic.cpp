/*
 * Extracts heading outlines from Markdown text, and creates, updates and appends to notes in a
 * vault. The three write operations share one course: resolve the path, take the lock chosen for
 * that path, look whether something is there, then write through the vault functions. The look-up
 * must happen under the lock, or another write in this process could change the answer before it
 * is used. The name check and the write permission are separate functions that the write
 * operations do not call, so their callers have to apply them first.
 */
#include "agent_server/tools_logic.hpp"

#include <array>
#include <cerrno>
#include <climits>
#include <functional>
#include <mutex>

#include "store/settings.hpp"
#include "quivet/os_error.hpp"
#include "vault/beneath.hpp"
#include "vault/safe_write.hpp"
#include "vault/text.hpp"
#include "vault/vault_paths.hpp"

namespace quivet::agent_server {

namespace fs = std::filesystem;

namespace {

// The UTF-8 forms of the non-ASCII White_Space characters.
constexpr std::array<std::string_view, 17> kWideWhiteSpace = {
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF"};
constexpr std::array<std::string_view, 2> kMoreWideWhiteSpace = {"\xE2\x81\x9F", "\xE3\x80\x80"};

// The range from tab to carriage return covers the codes 9 to 13, so line feed, vertical tab and
// form feed count too.
bool is_ascii_white_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Returns the length in bytes of one white-space character, or 0 when there is none, which ends
// the trimming loops. A no-break space gives 2 and an ideographic space (U+3000) gives 3.
size_t white_space_at_start(std::string_view text) {
  if (text.empty()) return 0;
  if (is_ascii_white_space(text.front())) return 1;
  for (auto form : kWideWhiteSpace)
    if (text.starts_with(form)) return form.size();
  for (auto form : kMoreWideWhiteSpace)
    if (text.starts_with(form)) return form.size();
  return 0;
}

// Comparing whole encoded forms keeps the cut on a character boundary: each form starts with a
// lead byte, so in valid UTF-8 it cannot match the tail of another character.
size_t white_space_at_end(std::string_view text) {
  if (text.empty()) return 0;
  if (is_ascii_white_space(text.back())) return 1;
  for (auto form : kWideWhiteSpace)
    if (text.ends_with(form)) return form.size();
  for (auto form : kMoreWideWhiteSpace)
    if (text.ends_with(form)) return form.size();
  return 0;
}

// Writes to one note wait for each other; notes are spread over a fixed set of locks.
std::mutex& note_lock(const fs::path& target) {
  // Different notes may share one of the 64 locks, which only makes them wait for each other. Code
  // that held two note locks at once could block itself when both names fall on the same one.
  // Normalising first gives "a/./b.md" and "a/b.md" the same lock.
  static std::array<std::mutex, 64> locks;
  return locks[std::hash<std::string>{}(target.lexically_normal().native()) % locks.size()];
}

// Whether anything is at the path, looked up below the vault folder as notes are read and
// written: by the absolute path, a note past the system's path length would seem missing.
bool exists_in_vault(const Vault& vault, std::string_view relative_path) {
  auto entry = VaultEntry::resolve(vault, relative_path);
  if (!entry) return false;
  // Links are not followed, so a link counts as present even when its target is gone.
  struct stat info {};
  return entry->stat_no_follow(&info) == 0;
}

}  // namespace

std::string_view trim_leading_white_space(std::string_view text) {
  while (size_t n = white_space_at_start(text)) text.remove_prefix(n);
  return text;
}

std::string_view trim_white_space(std::string_view text) {
  text = trim_leading_white_space(text);
  while (size_t n = white_space_at_end(text)) text.remove_suffix(n);
  return text;
}

std::vector<OutlineEntry> extract_outline(std::string_view text) {
  std::vector<OutlineEntry> out;
  char open_fence = 0;
  uint64_t number = 0;
  size_t start = 0;
  // A final line break starts no further line: "a\nb\n" and "a\nb" both count two lines.
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    std::string_view line;
    if (end == std::string_view::npos) {
      line = text.substr(start);
      start = text.size();
    } else {
      line = text.substr(start, end - start);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      start = end + 1;
    }
    ++number;
    std::string_view t = trim_leading_white_space(line);
    // A fence closes only on the character that opened it, so "~~~" inside a "```" block is passed
    // over as content. Fence lines still count in the numbering.
    if (t.starts_with("```") || t.starts_with("~~~")) {
      char c = t.front();
      if (!open_fence) open_fence = c;
      else if (open_fence == c) open_fence = 0;
      continue;
    }
    if (open_fence) continue;
    size_t hashes = 0;
    while (hashes < t.size() && t[hashes] == '#') ++hashes;
    // "## Plan" has two hashes followed by a space and becomes level 2 with the text "Plan".
    // "#tag", a bare "#" and seven hashes are passed over. "# " with nothing after it gives a
    // heading with empty text.
    if (hashes < 1 || hashes > 6 || hashes >= t.size() || t[hashes] != ' ') continue;
    out.push_back({static_cast<uint8_t>(hashes), number, std::string(trim_white_space(t.substr(hashes)))});
  }
  return out;
}

nlohmann::json outline_to_json(const std::vector<OutlineEntry>& outline) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& entry : outline)
    out.push_back(nlohmann::json{{"level", entry.level}, {"line", entry.line}, {"text", entry.text}});
  return out;
}

bool is_note_name(std::string_view relative_path) {
  std::string lower = text::ascii_lower(relative_path);
  return lower.ends_with(".md") || lower.ends_with(".markdown") || lower.ends_with(".mdx");
}

Status create_note(const Vault& vault, std::string_view relative_path, std::string_view content) {
  QUIVET_ASSIGN_OR_RETURN(fs::path target, resolve_vault_path(vault, relative_path));
  // Notes are read through the vault folder with their whole relative path; one the
  // system cannot take whole could be created folder by folder yet never read back.
  QUIVET_ASSIGN_OR_RETURN(std::vector<std::string> components, clean_relative(relative_path));
  size_t length = 0;
  // One is added per component for the separator, or for the closing null after the last, which
  // PATH_MAX includes: "a/b.md" counts 2 + 5 = 7.
  for (const std::string& component : components) length += component.size() + 1;
  if (length > PATH_MAX)
    return os_failure(ENAMETOOLONG, "Failed to write " + std::string(relative_path) + ": ");
  std::lock_guard lock(note_lock(target));
  std::string already = "File already exists: " + std::string(relative_path);
  if (exists_in_vault(vault, relative_path)) return make_error(ErrorKind::AlreadyExists, already);
  // Checked after the look-up, so an existing path in a readonly vault is reported as already
  // existing.
  if (vault.readonly()) return make_error("Vault is readonly");
  // Published without replacing anything: a file that appeared since the check wins.
  QUIVET_ASSIGN_OR_RETURN(bool written, publish_vault_file(vault, relative_path, content));
  if (!written) return make_error(ErrorKind::AlreadyExists, already);
  return {};
}

Status update_note(const Vault& vault, std::string_view relative_path, std::string_view content) {
  QUIVET_ASSIGN_OR_RETURN(fs::path target, resolve_vault_path(vault, relative_path));
  std::lock_guard lock(note_lock(target));
  // append_note relies on write_vault_file to make a missing note, so without this check an update
  // would create one as well.
  if (!exists_in_vault(vault, relative_path))
    return make_error(ErrorKind::NotFound, "File not found: " + std::string(relative_path));
  return write_vault_file(vault, relative_path, content);
}

Status append_note(const Vault& vault, std::string_view relative_path, std::string_view content) {
  QUIVET_ASSIGN_OR_RETURN(fs::path target, resolve_vault_path(vault, relative_path));
  std::lock_guard lock(note_lock(target));
  std::string text;
  if (exists_in_vault(vault, relative_path)) {
    // A failed read returns here, before the write; going on would replace the note with the
    // appended text alone.
    QUIVET_ASSIGN_OR_RETURN(text, read_vault_file(vault, relative_path));
  }
  text.append(content);
  return write_vault_file(vault, relative_path, text);
}

// Loads the settings on each call, so a changed permission applies to the next write without a
// restart.
bool writes_allowed(const App& app) {
  auto path = settings_path(app);
  if (!path) return false;
  return load_settings_from_path(*path).mcp.allow_write;
}

}  // namespace quivet::agent_server
