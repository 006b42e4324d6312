#include "lib/host_setup.hpp"

namespace quivet {

void register_managed_states(App& app) {
  // The watcher and agent-server states join here as their modules land.
  (void)app;
}

}  // namespace quivet
