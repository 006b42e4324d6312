/*
 * Lists the areas' row functions in one fixed array, which the dispatcher walks to build its
 * table. None is called here; the array holds only function pointers.
 */
#include "dispatch/command_areas.hpp"

#include "agent_server/commands.hpp"
#include "appearance/user_themes.hpp"
#include "commands/cli_install.hpp"
#include "commands/config_commands.hpp"
#include "commands/export.hpp"
#include "commands/files.hpp"
#include "commands/frontmatter_state.hpp"
#include "commands/platform.hpp"
#include "commands/settings_commands.hpp"
#include "commands/vaults.hpp"
#include "commands/watcher.hpp"
#include "search/search_command.hpp"

namespace quivet {

std::span<const CommandArea> command_areas() {
  // Static, since the returned span only points at the array. Order counts: if two areas list the
  // same name, lookup finds the earlier one.
  static const CommandArea areas[] = {
      host_commands,
      config_commands,
      settings_commands,
      frontmatter_state_commands,
      agent_integration_commands,
      vault_commands,
      file_commands,
      export_commands,
      watcher_commands,
      search_commands,
      mcp_commands,
      appearance_commands,
  };
  return areas;
}

}  // namespace quivet
