// The task runtime's pools start no thread before their first job, start them as work
// arrives (concurrent first use included), never above their maximum, and run every job.
#include <atomic>
#include <chrono>
#include <latch>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/app.hpp"
#include "runtime/on_demand_pool.hpp"
#include "runtime/task_runtime.hpp"

namespace quivet {
namespace {

// Waits (bounded) until `done` holds; a hang fails the test instead of the suite.
template <class Predicate>
bool eventually(Predicate done) {
  for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
       std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(std::chrono::milliseconds(1)))
    if (done()) return true;
  return done();
}

TEST(TaskRuntime, StartsNoThreadBeforeFirstUse) {
  App app;
  EXPECT_EQ(app.runtime().worker_threads(), 0u);
  EXPECT_EQ(app.runtime().blocking_threads(), 0u);

  app.runtime().spawn([] {});
  app.runtime().drain();
  EXPECT_GE(app.runtime().worker_threads(), 1u);
  EXPECT_EQ(app.runtime().blocking_threads(), 0u);
}

TEST(TaskRuntime, RunsAllWorkSubmittedConcurrentlyAtFirstUse) {
  constexpr int kSubmitters = 12;
  constexpr int kJobsEach = 25;
  TaskRuntime runtime;
  std::atomic<int> jobs_run{0};
  std::atomic<int> jobs_done{0};
  std::atomic<int> tasks_run{0};
  std::mutex failures_mutex;
  std::vector<std::string> failures;
  std::latch start(kSubmitters);
  std::vector<std::thread> submitters;
  for (int s = 0; s < kSubmitters; ++s) {
    submitters.emplace_back([&, s] {
      start.arrive_and_wait();  // every submitter reaches the cold pools at the same moment
      for (int j = 0; j < kJobsEach; ++j) {
        bool throws = (s + j) % 10 == 0;
        runtime.spawn_blocking(
            [&, throws] {
              ++jobs_run;
              if (throws) throw std::runtime_error("boom");
            },
            [&, throws](const std::string* error) {
              if (throws != (error != nullptr)) {
                std::lock_guard lock(failures_mutex);
                failures.push_back(error ? *error : "no error for a throwing job");
              }
              ++jobs_done;
            });
        runtime.spawn([&] { ++tasks_run; });
      }
    });
  }
  for (auto& submitter : submitters) submitter.join();
  runtime.drain();
  EXPECT_EQ(jobs_run, kSubmitters * kJobsEach);
  EXPECT_EQ(jobs_done, kSubmitters * kJobsEach);
  EXPECT_EQ(tasks_run, kSubmitters * kJobsEach);
  EXPECT_TRUE(failures.empty()) << failures.front();
  EXPECT_GE(runtime.blocking_threads(), 1u);
  EXPECT_LE(runtime.blocking_threads(), 16u);
  EXPECT_LE(runtime.worker_threads(), std::max(2u, std::thread::hardware_concurrency()));
}

TEST(OnDemandPool, StartsAThreadOnlyWhenEveryStartedOneIsBusy) {
  OnDemandPool pool(4);
  EXPECT_EQ(pool.threads(), 0u);

  // One job at a time, each awaited: one thread does them all.
  for (int i = 0; i < 5; ++i) {
    std::atomic<bool> ran{false};
    pool.post([&] { ran = true; });
    ASSERT_TRUE(eventually([&] { return ran.load(); }));
    // The thread is back waiting before the next job arrives.
    ASSERT_TRUE(eventually([&] { return pool.idle_threads() == 1; }));
  }
  EXPECT_EQ(pool.threads(), 1u);

  // Jobs that hold their thread: one thread each, up to the maximum; the rest wait their turn.
  std::latch release(1);
  std::atomic<int> started{0};
  std::atomic<int> finished{0};
  std::mutex ids_mutex;
  std::set<std::thread::id> ids;
  for (int i = 0; i < 7; ++i) {
    pool.post([&] {
      ++started;
      {
        std::lock_guard lock(ids_mutex);
        ids.insert(std::this_thread::get_id());
      }
      release.wait();
      ++finished;
    });
  }
  ASSERT_TRUE(eventually([&] { return started == 4; }));
  EXPECT_EQ(pool.threads(), 4u);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(started, 4);  // no fifth thread
  release.count_down();
  ASSERT_TRUE(eventually([&] { return finished == 7; }));
  EXPECT_EQ(pool.threads(), 4u);
  EXPECT_EQ(ids.size(), 4u);
}

TEST(OnDemandPool, DestructionWaitsForRunningJobsAndDropsQueuedOnes) {
  std::atomic<int> finished{0};
  std::atomic<bool> running{false};
  {
    OnDemandPool pool(1);
    pool.post([&] {
      running = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      ++finished;
    });
    pool.post([&] { ++finished; });
    pool.post([&] { ++finished; });
    ASSERT_TRUE(eventually([&] { return running.load(); }));
  }
  EXPECT_EQ(finished, 1);
}

}  // namespace
}  // namespace quivet
