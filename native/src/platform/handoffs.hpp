// The browser hand-off and the folder picker. Files and folders go to the desktop
// through platform/reveal.hpp; web addresses prefer the program named by BROWSER.
#pragma once

#include <optional>
#include <string>

#include "runtime/app.hpp"
#include "quivet/result.hpp"

namespace quivet::platform {

// Opens an address in the browser: the program named by BROWSER, when it is set, with
// the address as its only argument; otherwise the default handler (the registered
// Handoffs). Never waits for the program. Errors are the system's texts.
Status open_in_browser(App& app, const std::string& url);

// The native folder picker, registered in App::states() by the window shell. Blocks
// the calling (task) thread until the user chooses a folder (its path) or dismisses
// the dialog (none).
class FolderPicker {
 public:
  virtual ~FolderPicker() = default;
  virtual std::optional<std::string> pick_folder() = 0;
};

}  // namespace quivet::platform
