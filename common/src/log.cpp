/*
 * Hands out one shared logger per module path, created on first request and kept in a
 * mutex-guarded map.
 */
#include "quivet/log.hpp"

#include <map>
#include <mutex>
#include <string>

namespace quivet {

std::shared_ptr<spdlog::logger> logger(std::string_view module_path) {
  static std::mutex mutex;
  // std::less<> lets find take the string_view without building a string.
  static std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
  std::lock_guard lock(mutex);
  auto found = loggers.find(module_path);
  if (found != loggers.end()) return found->second;
  auto created = std::make_shared<spdlog::logger>(std::string(module_path));
  created->set_level(spdlog::level::trace);
  loggers.emplace(std::string(module_path), created);
  return created;
}

}  // namespace quivet
