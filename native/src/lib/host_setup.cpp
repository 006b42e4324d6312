#include "lib/host_setup.hpp"

#include <memory>

#include "watcher/watcher_state.hpp"

namespace quivet {

void register_managed_states(App& app) {
  // The agent-server states join here as their module lands.
  app.states().manage(std::make_shared<WatcherState>());
}

}  // namespace quivet
