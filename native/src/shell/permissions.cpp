/*
 * Expands a fixed list of permission identifiers into a table of command keys, then answers
 * whether a window's call matches that table. The manifests are built once from literal data; an
 * identifier is looked up there and either followed through a default set or turned into grants.
 * The table is a plain value that the caller keeps and passes to each check, so a check reads no
 * shared state. A command that no identifier reaches has no entry and is refused.
 */
#include "shell/permissions.hpp"

#include <algorithm>
#include <fnmatch.h>

namespace quivet {

namespace {

// The literal part of a manifest; the allow and deny maps are derived from `commands`, so a new
// command needs no permission entry of its own. It stays refused until a default set or the
// capability names it.
struct ManifestSource {
  const char* plugin;
  std::vector<std::string> commands;
  std::vector<std::string> default_set;
};

// Turns a command into the spelling used in permissions: "set_theme" becomes "set-theme". The
// table keys keep the underscores, because the maps store the original command as their value.
std::string kebab(std::string name) {
  std::replace(name.begin(), name.end(), '_', '-');
  return name;
}

// Default sets are written by hand and not checked against the commands. A member with no matching
// permission would simply add no grant, so spelling matters when editing them.
std::map<std::string, PermissionManifest> build_manifests() {
  const std::vector<ManifestSource> sources = {
      {"core", {},
       {"core:path:default", "core:event:default", "core:window:default", "core:webview:default",
        "core:app:default", "core:image:default", "core:resources:default", "core:menu:default",
        "core:tray:default"}},
      {"core:app",
       {"app_hide", "app_show", "bundle_type", "default_window_icon", "fetch_data_store_identifiers", "identifier",
        "name", "register_listener", "remove_data_store", "remove_listener", "set_app_theme", "set_dock_visibility",
        "shell_version", "supports_multiple_windows", "version"},
       {"allow-version", "allow-name", "allow-shell-version", "allow-identifier", "allow-bundle-type",
        "allow-register-listener", "allow-remove-listener", "allow-supports-multiple-windows"}},
      {"core:event", {"emit", "emit_to", "listen", "unlisten"},
       {"allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"}},
      {"core:image", {"from_bytes", "from_path", "new", "rgba", "size"},
       {"allow-new", "allow-from-bytes", "allow-from-path", "allow-rgba", "allow-size"}},
      {"core:menu",
       {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
        "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
        "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text",
        "text"},
       {"allow-new", "allow-append", "allow-prepend", "allow-insert", "allow-remove", "allow-remove-at",
        "allow-items", "allow-get", "allow-popup", "allow-create-default", "allow-set-as-app-menu",
        "allow-set-as-window-menu", "allow-text", "allow-set-text", "allow-is-enabled", "allow-set-enabled",
        "allow-set-accelerator", "allow-set-as-windows-menu-for-nsapp", "allow-set-as-help-menu-for-nsapp",
        "allow-is-checked", "allow-set-checked", "allow-set-icon"}},
      {"core:path",
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"},
       {"allow-resolve-directory", "allow-resolve", "allow-normalize", "allow-join", "allow-dirname",
        "allow-extname", "allow-basename", "allow-is-absolute"}},
      {"core:resources", {"close"}, {"allow-close"}},
      {"core:tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
        "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"},
       {"allow-new", "allow-get-by-id", "allow-remove-by-id", "allow-set-icon", "allow-set-menu",
        "allow-set-tooltip", "allow-set-title", "allow-set-visible", "allow-set-temp-dir-path",
        "allow-set-icon-as-template", "allow-set-icon-with-as-template", "allow-set-show-menu-on-left-click"}},
      {"core:webview",
       {"clear_all_browsing_data", "create_webview", "create_webview_window", "get_all_webviews",
        "internal_toggle_devtools", "print", "reparent", "set_webview_auto_resize", "set_webview_background_color",
        "set_webview_focus", "set_webview_position", "set_webview_size", "set_webview_zoom", "webview_close",
        "webview_hide", "webview_position", "webview_show", "webview_size"},
       {"allow-get-all-webviews", "allow-webview-position", "allow-webview-size", "allow-internal-toggle-devtools"}},
      {"core:window",
       {"activity_name", "available_monitors", "center", "close", "create", "current_monitor", "cursor_position",
        "destroy", "get_all_windows", "hide", "inner_position", "inner_size", "internal_toggle_maximize",
        "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused", "is_fullscreen",
        "is_maximizable", "is_maximized", "is_minimizable", "is_minimized", "is_resizable", "is_visible", "maximize",
        "minimize", "monitor_from_point", "outer_position", "outer_size", "primary_monitor",
        "request_user_attention", "scale_factor", "scene_identifier", "set_always_on_bottom", "set_always_on_top",
        "set_background_color", "set_badge_count", "set_badge_label", "set_closable", "set_content_protected",
        "set_cursor_grab", "set_cursor_icon", "set_cursor_position", "set_cursor_visible", "set_decorations",
        "set_effects", "set_enabled", "set_focus", "set_focusable", "set_fullscreen", "set_icon",
        "set_ignore_cursor_events", "set_max_size", "set_maximizable", "set_min_size", "set_minimizable",
        "set_overlay_icon", "set_position", "set_progress_bar", "set_resizable", "set_shadow",
        "set_simple_fullscreen", "set_size", "set_size_constraints", "set_skip_taskbar", "set_theme", "set_title",
        "set_title_bar_style", "set_visible_on_all_workspaces", "show", "start_dragging", "start_resize_dragging",
        "theme", "title", "toggle_maximize", "unmaximize", "unminimize"},
       {"allow-get-all-windows", "allow-scale-factor", "allow-inner-position", "allow-outer-position",
        "allow-inner-size", "allow-outer-size", "allow-is-fullscreen", "allow-is-minimized", "allow-is-maximized",
        "allow-is-focused", "allow-is-decorated", "allow-is-resizable", "allow-is-maximizable",
        "allow-is-minimizable", "allow-is-closable", "allow-is-visible", "allow-is-enabled", "allow-title",
        "allow-current-monitor", "allow-primary-monitor", "allow-monitor-from-point", "allow-available-monitors",
        "allow-cursor-position", "allow-theme", "allow-is-always-on-top", "allow-activity-name",
        "allow-scene-identifier", "allow-internal-toggle-maximize"}},
      {"dialog", {"message", "open", "save"}, {"allow-message", "allow-save", "allow-open"}},
      {"log", {"log"}, {"allow-log"}},
      {"process", {"exit", "restart"}, {"allow-exit", "allow-restart"}},
      {"sentry", {"breadcrumb", "envelope", "event"}, {"allow-envelope", "allow-breadcrumb"}},
      {"updater", {"check", "download", "download_and_install", "install"},
       {"allow-check", "allow-download", "allow-install", "allow-download-and-install"}},
  };
  std::map<std::string, PermissionManifest> manifests;
  for (const auto& source : sources) {
    PermissionManifest manifest;
    manifest.plugin = source.plugin;
    manifest.commands = source.commands;
    manifest.default_set = source.default_set;
    // For "emit_to" this makes "allow-emit-to" and "deny-emit-to", both holding {"emit_to"}.
    for (const auto& command : source.commands) {
      manifest.allows["allow-" + kebab(command)] = {command};
      manifest.denies["deny-" + kebab(command)] = {command};
    }
    // The aliases are permissions without commands of their own: granting "dialog:allow-ask" would
    // open "plugin:dialog|message", and no key for "ask" would appear in the table.
    if (manifest.plugin == "dialog") {
      for (const char* alias : {"ask", "confirm"}) {
        manifest.allows[std::string("allow-") + alias] = {"message"};
        manifest.denies[std::string("deny-") + alias] = {"message"};
      }
    }
    // The key is copied before the manifest is moved, since a pair builds its first member first.
    // A second source with the same plugin name would be dropped, as emplace keeps the existing
    // entry.
    manifests.emplace(manifest.plugin, std::move(manifest));
  }
  return manifests;
}

// Drops the five characters of "core:", so "core:window" gives "window". Plain "core" lacks the
// colon and comes back unchanged, as does "dialog".
std::string short_name(const std::string& plugin) {
  return plugin.starts_with("core:") ? plugin.substr(5) : plugin;
}

// What the window is granted beyond or through the default sets. The window defaults are mostly
// queries, so actions such as closing or minimising are named one by one. The process entry grants
// `restart` but not `exit`, and nothing here reaches the "log" plugin. There are no deny entries,
// so the resolved table's denied side is empty.
const std::vector<std::string> kCapability = {
    "core:default",
    "core:window:allow-close",
    "core:window:allow-destroy",
    "core:window:allow-minimize",
    "core:window:allow-toggle-maximize",
    "core:window:allow-start-dragging",
    "core:window:allow-set-theme",
    "dialog:default",
    "dialog:allow-open",
    "dialog:allow-save",
    "process:allow-restart",
    "sentry:default",
    "updater:default",
};

// Adds the grants of one identifier to the table, calling itself for default sets. An identifier
// without a colon, with an unknown plugin or with an unknown permission adds nothing and reports
// nothing. The recursion ends because only the "core" set names other sets, and those hold plain
// permissions; sets that named each other would never finish.
void grant(const std::map<std::string, PermissionManifest>& manifests, const std::string& identifier,
           CommandPermissionTable& table) {
  // The last colon is the divider, because plugin keys may hold one themselves:
  // "core:window:allow-close" splits into "core:window" and "allow-close".
  size_t colon = identifier.rfind(':');
  if (colon == std::string::npos) return;
  auto manifest = manifests.find(identifier.substr(0, colon));
  if (manifest == manifests.end()) return;
  std::string name = identifier.substr(colon + 1);
  const PermissionManifest& m = manifest->second;
  if (name == "default") {
    for (const auto& member : m.default_set) {
      // "core:default" meets "core:path:default" here and passes it on whole. That set's
      // "allow-join" has no colon, so it becomes "core:path:allow-join" and ends as the key
      // "plugin:path|join".
      if (member.find(':') != std::string::npos) grant(manifests, member, table);
      else grant(manifests, m.plugin + ":" + member, table);
    }
    return;
  }
  const CommandGrant one{true, {"main"}};
  // Appending keeps earlier grants. "plugin:dialog|open" gets two, one from "dialog:default" and
  // one from "dialog:allow-open"; the repeat does not change the answer of a check.
  if (auto allows = m.allows.find(name); allows != m.allows.end())
    for (const auto& command : allows->second)
      table.allowed["plugin:" + short_name(m.plugin) + "|" + command].push_back(one);
  if (auto denies = m.denies.find(name); denies != m.denies.end())
    for (const auto& command : denies->second)
      table.denied["plugin:" + short_name(m.plugin) + "|" + command].push_back(one);
}

}  // namespace

