/*
 * Lists five areas' row functions in a static array, so the returned span outlives the call.
 */
#include "lib/command_areas.hpp"

#include <array>

namespace quivet {

std::span<const CommandArea> command_areas() {
  static const std::array<CommandArea, 5> areas = {
      host_commands,
      config_commands,
      settings_commands,
      frontmatter_state_commands,
      agent_integration_commands,
  };
  return areas;
}

}  // namespace quivet
