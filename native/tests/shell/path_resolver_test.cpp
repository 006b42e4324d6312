/*
 * Checks how a folder name is turned into a path. The application's config folder comes from a
 * resolver set on App, its data folder from the user data folder plus the identifier passed in,
 * and the general folders match what GLib reports. A failure comes back as an error text.
 */
#include "shell/path_resolver.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include "quivet/known_folders.hpp"

namespace quivet {
namespace {

TEST(PathResolver, NamedFoldersAndTheApplicationsOwn) {
  App app;
  app.set_config_dir_resolver([]() -> Result<std::filesystem::path> { return std::filesystem::path("/cfg/app"); });
  auto home = home_dir();
  ASSERT_TRUE(home.ok());
  struct Case {
    std::string name;
    std::string path;
  };
  // Asking GLib for the expected values keeps the test independent of the machine's XDG settings.
  const std::string data = g_get_user_data_dir();
  for (const auto& c : std::vector<Case>{
           {"home", home->string()},
           {"appConfig", "/cfg/app"},
           {"appData", data + "/com.example.id"},
           {"config", g_get_user_config_dir()},
           {"data", data},
           {"cache", g_get_user_cache_dir()},
           {"temp", g_get_tmp_dir()},
       }) {
    auto resolved = resolve_directory(c.name, app, "com.example.id");
    ASSERT_TRUE(resolved.ok()) << c.name << ": " << resolved.error();
    EXPECT_EQ(*resolved, c.path) << c.name;
  }
}

TEST(PathResolver, UnknownNamesAndUnknownConfigFolderFail) {
  App app;
  app.set_config_dir_resolver([]() -> Result<std::filesystem::path> { return make_error("unknown path"); });
  auto unknown = resolve_directory("desktop", app, "id");
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error(), "unknown directory: desktop");
  auto config = resolve_directory("appConfig", app, "id");
  ASSERT_FALSE(config.ok());
  // The resolver's own error passes through unchanged, while a name that isn't known gets a
  // message containing that name.
  EXPECT_EQ(config.error(), "unknown path");
}

}  // namespace
}  // namespace quivet
