#include "app/host_setup.hpp"

#include <csignal>
#include <memory>

#include <glib-unix.h>
#include <glib.h>

#include <fmt/format.h>

#include "store/config.hpp"
#include "store/settings.hpp"
#include "vault/safe_write.hpp"
#include "runtime/shell_services.hpp"
#include "agent_server/commands.hpp"
#include "agent_server/state.hpp"
#include "migration/legacy_data_dir.hpp"
#include "watcher/watcher_state.hpp"

namespace quivet {

void register_managed_states(App& app) {
  app.states().manage(std::make_shared<agent_server::McpServerHandle>());
  app.states().manage(std::make_shared<agent_server::McpLiveState>());
  app.states().manage(std::make_shared<WatcherState>());
}

ConfigFileNotice rewrite_repair_notice(const RewriteRepair& repair) {
  const std::string file = repair.file.string();
  switch (repair.outcome) {
    case RewriteRepair::Outcome::Restored:
      return {"rewrite-restored", file, "",
              fmt::format("A save of {} was cut short; the note's text from before that save was put back.", file), ""};
    case RewriteRepair::Outcome::Completed:
      return {"rewrite-completed", file, "",
              fmt::format("A save of {} was cut short just before its end; the save was completed.", file), ""};
    case RewriteRepair::Outcome::Kept:
      break;
  }
  const std::string copy = repair.copy.string();
  return {"rewrite-kept", file, "",
          fmt::format("A save of {} was cut short, and the note was moved or changed since: it was left as it is. "
                      "Its text from before that save is kept in {}.",
                      file, copy),
          copy};
}

void run_setup_hook(App& app) {
  // Each step may fail on its own; the window opens regardless.
  migrate_legacy_data_dir(app);
  // What saves cut short by a crash or a kill left: notes rewritten in place are settled
  // from their records (the user hears of each one repaired or left alone), and the
  // temporary files of config and settings saves go.
  if (auto folder = rewrite_recovery_folder()) {
    for (const RewriteRepair& repair : restore_interrupted_rewrites(*folder))
      report_config_file_problem(rewrite_repair_notice(repair));
  }
  if (auto folder = app.config_dir()) remove_stale_store_temps(*folder);
  if (auto settings = settings_read(app); settings && settings->mcp.enabled) agent_server::auto_start_server(app);
  // The interface draws its own title strip and window controls.
  if (auto* windows = app.states().get<WindowService>()) (void)windows->remove_decorations("main");
}

namespace {

// The first signal closes as the close button does, so a page whose save fails keeps
// its window and the edit, as it does then; a second signal ends the loop at once.
gboolean on_termination_signal(gpointer data) {
  static bool closing = false;
  auto* app = static_cast<App*>(data);
  auto* windows = app->states().get<WindowService>();
  if (closing || !windows) {
    app->request_exit(0);
    return G_SOURCE_CONTINUE;
  }
  closing = true;
  // Before any window exists (a test driver has not asked for one yet) nothing would end.
  if (!windows->close_all_windows()) app->request_exit(0);
  return G_SOURCE_CONTINUE;
}

}  // namespace

void install_termination_signals(App& app) {
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(signal, on_termination_signal, &app);
}

}  // namespace quivet
