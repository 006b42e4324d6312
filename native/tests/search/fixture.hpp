// The search suites' temporary folders are the shared ones (TempDir::write, mkdir).
#pragma once

#include "support/command_runner.hpp"
