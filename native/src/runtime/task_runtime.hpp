// The asynchronous runtime of command tasks: worker threads for tasks and a blocking
// pool for long work (clone, installs), so neither holds the event-loop thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/thread_pool.hpp>

namespace quivet {

class TaskRuntime {
 public:
  TaskRuntime();
  ~TaskRuntime();

  // Runs a task on a worker thread, detached.
  void spawn(std::function<void()> task);

  // Runs `job` on the blocking pool. `done` then runs on a worker thread with either
  // nothing (the job returned) or the task error text: "task <id> panicked with
  // message \"...\"", "task <id> panicked" or "task <id> was cancelled".
  void spawn_blocking(std::function<void()> job, std::function<void(const std::string* task_error)> done);

  // Waits until every task and job so far has finished (tests and the probe tool).
  void drain();

 private:
  boost::asio::thread_pool workers_;
  boost::asio::thread_pool blocking_;
  std::atomic<uint64_t> next_job_id_{1};
  std::mutex in_flight_mutex_;
  std::condition_variable in_flight_changed_;
  size_t in_flight_ = 0;

  void begin();
  void finish();
};

// "\"text\"" with backslash escapes for the quote, the backslash and control characters.
std::string quote_task_message(const std::string& message);

}  // namespace quivet
