/*
 * Locates the bundled extension under a base folder and passes its path to a caller-supplied
 * reveal service; the base comes in as a Result, so a folder that failed to resolve becomes false
 * for the status and an error for the reveal.
 */
#include "skill_install/desktop_extension.hpp"

#include <sys/stat.h>

#include "quivet/os_error.hpp"

namespace fs = std::filesystem;

namespace quivet {

namespace {

bool is_existing_file(const fs::path& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

Result<fs::path> executable_folder() {
  std::error_code error;
  // The link target is absolute, so /opt/app/quivet gives /opt/app whatever the working directory
  // is.
  fs::path executable = fs::read_symlink("/proc/self/exe", error);
  if (error) return os_failure(error);
  return executable.parent_path();
}

bool desktop_extension_status(const Result<fs::path>& base) {
  if (!base) return false;
  return is_existing_file(*base / kExtensionResource);
}

Status desktop_extension_reveal(const Result<fs::path>& base, const RevealService& reveal) {
  if (!base) return make_error("could not resolve the extension resource: " + base.error());
  fs::path file = *base / kExtensionResource;
  if (!is_existing_file(file)) return make_error("the Claude Desktop extension isn't bundled in this build");
  Status revealed = reveal(file);
  if (!revealed) return make_error("could not reveal the extension: " + revealed.error());
  return {};
}

}  // namespace quivet
