/*
 * Maps a fixed set of folder names to path strings by comparing them in turn, passing on the error
 * of a lookup that can fail and refusing a name it doesn't know.
 */
#include "shell/path_resolver.hpp"

#include <glib.h>

#include "quivet/known_folders.hpp"

namespace quivet {

Result<std::string> resolve_directory(std::string_view name, const App& app, const std::string& identifier) {
  if (name == "home") {
    QUIVET_ASSIGN_OR_RETURN(auto home, home_dir());
    return home.string();
  }
  if (name == "appConfig") {
    QUIVET_ASSIGN_OR_RETURN(auto config, app.config_dir());
    return config.string();
  }
  // The identifier is appended here alone; "data" returns the same GLib folder without it.
  if (name == "appData") return std::string(g_get_user_data_dir()) + "/" + identifier;
  if (name == "config") {
    QUIVET_ASSIGN_OR_RETURN(auto config, user_config_dir());
    return config.string();
  }
  if (name == "data") return std::string(g_get_user_data_dir());
  if (name == "cache") return std::string(g_get_user_cache_dir());
  if (name == "temp") return std::string(g_get_tmp_dir());
  return make_error("unknown directory: " + std::string(name));
}

}  // namespace quivet
