#include "runtime/on_demand_pool.hpp"

#include <algorithm>

namespace quivet {

OnDemandPool::OnDemandPool(size_t max_threads) : max_threads_(std::max<size_t>(1, max_threads)) {}

OnDemandPool::~OnDemandPool() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    queue_.clear();
    threads.swap(threads_);
  }
  work_arrived_.notify_all();
  for (auto& thread : threads) thread.join();
}

void OnDemandPool::post(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    queue_.push_back(std::move(job));
    // Waiting threads take one job each; a job beyond them needs a thread of its own.
    // A thread finishing its job may take it first, so this can start one thread early,
    // never one above the maximum.
    if (queue_.size() > idle_ && threads_.size() < max_threads_) {
      try {
        threads_.emplace_back([this] { run(); });
      } catch (...) {
        // Out of threads: a started thread gets to the job later; with none, nothing would.
        if (threads_.empty()) {
          queue_.pop_back();
          throw;
        }
      }
    }
  }
  work_arrived_.notify_one();
}

size_t OnDemandPool::threads() const {
  std::lock_guard lock(mutex_);
  return threads_.size();
}

size_t OnDemandPool::idle_threads() const {
  std::lock_guard lock(mutex_);
  return idle_;
}

void OnDemandPool::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    work_arrived_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    --idle_;
    if (stopping_) return;
    std::function<void()> job = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    job();
    job = nullptr;  // the job's captures go before the next wait, not at the next job
    lock.lock();
  }
}

}  // namespace quivet
