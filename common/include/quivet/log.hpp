// Logging facade: one spdlog logger per module path (the record's target). The product
// installs no sink, so records are formatted and dropped; tests may attach a sink.
#pragma once

#include <memory>
#include <string_view>

#include <spdlog/logger.h>

namespace quivet {

// The logger for a module path such as "quivet_lib::commands::watcher". Thread-safe;
// the same path always gives the same logger.
std::shared_ptr<spdlog::logger> logger(std::string_view module_path);

}  // namespace quivet
