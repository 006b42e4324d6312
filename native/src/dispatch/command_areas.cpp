#include "dispatch/command_areas.hpp"

namespace quivet {

std::span<const CommandArea> command_areas() {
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
