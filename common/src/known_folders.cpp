#include "quivet/known_folders.hpp"

#include <glib.h>

namespace quivet {

Result<std::filesystem::path> user_config_dir() {
  const char* dir = g_get_user_config_dir();
  if (!dir || !*dir) return make_error("unknown path");
  return std::filesystem::path(dir);
}

Result<std::filesystem::path> app_config_dir() {
  QUIVET_ASSIGN_OR_RETURN(auto base, user_config_dir());
  return base / kAppIdentifier;
}

Result<std::filesystem::path> legacy_app_config_dir() {
  QUIVET_ASSIGN_OR_RETURN(auto base, user_config_dir());
  return base / kLegacyAppIdentifier;
}

Result<std::filesystem::path> home_dir() {
  const char* dir = g_get_home_dir();
  if (!dir || !*dir) return make_error("unknown path");
  return std::filesystem::path(dir);
}

}  // namespace quivet
