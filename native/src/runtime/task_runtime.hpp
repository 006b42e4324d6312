// The asynchronous runtime of command tasks: worker threads for tasks and a blocking
// pool for long work (clone, installs, agent file work), so neither holds the event-loop
// thread. Both start their threads on first use and grow with the work.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <functional>
#include <memory>
#include <string>

namespace quivet {

class OnDemandPool;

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

  // Threads started so far by the workers and by the blocking pool.
  size_t worker_threads() const;
  size_t blocking_threads() const;

 private:
  std::atomic<uint64_t> next_job_id_{1};
  std::mutex in_flight_mutex_;
  std::condition_variable in_flight_changed_;
  size_t in_flight_ = 0;
  // Last, so they go first: their running jobs still count themselves out, and the
  // blocking pool's jobs still hand their results to the workers.
  std::unique_ptr<OnDemandPool> workers_;
  std::unique_ptr<OnDemandPool> blocking_;

  void begin();
  void finish();
};

// "\"text\"" with backslash escapes for the quote, the backslash and control characters.
std::string quote_task_message(const std::string& message);

}  // namespace quivet
