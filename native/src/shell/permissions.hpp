// Which shell commands ("plugin:<plugin>|<command>") window "main" may call: the
// plugins' permission manifests and the one capability, resolved into a table of
// allowed command keys. The program's own commands never consult it.
//
// Rules:
//  1. Each plugin command has "allow-<kebab>" and "deny-<kebab>"; dialog also has
//     allow/deny-ask and allow/deny-confirm, all standing for `message`.
//  2. "default" names the plugin's default set; a member holding a colon is a full
//     identifier of another plugin and is expanded in turn.
//  3. Every allowed command reached adds one grant (window pattern "main", local pages
//     only) under "plugin:" + short name + "|" + command; reached twice, two grants.
//  4. A call passes when one grant matches the calling window's label and the call
//     comes from the application's own pages; the key match is exact.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace quivet {

struct CommandGrant {
  bool local = true;                    // only the application's own pages
  std::vector<std::string> windows;     // glob patterns of window labels
};

struct PermissionManifest {
  std::string plugin;                                       // "core:window", "dialog", ...
  std::vector<std::string> commands;                        // snake case, byte order
  std::vector<std::string> default_set;                     // permission identifiers
  std::map<std::string, std::vector<std::string>> allows;   // permission -> allowed commands
  std::map<std::string, std::vector<std::string>> denies;   // permission -> denied commands
};

struct CommandPermissionTable {
  std::map<std::string, std::vector<CommandGrant>> allowed;
  std::map<std::string, std::vector<CommandGrant>> denied;
};

// The fifteen manifests, by plugin key in byte order.
const std::map<std::string, PermissionManifest>& permission_manifests();

// The capability of window "main" resolved against the manifests.
CommandPermissionTable resolve_permission_table();

bool command_allowed(const CommandPermissionTable& table, std::string_view command, std::string_view window_label,
                     bool from_own_pages);

// "Command <name> not allowed by ACL"
std::string acl_refusal(std::string_view command);

}  // namespace quivet
