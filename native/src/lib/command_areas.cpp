#include "lib/command_areas.hpp"

#include <array>

namespace quivet {

std::span<const CommandArea> command_areas() {
  static const std::array<CommandArea, 3> areas = {
      host_commands,
      config_commands,
      watcher_commands,
  };
  return areas;
}

}  // namespace quivet
