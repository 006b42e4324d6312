#include "lib/host_setup.hpp"

#include <memory>

#include "mcp/state.hpp"
#include "watcher/watcher_state.hpp"

namespace quivet {

void register_managed_states(App& app) {
  app.states().manage(std::make_shared<mcp::McpServerHandle>());
  app.states().manage(std::make_shared<mcp::McpLiveState>());
  app.states().manage(std::make_shared<WatcherState>());
}

}  // namespace quivet