// Built on the first call, and C++ makes that initialisation happen once even with several
// threads. The reference stays valid until the program's static objects are destroyed.
const std::map<std::string, PermissionManifest>& permission_manifests() {
  static const auto manifests = build_manifests();
  return manifests;
}

// Builds a fresh table on each call, so a caller that checks often should keep the result. It
// reads kCapability, which is filled during static initialisation, and so must not be called from
// another file's static initialiser.
CommandPermissionTable resolve_permission_table() {
  CommandPermissionTable table;
  for (const auto& identifier : kCapability) grant(permission_manifests(), identifier, table);
  return table;
}

// Decides one call: a matching deny wins over any allow, and a missing key means refusal.
// `command` must be the full key, such as "plugin:window|close".
bool command_allowed(const CommandPermissionTable& table, std::string_view command, std::string_view window_label,
                     bool from_own_pages) {
  auto matches = [&](const std::vector<CommandGrant>& grants) {
    // fnmatch needs a terminated string, which a string_view does not promise.
    std::string label(window_label);
    for (const auto& one : grants) {
      // Applies to denials as well: a local deny entry does not match a call from other pages.
      // Such a call is still refused unless an allow entry with `local` false matches.
      if (one.local && !from_own_pages) continue;
      // One matching pattern is enough, and a grant without patterns matches no window. With
      // "main" as the pattern, "main-2" does not match; "main*" would be needed.
      for (const auto& pattern : one.windows)
        if (fnmatch(pattern.c_str(), label.c_str(), 0) == 0) return true;
    }
    return false;
  };
  std::string key(command);
  if (auto denied = table.denied.find(key); denied != table.denied.end() && matches(denied->second)) return false;
  auto allowed = table.allowed.find(key);
  return allowed != table.allowed.end() && matches(allowed->second);
}

std::string acl_refusal(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by ACL";
}

}  // namespace quivet
