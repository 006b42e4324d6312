// What the window shell offers the rest of the program without a GTK header: services
// registered as managed states when the shell is built (absent in headless runs). The
// folder picker is platform::FolderPicker (platform/handoffs.hpp).
#pragma once

#include <string_view>

#include "quivet/result.hpp"

namespace quivet {

// Operations on the shell's windows by label, for the setup hook.
class WindowService {
 public:
  virtual ~WindowService() = default;
  // Turns the native title bar and frame off; fails when no window has this label.
  virtual Status remove_decorations(std::string_view label) = 0;
  // Closes every window as its close button does: a page that listens saves first.
  // On the event-loop thread. False when there was no window to close.
  virtual bool close_all_windows() = 0;
};

}  // namespace quivet
