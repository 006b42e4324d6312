#include "lib/host_setup.hpp"

#include <memory>

#include "lib/shell_services.hpp"
#include "migration/legacy_data_dir.hpp"
#include "watcher/watcher_state.hpp"

namespace quivet {

void register_managed_states(App& app) {
  // The agent-server states join here as their module lands.
  app.states().manage(std::make_shared<WatcherState>());
}

void run_setup_hook(App& app) {
  // Each step may fail on its own; the window opens regardless.
  migrate_legacy_data_dir(app);
  // The interface draws its own title strip and window controls.
  if (auto* windows = app.states().get<WindowService>()) (void)windows->remove_decorations("main");
}

}  // namespace quivet
