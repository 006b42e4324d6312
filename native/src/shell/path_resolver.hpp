// The folders the page may ask for by name ("home", "appConfig", "appData", "config",
// "data", "cache", "temp").
#pragma once

#include <string>
#include <string_view>

#include "quivet/result.hpp"
#include "runtime/app.hpp"

namespace quivet {

// The folder's path; "unknown directory: <name>" for any other name. `identifier` names
// the application's own folder below the user's data folder.
Result<std::string> resolve_directory(std::string_view name, const App& app, const std::string& identifier);

}  // namespace quivet
