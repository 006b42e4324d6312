// The native file choosers: the page's open and save dialogs, and the folder picker the
// rest of the program asks for through platform::FolderPicker.
#pragma once

#include <optional>
#include <string>

#include <gtk/gtk.h>

#include "command_call/command_call.hpp"

namespace quivet {

// Arguments: {title?, defaultPath?, directory?, multiple?, filters?: [{name, extensions}]},
// also accepted wrapped as {options: {...}}. `call.name` is "open" or "save". Answers a
// path, a list of paths (multiple) or null when dismissed. Saving asks before replacing
// a file. On the event-loop thread; the reply comes when the user has chosen.
void show_file_dialog(GtkWindow* parent, CommandCall& call);

// Shows a folder chooser on the event-loop thread while the calling thread waits for the
// answer; nothing when dismissed, or when called on the event-loop thread itself.
std::optional<std::string> pick_folder_and_wait();

}  // namespace quivet
