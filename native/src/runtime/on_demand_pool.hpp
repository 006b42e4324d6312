// A pool of threads that starts them as work arrives: none before the first job, and one
// more only when every started thread is busy, up to a maximum. Started threads stay.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace quivet {

class OnDemandPool {
 public:
  explicit OnDemandPool(size_t max_threads);
  // Abandons the jobs not yet started and waits for the running ones.
  ~OnDemandPool();
  OnDemandPool(const OnDemandPool&) = delete;
  OnDemandPool& operator=(const OnDemandPool&) = delete;

  // Runs `job` on a pool thread. A job must not throw.
  void post(std::function<void()> job);

  // Threads started so far, and those of them waiting for a job.
  size_t threads() const;
  size_t idle_threads() const;

 private:
  void run();

  const size_t max_threads_;
  mutable std::mutex mutex_;
  std::condition_variable work_arrived_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
  size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace quivet
