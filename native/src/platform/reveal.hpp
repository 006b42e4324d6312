// Handing paths and addresses to the desktop: show an item in the file manager, open
// a file, folder or address with the user's default application. Commands go through
// the Handoffs registered in App::states() when there is one (tests register a fake),
// else through the system's.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "runtime/app.hpp"
#include "quivet/result.hpp"

namespace quivet::platform {

class Handoffs {
 public:
  virtual ~Handoffs() = default;
  // Errors are the system's message texts.
  virtual Status reveal_in_file_manager(const std::filesystem::path& path) = 0;
  virtual Status open_with_default_app(const std::string& path_or_uri) = 0;
};

// The desktop's own hand-offs: the file manager's D-Bus ShowItems (opening the parent
// folder when no file manager answers) and GIO's default handler.
std::shared_ptr<Handoffs> system_handoffs();

Status reveal_in_file_manager(App& app, const std::filesystem::path& path);
Status open_with_default_app(App& app, const std::string& path_or_uri);

}  // namespace quivet::platform
