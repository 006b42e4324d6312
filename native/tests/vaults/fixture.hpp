// The vault and file suites' fixture is the shared one: temporary folders with HOME and
// XDG_CONFIG_HOME pointed inside, and commands run through the real dispatcher.
#pragma once

#include "support/command_runner.hpp"
