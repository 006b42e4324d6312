// Starting the program again: the same executable (the launch's path, which an installed update
// replaced in place) with the arguments this process received.
#pragma once

namespace quivet {

// Starts the new process; a failure is written to standard error.
void relaunch_program();

}  // namespace quivet
