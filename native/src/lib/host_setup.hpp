// What the host registers once at start (the managed states every command may take)
// and what it runs once the event loop is ready (the setup hook).
#pragma once

#include "lib/app.hpp"

namespace quivet {

// Registers each managed state exactly once (a second call changes nothing).
void register_managed_states(App& app);

// The setup hook: runs once on the event-loop thread after window "main" exists. Each
// step's failure is ignored; the hook itself never fails.
void run_setup_hook(App& app);

}  // namespace quivet
