#include "shell/script_engine.hpp"

#include <cstdlib>

namespace quivet {

void choose_script_engine_tiers() {
  // Not overwritten: whoever runs the program can still ask for the engine's defaults.
  ::setenv("JSC_useDFGJIT", "false", 0);
}

}  // namespace quivet
