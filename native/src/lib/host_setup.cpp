#include "lib/host_setup.hpp"

#include "mcp/state.hpp"

namespace quivet {

void register_managed_states(App& app) {
  // The watcher and agent-server states join here as their modules land.
  app.states().manage(std::make_shared<mcp::McpServerHandle>());
  app.states().manage(std::make_shared<mcp::McpLiveState>());
}

}  // namespace quivet
