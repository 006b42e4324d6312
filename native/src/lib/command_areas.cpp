#include "lib/command_areas.hpp"

#include <array>

namespace quivet {

std::span<const CommandArea> command_areas() {
  static const std::array<CommandArea, 8> areas = {
      host_commands,
      config_commands,
      settings_commands,
      frontmatter_state_commands,
      agent_integration_commands,
      vault_commands,
      file_commands,
      export_commands,
  };
  return areas;
}

}  // namespace quivet
