// What the window shell offers the rest of the program without a GTK header: services
// registered as managed states when the shell is built (absent in headless runs).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "quivet/result.hpp"

namespace quivet {

// Native file dialogs. Shown on the event-loop thread; pick_folder blocks its calling
// worker thread until the user answers and must not be called on the event-loop thread.
class DialogService {
 public:
  virtual ~DialogService() = default;
  // The chosen folder (invalid UTF-8 replaced by U+FFFD) or nothing when dismissed.
  virtual Result<std::optional<std::string>> pick_folder() = 0;
};

// Operations on the shell's windows by label, for the setup hook.
class WindowService {
 public:
  virtual ~WindowService() = default;
  // Turns the native title bar and frame off; fails when no window has this label.
  virtual Status remove_decorations(std::string_view label) = 0;
};

}  // namespace quivet
