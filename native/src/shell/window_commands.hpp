// The commands the page sends to the shell's built-in plugins ("plugin:window|minimize",
// "plugin:dialog|open", ...): one table from plugin and command name to where the
// handler runs and the handler, as the dispatcher's table is for the program's commands.
#pragma once

#include <memory>
#include <string_view>

#include "command_call/command_call.hpp"
#include "command_call/command_row.hpp"
#include "shell/gtk_window.hpp"

namespace quivet {

// One call of a window command: the shell, the window it came from, and the call with
// its name already stripped of the plugin part.
struct WindowCommand {
  WindowHost& host;
  const std::shared_ptr<WindowRecord>& window;
  CommandCall& call;
};

struct WindowCommandRow {
  std::string_view plugin;
  // Empty: every command of the plugin goes to this handler, which answers unknown ones.
  std::string_view command;
  CommandMode mode;
  void (*handler)(WindowCommand& command);
};

// Keeps `window.press` for start_dragging. Connected before WebKit's own handlers run, so a press
// is known before the page can ask to move the window for it.
void track_presses(WindowRecord& window);

// Exact, case-sensitive lookup; null when no row answers the command.
const WindowCommandRow* find_window_command(std::string_view plugin, std::string_view command);

}  // namespace quivet
