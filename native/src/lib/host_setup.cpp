#include "lib/host_setup.hpp"

#include <memory>

#include "commands/settings.hpp"
#include "lib/shell_services.hpp"
#include "mcp/commands.hpp"
#include "mcp/state.hpp"
#include "migration/legacy_data_dir.hpp"
#include "watcher/watcher_state.hpp"

namespace quivet {

void register_managed_states(App& app) {
  app.states().manage(std::make_shared<mcp::McpServerHandle>());
  app.states().manage(std::make_shared<mcp::McpLiveState>());
  app.states().manage(std::make_shared<WatcherState>());
}

void run_setup_hook(App& app) {
  // Each step may fail on its own; the window opens regardless.
  migrate_legacy_data_dir(app);
  if (auto settings = settings_read(app); settings && settings->mcp.enabled) mcp::auto_start_server(app);
  // The interface draws its own title strip and window controls.
  if (auto* windows = app.states().get<WindowService>()) (void)windows->remove_decorations("main");
}

}  // namespace quivet
