// Handing files, folders and web addresses to the desktop: the default application,
// the file manager and the browser; and the folder picker the window shell provides.
// Commands find these services in App::states(), so tests register their own.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "lib/app.hpp"
#include "quivet/result.hpp"

namespace quivet::platform {

class Handoffs {
 public:
  virtual ~Handoffs() = default;
  // Opens a file in its default application, a folder in the file manager.
  virtual Status open_path(const std::filesystem::path& path) = 0;
  // Shows the folder that holds `path` in the file manager with `path` selected.
  virtual Status reveal_path(const std::filesystem::path& path) = 0;
  // Opens an address in the browser: the program named by BROWSER when it is set,
  // otherwise the default handler. Never waits for the program.
  virtual Status open_url(const std::string& url) = 0;
};

// The desktop's own services through GIO and D-Bus.
std::shared_ptr<Handoffs> system_handoffs();

// The registered service, or the desktop's own.
Handoffs& handoffs(App& app);

// The native folder picker. Blocks the calling (task) thread until the user chooses a
// folder (its path) or dismisses the dialog (none).
class FolderPicker {
 public:
  virtual ~FolderPicker() = default;
  virtual std::optional<std::string> pick_folder() = 0;
};

}  // namespace quivet::platform
