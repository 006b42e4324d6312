/*
 * Carries the App's path lookup, page events and exit request through replaceable callbacks, of
 * which the event sink alone is guarded by a mutex.
 */
#include "runtime/app.hpp"

#include "runtime/task_runtime.hpp"
#include "quivet/known_folders.hpp"

namespace quivet {

App::App() : config_dir_resolver_(app_config_dir), runtime_(std::make_unique<TaskRuntime>()) {}

// Defined here because destroying the unique_ptr needs the complete TaskRuntime, which the header
// only forward-declares.
App::~App() = default;

Result<std::filesystem::path> App::config_dir() const { return config_dir_resolver_(); }

void App::set_config_dir_resolver(std::function<Result<std::filesystem::path>()> resolver) {
  config_dir_resolver_ = std::move(resolver);
}

TaskRuntime& App::runtime() { return *runtime_; }

void App::emit(std::string_view event, const nlohmann::json& payload) const {
  std::function<void(std::string_view, const nlohmann::json&)> sink;
  {
    // The sink is copied under the lock and called outside it, so a sink may itself emit or
    // replace the sink without deadlocking on this mutex.
    std::lock_guard lock(sink_mutex_);
    sink = event_sink_;
  }
  if (sink) sink(event, payload);
}

void App::set_event_sink(std::function<void(std::string_view, const nlohmann::json&)> sink) {
  std::lock_guard lock(sink_mutex_);
  event_sink_ = std::move(sink);
}

bool App::request_exit(int code) const { return exit_handler_ ? exit_handler_(code) : false; }

void App::set_exit_handler(std::function<bool(int)> handler) { exit_handler_ = std::move(handler); }

}  // namespace quivet
