// What the host registers once at start: the managed states every command may take.
#pragma once

#include "lib/app.hpp"

namespace quivet {

// Registers each managed state exactly once (a second call changes nothing).
void register_managed_states(App& app);

}  // namespace quivet
