#include "quivet/known_folders.hpp"

#include <cstdlib>

#include <glib.h>

namespace quivet {

Result<std::filesystem::path> user_config_dir() {
  // Read on every call rather than through the system's cached answer, so that a change
  // of XDG_CONFIG_HOME (the tests make one per test) is seen everywhere alike.
  const char* configured = std::getenv("XDG_CONFIG_HOME");
  if (configured && configured[0] == '/') return std::filesystem::path(configured);
  const char* dir = g_get_user_config_dir();
  if (!dir || !*dir) return make_error("unknown path");
  return std::filesystem::path(dir);
}

Result<std::filesystem::path> app_config_dir() {
  QUIVET_ASSIGN_OR_RETURN(auto base, user_config_dir());
  return base / kAppIdentifier;
}

Result<std::filesystem::path> home_dir() {
  const char* dir = g_get_home_dir();
  if (!dir || !*dir) return make_error("unknown path");
  return std::filesystem::path(dir);
}

}  // namespace quivet
