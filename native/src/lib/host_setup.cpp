#include "lib/host_setup.hpp"

#include "lib/shell_services.hpp"

namespace quivet {

void register_managed_states(App& app) {
  // The watcher and agent-server states join here as their modules land.
  (void)app;
}

void run_setup_hook(App& app) {
  // The interface draws its own title strip and window controls.
  if (auto* windows = app.states().get<WindowService>()) (void)windows->remove_decorations("main");
}

}  // namespace quivet
