#include "commands/export.hpp"

#include <array>
#include <optional>
#include <sys/stat.h>
#include <vector>

#include "command_call/args.hpp"
#include "quivet/text.hpp"
#include "vault/safe_write.hpp"

namespace quivet {

namespace fs = std::filesystem;

namespace {

// The length of the front-matter block at the start of `text`, or none.
//  1. The text opens with "---" and LF or CR LF, and something follows that line.
//  2. The first later line that is exactly "---" (or "---" and one CR) closes it.
//  3. The block runs through the closing line's own ending, if it has one.
std::optional<size_t> front_matter_length(std::string_view text) {
  size_t opener;
  if (text.starts_with("---\n")) opener = 4;
  else if (text.starts_with("---\r\n")) opener = 5;
  else return std::nullopt;
  if (text.size() <= opener) return std::nullopt;
  size_t line_start = opener;
  while (line_start <= text.size()) {
    size_t line_end = text.find('\n', line_start);
    bool last_line = line_end == std::string_view::npos;
    std::string_view line = text.substr(line_start, (last_line ? text.size() : line_end) - line_start);
    if (line == "---" || line == "---\r") return last_line ? text.size() : line_end + 1;
    if (last_line) break;
    line_start = line_end + 1;
  }
  return std::nullopt;
}

std::string normalize_body(std::string_view body) {
  std::string unified;
  unified.reserve(body.size());
  for (size_t i = 0; i < body.size(); ++i) {
    if (body[i] != '\r') {
      unified += body[i];
      continue;
    }
    unified += '\n';
    if (i + 1 < body.size() && body[i + 1] == '\n') ++i;
  }

  std::string stripped;
  stripped.reserve(unified.size());
  size_t start = 0;
  while (true) {
    size_t end = unified.find('\n', start);
    std::string_view line(unified.data() + start, (end == std::string::npos ? unified.size() : end) - start);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    stripped += line;
    if (end == std::string::npos) break;
    stripped += '\n';
    start = end + 1;
  }

  std::string collapsed;
  collapsed.reserve(stripped.size());
  size_t run = 0;
  for (char c : stripped) {
    run = c == '\n' ? run + 1 : 0;
    if (run <= 2) collapsed += c;
  }
  while (!collapsed.empty() && collapsed.back() == '\n') collapsed.pop_back();
  if (!collapsed.empty()) collapsed += '\n';
  return collapsed;
}

}  // namespace

std::string normalize_export_markdown(std::string_view text) {
  std::optional<size_t> block = front_matter_length(text);
  if (!block) return normalize_body(text);
  std::string body = normalize_body(text.substr(*block));
  size_t leading = body.find_first_not_of('\n');
  if (leading == std::string::npos) return std::string(text.substr(0, *block));
  return std::string(text.substr(0, *block)) + "\n" + body.substr(leading);
}

Status export_markdown_file(std::string_view content, std::string_view target_path) {
  if (text::has_control_character(target_path)) return make_error(ErrorKind::InvalidInput, "Target path contains control characters");
  fs::path target{std::string(target_path)};
  if (!target.is_absolute()) return make_error(ErrorKind::InvalidInput, "Target path must be absolute");
  if (!target.has_relative_path()) return make_error("Target path has no parent directory");
  struct stat info;
  if (::stat(target.parent_path().c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
    return make_error("Target parent directory does not exist: " + std::string(target_path));
  // The chosen file is the user's: written as a note is, it keeps its links, mode and owner,
  // and a failed write leaves it as it was.
  Status written = replace_file_atomically(target, normalize_export_markdown(content), ExistingFile::KeepLinksAndOwner);
  if (!written)
    return with_prefix("Failed to write export to " + std::string(target_path) + ": ", std::move(written).take_error());
  return {};
}

namespace {

void wrap_file_export(CommandCall&& call) {
  args::run_now(
      call, [](App*, const std::string& content, const std::string& target) { return export_markdown_file(content, target); },
      args::app(), args::text("content"), args::text("targetPath"));
}

const std::array<CommandRow, 1> kRows = {{
    {"file_export", CommandMode::Loop, wrap_file_export},
}};

}  // namespace

std::span<const CommandRow> export_commands() { return kRows; }

}  // namespace quivet
