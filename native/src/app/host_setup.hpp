// What the host registers once at start (the managed states every command may take)
// and what it runs once the event loop is ready (the setup hook).
#pragma once

#include "quivet/atomic_file.hpp"
#include "runtime/app.hpp"
#include "store/config.hpp"

namespace quivet {

// Registers each managed state exactly once (a second call changes nothing).
void register_managed_states(App& app);

// How the user hears of a note that the start-up restore repaired or left with a kept copy:
// a notice the page shows with the configuration files' notices.
ConfigFileNotice rewrite_repair_notice(const RewriteRepair& repair);

// The setup hook: runs once on the event-loop thread after window "main" exists. Each
// step's failure is ignored; the hook itself never fails.
void run_setup_hook(App& app);

// SIGTERM, SIGINT and SIGHUP (a logout, a kill, Ctrl+C) close the windows as their close
// button does, so the page saves and the discovery file goes with the program. Handled
// on the event loop, not in a signal handler. A second signal ends the loop at once,
// without waiting for the page.
void install_termination_signals(App& app);

}  // namespace quivet
