/*
 * Looks beside the current configuration folder for one named kLegacyAppIdentifier and copies each
 * listed file that the current folder lacks. Both status checks speak through ec: an error counts
 * as absent, no error as present. A failed copy skips one file, while a folder that cannot be
 * created ends the run, since the later files need it too.
 */
#include "migration/legacy_data_dir.hpp"

#include <system_error>

#include "quivet/known_folders.hpp"
#include "quivet/log.hpp"
#include "quivet/os_error.hpp"

namespace quivet {

namespace fs = std::filesystem;

void migrate_legacy_data_dir(const App& app) {
  auto log = logger("quivet_lib::migration");
  auto current = app.config_dir();
  if (!current) {
    log->warn("[migration] cannot resolve app_config_dir: {}", current.error());
    return;
  }
  fs::path parent = current->parent_path();
  // A root path is its own parent and a bare relative name has an empty one, so neither yields a
  // sibling folder here.
  if (parent.empty() || parent == *current) return;
  fs::path earlier = parent / kLegacyAppIdentifier;
  std::error_code ec;
  if (!fs::is_directory(earlier, ec)) return;

  for (const char* name : kLegacyDataFiles) {
    fs::path target = *current / name;
    (void)fs::status(target, ec);
    if (!ec) continue;  // something of that name exists already, whatever it holds
    fs::path source = earlier / name;
    (void)fs::status(source, ec);
    if (ec) continue;
    // The folder is created only when there is something to copy.
    fs::create_directories(*current, ec);
    if (ec) {
      log->warn("[migration] cannot create new data dir: {}", os_error_text(ec));
      return;
    }
    if (!fs::copy_file(source, target, fs::copy_options::none, ec) || ec) {
      log->warn("[migration] failed to copy {}: {}", name, ec ? os_error_text(ec) : std::string("not copied"));
      continue;
    }
    log->info("[migration] copied {} from legacy data dir", name);
  }
}

}  // namespace quivet
