/*
 * Resolves the permission manifests into one table of allowed and denied command keys, then asks
 * that table about single calls. The first test pins the table's size and its number of grants per
 * key; the second checks decisions for a command, a window label and a final flag. A command
 * without a matching grant is refused, even though nothing is listed as denied.
 */
#include "shell/permissions.hpp"

#include <gtest/gtest.h>

namespace quivet {
namespace {

TEST(PermissionTable, ResolvesTheCapabilityIntoItsKeys) {
  CommandPermissionTable table = resolve_permission_table();
  // These totals are exact, so granting a command or adding a permission to a manifest means
  // updating them along with the case list below.
  EXPECT_EQ(table.allowed.size(), 108u);
  EXPECT_TRUE(table.denied.empty());
  size_t permissions = 0;
  for (const auto& [key, manifest] : permission_manifests()) permissions += manifest.allows.size() + manifest.denies.size();
  EXPECT_EQ(permission_manifests().size(), 15u);
  EXPECT_EQ(permissions, 356u);
  // Reached from the default set and from its own permission: two equal grants.
  EXPECT_EQ(table.allowed.at("plugin:dialog|open").size(), 2u);
  EXPECT_EQ(table.allowed.at("plugin:dialog|save").size(), 2u);
  EXPECT_EQ(table.allowed.at("plugin:dialog|message").size(), 1u);
  size_t window_keys = 0;
  // The comparison gives a bool, which adds 1 for each key with the prefix.
  for (const auto& [key, grants] : table.allowed) window_keys += key.starts_with("plugin:window|");
  EXPECT_EQ(window_keys, 34u);
}

TEST(PermissionTable, DecidesCallsFromWindowMain) {
  CommandPermissionTable table = resolve_permission_table();
  struct Case {
    const char* command;
    bool allowed;
  };
  // Keys must match in full and in case: "plugin:Window|minimize" and "plugin:window|Minimize" are
  // both refused. A related grant doesn't help either, as toggle_maximize is allowed while
  // maximize is not.
  const Case cases[] = {
      {"plugin:window|minimize", true},       {"plugin:window|toggle_maximize", true},
      {"plugin:window|is_maximized", true},   {"plugin:window|internal_toggle_maximize", true},
      {"plugin:window|close", true},          {"plugin:window|destroy", true},
      {"plugin:window|start_dragging", true}, {"plugin:window|set_theme", true},
      {"plugin:event|listen", true},          {"plugin:event|unlisten", true},
      {"plugin:path|resolve_directory", true}, {"plugin:app|version", true},
      {"plugin:process|restart", true},       {"plugin:sentry|envelope", true},
      {"plugin:sentry|breadcrumb", true},     {"plugin:updater|download_and_install", true},
      {"plugin:webview|internal_toggle_devtools", true},
      {"plugin:window|maximize", false},      {"plugin:window|unmaximize", false},
      {"plugin:window|set_title", false},     {"plugin:webview|set_webview_zoom", false},
      {"plugin:process|exit", false},         {"plugin:sentry|event", false},
      {"plugin:log|log", false},              {"plugin:dialog|ask", false},
      {"plugin:dialog|confirm", false},       {"plugin:Window|minimize", false},
      {"plugin:window|Minimize", false},      {"plugin:window", false},
      {"config_load", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(command_allowed(table, c.command, "main", true), c.allowed);
  }
  // The same command is allowed for "main" with true, so each of these two lines fails on the one
  // argument that differs.
  EXPECT_FALSE(command_allowed(table, "plugin:window|minimize", "settings", true));
  EXPECT_FALSE(command_allowed(table, "plugin:window|minimize", "main", false));
  EXPECT_EQ(acl_refusal("plugin:window|maximize"), "Command plugin:window|maximize not allowed by ACL");
}

}  // namespace
}  // namespace quivet
