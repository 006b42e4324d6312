// The rest of the shell's built-in plugin commands that window "main" is granted: the
// application, window and web view queries, path text operations, images, menus and tray
// records, and the resource table they share. The commands the interface itself relies
// on (minimize, close, dialogs, ...) stay in window_commands.cpp.
#pragma once

#include <string_view>

#include "shell/window_commands.hpp"

namespace quivet {

// Exact, case-sensitive lookup; null when no row answers the command.
const WindowCommandRow* find_builtin_command(std::string_view plugin, std::string_view command);

}  // namespace quivet
