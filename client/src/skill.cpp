/*
 * Holds the text of the bundled skill, fills in its version, and decides whether a given skill
 * text belongs to this program. Ownership is settled by two markers in the text or, failing that,
 * by comparing it with the template after both pass through the same normalisation. That step
 * evens out line endings, the version and the marker lines, so the template and skill_line_filter
 * have to change together.
 */
#include "quivet_client/skill.hpp"

#include "quivet/text.hpp"

namespace quivet::client {

// Lines end in CR LF, which normalize_newlines evens out for comparison. The version line needs
// its two-space indent, because skill_line_filter looks for exactly that start.
const std::string_view SKILL_TEMPLATE =
    "---\r\n"
    "name: use-quivet\r\n"
    "description: Read, search, and edit the user's Markdown notes in the running Quivet desktop app from the terminal, via the `quivet` CLI. Use when the user asks to read, find, create, or modify their notes/vaults in Quivet.\r\n"
    "metadata:\r\n"
    "  version: __QUIVET_VERSION__\r\n"
    "  source: quivet-app\r\n"
    "  quivetManaged: true\r\n"
    "---\r\n"
    "\r\n"
    "# Using the `quivet` CLI\r\n"
    "\r\n"
    "Quivet is a local Markdown editor. The `quivet` command talks to the **running** Quivet app over a loopback HTTP API, so you can read and edit the user's notes from the terminal. Reads print JSON on stdout; errors print to stderr with a non-zero exit code.\r\n"
    "\r\n"
    "## Prerequisites\r\n"
    "- The Quivet app must be **running** with **Agent access enabled** (Settings). Otherwise every command prints `Quivet is not running, or agent access is disabled…` and exits `3`.\r\n"
    "- **Writing** additionally requires the **write** toggle enabled, else writes return `403`.\r\n"
    "- Readiness: `quivet info` → `{\"version\":\"…\",\"writeEnabled\":true|false}`; `quivet ping` → `\"pong\"`.\r\n"
    "\r\n"
    "## Identifying notes\r\n"
    "Notes live in **vaults** (folders). Every read/write needs a **vault id** and a **path relative to that vault**.\r\n"
    "1. `quivet vaults` → `[{\"id\",\"name\",\"path\",\"mode\"}, …]` — take the `id` you want.\r\n"
    "2. `quivet notes <vaultId>` → JSON array of relative note paths, e.g. `\"folder/note.md\"`.\r\n"
    "\r\n"
    "## Reading\r\n"
    "- `quivet read <vaultId> <path>` → `{\"content\",\"live\",\"dirty\"}`. **`live:true`/`dirty:true` means you're seeing the note as it's currently being edited in the app (unsaved buffer), not the disk version.**\r\n"
    "- `quivet outline <vaultId> <path>` → the heading outline.\r\n"
    "- `quivet search <query> [--vault <id>] [--case-sensitive] [--whole-word] [--regex]` → matches with `relativePath` + `hits` (line number, content, match span). Omit `--vault` to search every vault.\r\n"
    "- `quivet active` → the note open in the editor (`{vaultId,relativePath,…}`) or `null`.\r\n"
    "- `quivet tabs` / `quivet selection` / `quivet recent` → open tabs / current editor selection / recently opened notes.\r\n"
    "\r\n"
    "## Writing (content is read from stdin)\r\n"
    "- Create: `echo \"...\" | quivet create <vaultId> <path>` (fails `409` if the note already exists — use `update` to overwrite an existing note; `--force` does **not** apply to this `409`).\r\n"
    "- Overwrite: `echo \"...\" | quivet update <vaultId> <path>`.\r\n"
    "- Append: `echo \"...\" | quivet append <vaultId> <path>`.\r\n"
    "- Edit the note open in the editor: `echo \"...\" | quivet edit-active` (fails `400` if none is open).\r\n"
    "- Every write takes Markdown notes only (a path ending in `.md`, `.markdown` or `.mdx`); any other file fails `400` and is left as it is.\r\n"
    "- **Dirty-buffer guard (`update`/`append`/`edit-active` only):** if the target note is **open with unsaved edits**, the write returns `409`; re-run with `--force` to overwrite the user's unsaved buffer. Use `--force` sparingly — it discards what the user was typing.\r\n"
    "\r\n"
    "Successful writes print `{\"ok\":true}`; the app's sidebar/editor refresh automatically.\r\n"
    "\r\n"
    "## Exit codes\r\n"
    "`0` success · `1` the operation failed (app returned an error — e.g. 404 not found, 403 write disabled, 409 conflict) · `2` bad usage · `3` cannot reach Quivet (not running / agent access off).\r\n"
    "\r\n"
    "## Tips\r\n"
    "- Always run `quivet vaults` first to get the id — never guess it.\r\n"
    "- Paths are **relative to the vault root**; use the paths from `quivet notes`.\r\n"
    "- Read the live buffer (`quivet read` / `quivet active`) before editing.\r\n"
    "- For multi-line content, pipe a heredoc: `quivet update <v> <p> <<'EOF'` … `EOF`.\r\n";

std::string render_skill() {
  std::string text(SKILL_TEMPLATE);
  // The search goes on behind the inserted version, so inserted text is not scanned again and the
  // loop moves forward on each turn.
  for (size_t at = text.find(SKILL_VERSION_PLACEHOLDER); at != std::string::npos;
       at = text.find(SKILL_VERSION_PLACEHOLDER, at + SKILL_VERSION.size()))
    text.replace(at, SKILL_VERSION_PLACEHOLDER.size(), SKILL_VERSION);
  return text;
}

// Returns nothing for a line to leave out, which differs from an empty string, kept as a blank
// line. Marker lines are matched at any indent, a version line only with two leading spaces.
std::optional<std::string> skill_line_filter(std::string_view line) {
  std::string_view trimmed = text::trim_white_space_start(line);
  if (trimmed.starts_with("quivetManaged:") || trimmed.starts_with(SKILL_SOURCE_MARKER)) return std::nullopt;
  // Any version becomes the placeholder, so a copy that differs from the template only in its
  // version, say 0.1.0, still matches.
  if (line.starts_with("  version:")) return "  version: " + std::string(SKILL_VERSION_PLACEHOLDER);
  return std::string(line);
}

// Joins the kept lines with LF and puts none at the end, so a text with CR LF endings and a final
// line break equals the same text with LF and no final break.
std::string normalize_newlines(std::string_view text) {
  std::string out;
  bool first = true;
  auto take = [&](std::string_view line) {
    auto kept = skill_line_filter(line);
    if (!kept) return;
    // A flag is needed instead of a test for empty output: a blank first line leaves the output
    // empty too, yet a line break must follow it.
    if (!first) out += '\n';
    out += *kept;
    first = false;
  };
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      take(text.substr(start));
      break;
    }
    std::string_view line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    take(line);
    start = end + 1;
  }
  return out;
}

bool matches_bundled_skill(std::string_view text) {
  return normalize_newlines(text) == normalize_newlines(SKILL_TEMPLATE);
}

// Both markers are required but may stand anywhere in the text, so a copy with an edited body
// still counts as owned while they remain.
bool is_owned_skill_text(std::string_view text) {
  if (text.find(SKILL_SOURCE_MARKER) != std::string_view::npos &&
      text.find(SKILL_MANAGED_MARKER) != std::string_view::npos)
    return true;
  // Covers a copy whose marker lines were removed: the filter drops them from both sides, so the
  // remaining lines alone decide.
  return matches_bundled_skill(text);
}

}  // namespace quivet::client
