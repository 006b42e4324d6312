/*
 * Works on path text through std::filesystem's lexical operations; the resolving function alone
 * asks the system for the current folder. The component lookups strip trailing separators first,
 * so "/a/b/" is read as "/a/b". Resolving prepends a base and hands over to joining, which ends in
 * normalising.
 */
#include "shell/path_commands.hpp"

#include <filesystem>

namespace quivet {

namespace fs = std::filesystem;

namespace {

// The size check leaves a lone "/" standing, so the root never becomes an empty path.
std::string without_trailing_separator(std::string text) {
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace

Result<std::string> path_basename(std::string_view path, const std::optional<std::string>& extension) {
  fs::path name = fs::path(without_trailing_separator(std::string(path))).filename();
  if (name.empty() || name == "." || name == ".." || name == "/") return make_error("Could not get path basename");
  std::string text = name.native();
  // The name must be longer than the extension: "a.txt" less ".txt" gives "a", while ".txt" stays
  // whole.
  if (extension && !extension->empty() && text.size() > extension->size() && text.ends_with(*extension))
    text.resize(text.size() - extension->size());
  return text;
}

Result<std::string> path_dirname(std::string_view path) {
  fs::path whole(without_trailing_separator(std::string(path)));
  if (!whole.has_relative_path()) return make_error("Could not get path dirname");
  fs::path parent = whole.parent_path();
  // A bare "notes" has no parent and fails; "/notes" gives "/".
  if (parent.empty()) return make_error("Could not get path dirname");
  return parent.native();
}

Result<std::string> path_extname(std::string_view path) {
  fs::path extension = fs::path(without_trailing_separator(std::string(path))).filename().extension();
  // Fails both for ".profile", which has no extension, and for "a.", whose extension is a lone
  // dot.
  if (extension.native().size() < 2) return make_error("Could not get path extension");
  return extension.native().substr(1);
}

bool path_is_absolute(std::string_view path) { return fs::path(path).is_absolute(); }

std::string path_normalize(std::string_view path) {
  if (path.empty()) return ".";
  std::string text = fs::path(path).lexically_normal().native();
  // "a/b/.." normalises to "a/", so the separator is dropped afterwards.
  text = without_trailing_separator(std::move(text));
  return text.empty() ? "." : text;
}

std::string path_join(const std::vector<std::string>& paths) {
  fs::path joined;
  for (const auto& part : paths)
    if (!part.empty()) joined /= part;
  return path_normalize(joined.native());
}

std::string path_resolve(const std::vector<std::string>& paths) {
  std::error_code ec;
  fs::path base = fs::current_path(ec);
  // An unreadable current folder falls back to the root, which keeps the result absolute.
  std::vector<std::string> all{ec ? std::string("/") : base.native()};
  all.insert(all.end(), paths.begin(), paths.end());
  return path_join(all);
}

}  // namespace quivet
