#include "runtime/task_runtime.hpp"

#include <exception>
#include <thread>

#include <fmt/format.h>

#include "quivet/strict_json.hpp"
#include "runtime/on_demand_pool.hpp"

namespace quivet {

namespace {
unsigned worker_count() {
  unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 2 : cores;
}
}  // namespace

// An idle program holds no pool thread: most runs never clone, install or serve agents.
TaskRuntime::TaskRuntime()
    : workers_(std::make_unique<OnDemandPool>(worker_count())), blocking_(std::make_unique<OnDemandPool>(16)) {}

// The pools abandon the work not yet started and wait for what runs.
TaskRuntime::~TaskRuntime() = default;

size_t TaskRuntime::worker_threads() const { return workers_->threads(); }

size_t TaskRuntime::blocking_threads() const { return blocking_->threads(); }

void TaskRuntime::begin() {
  std::lock_guard lock(in_flight_mutex_);
  ++in_flight_;
}

void TaskRuntime::finish() {
  std::lock_guard lock(in_flight_mutex_);
  if (--in_flight_ == 0) in_flight_changed_.notify_all();
}

void TaskRuntime::spawn(std::function<void()> task) {
  begin();
  workers_->post([this, task = std::move(task)] {
    try {
      task();
    } catch (...) {
      // A task replies on every path; an escaped exception must not end the process.
    }
    finish();
  });
}

std::string quote_task_message(const std::string& message) { return json::debug_quote(message); }

void TaskRuntime::spawn_blocking(std::function<void()> job, std::function<void(const std::string*)> done) {
  uint64_t id = next_job_id_++;
  begin();
  blocking_->post([this, id, job = std::move(job), done = std::move(done)]() mutable {
    std::string failure;
    bool failed = false;
    try {
      job();
    } catch (const std::exception& error) {
      failed = true;
      failure = fmt::format("task {} panicked with message {}", id, quote_task_message(error.what()));
    } catch (...) {
      failed = true;
      failure = fmt::format("task {} panicked", id);
    }
    spawn([done = std::move(done), failed, failure = std::move(failure)] { done(failed ? &failure : nullptr); });
    finish();
  });
}

void TaskRuntime::drain() {
  std::unique_lock lock(in_flight_mutex_);
  in_flight_changed_.wait(lock, [this] { return in_flight_ == 0; });
}

}  // namespace quivet
