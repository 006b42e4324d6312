// The running application as command bodies see it: where its files live, its
// managed states by type, the task runtime, events to the page and the exit request.
// The window shell fills in what needs a window; headless runs leave those empty.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "quivet/result.hpp"

namespace quivet {

class TaskRuntime;

// Values registered once by type for the life of the process (the watcher, the agent
// server handle, the live snapshot, and services that tests replace).
class StateRegistry {
 public:
  // False when a value of this type is registered already; the first one stays.
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    return values_.emplace(std::type_index(typeid(T)), std::shared_ptr<void>(std::move(value))).second;
  }
  template <class T>
  T* get() const {
    std::lock_guard lock(mutex_);
    auto found = values_.find(std::type_index(typeid(T)));
    return found == values_.end() ? nullptr : static_cast<T*>(found->second.get());
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

class App {
 public:
  App();
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // The configuration folder; "unknown path" when the system names none.
  Result<std::filesystem::path> config_dir() const;
  void set_config_dir_resolver(std::function<Result<std::filesystem::path>()> resolver);

  StateRegistry& states() { return states_; }
  TaskRuntime& runtime();

  // Sends an event to the page. Safe from any thread; dropped when no window listens.
  void emit(std::string_view event, const nlohmann::json& payload) const;
  void set_event_sink(std::function<void(std::string_view, const nlohmann::json&)> sink);

  // Asks the event loop to end with this code. False when there is no event loop.
  bool request_exit(int code) const;
  void set_exit_handler(std::function<bool(int)> handler);

 private:
  std::function<Result<std::filesystem::path>()> config_dir_resolver_;
  mutable std::mutex sink_mutex_;
  std::function<void(std::string_view, const nlohmann::json&)> event_sink_;
  std::function<bool(int)> exit_handler_;
  std::unique_ptr<TaskRuntime> runtime_;
  // Last, so it goes first: a state's teardown (a watcher's final flush, the agent
  // server's stop) may still emit events or use the runtime.
  StateRegistry states_;
};

}  // namespace quivet
