/*
 * Drives HeapGiveBack against a fake heap whose callbacks are recorded or postponed, so the order
 * of trims and threshold changes can be checked without the real allocator. A large text is
 * bracketed by hold and let_go, while give_back asks for a trim that is handed to run_apart. Most
 * tests run that work by hand through Ledger; the last one uses real threads to show that calls
 * return while a trim is still going.
 */
#include "shell/heap_give_back.hpp"

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace quivet {
namespace {

// A heap that writes down what was done to it; work handed apart waits until the test runs it.
struct Ledger {
  // The callbacks from heap() capture this Ledger by pointer, so it must outlive the HeapGiveBack
  // built on it; the tests declare it first for that reason.
  std::vector<std::string> steps;
  std::vector<std::function<void()>> apart;
  HeapGiveBack::Heap heap() {
    return {
        .trim = [this] { steps.push_back("trim"); },
        .keep_freed = [this](bool keep) { steps.push_back(keep ? "keep" : "settle"); },
        .run_apart = [this](std::function<void()> work) { apart.push_back(std::move(work)); },
    };
  }
  // The list is moved out before it runs, because work that asks for another run appends to
  // `apart` and would upset the loop. Such new work waits for the next call.
  void run_apart_work() {
    auto work = std::move(apart);
    apart.clear();
    for (auto& one : work) one();
  }
};

using Steps = std::vector<std::string>;

TEST(HeapGiveBack, TrimsApartAndLowersTheThresholdsOnlyAfterALargeTextHasCrossed) {
  Ledger ledger;
  HeapGiveBack give_back(ledger.heap());

  give_back.give_back();
  EXPECT_EQ(ledger.steps, Steps{}) << "nothing is trimmed on the caller's thread";
  ledger.run_apart_work();
  EXPECT_EQ(ledger.steps, Steps{"trim"}) << "no large text crossed: the allocator's own thresholds stay";

  ledger.steps.clear();
  // Two holds give one "keep" and a single let_go ends them both: holding is a state, not a count.
  give_back.hold();
  give_back.hold();
  give_back.give_back();  // a burst of files served while a note crosses
  EXPECT_TRUE(ledger.apart.empty()) << "no trim while a large text crosses";
  give_back.let_go();
  ledger.run_apart_work();
  EXPECT_EQ(ledger.steps, (Steps{"keep", "trim", "settle"}));
}

TEST(HeapGiveBack, GiveBacksAskedForDuringATrimMakeOneMoreTrimNotASecondAtOnce) {
  Ledger ledger;
  HeapGiveBack give_back(ledger.heap());
  give_back.give_back();
  give_back.give_back();
  give_back.give_back();
  ASSERT_EQ(ledger.apart.size(), 1u);
  ledger.run_apart_work();
  // The first request queued the work; the other two merged into one repeat inside it, so three
  // requests give two trims.
  EXPECT_EQ(ledger.steps, (Steps{"trim", "trim"}));
  give_back.give_back();
  EXPECT_EQ(ledger.apart.size(), 1u) << "a give-back after the trim ended starts a new one";
}

TEST(HeapGiveBack, ALargeTextStartingDuringATrimKeepsItsThresholds) {
  Ledger ledger;
  HeapGiveBack give_back(ledger.heap());
  give_back.hold();
  give_back.let_go();
  give_back.hold();  // the next note, before the trim's thread has run
  ledger.run_apart_work();
  // There is no second "keep", since the thresholds were never lowered between the two notes.
  EXPECT_EQ(ledger.steps, (Steps{"keep", "trim"})) << "the raised thresholds stay while it crosses";
  ledger.steps.clear();
  give_back.let_go();
  ledger.run_apart_work();
  EXPECT_EQ(ledger.steps, (Steps{"trim", "settle"}));
}

TEST(HeapGiveBack, TheCallerNeverWaitsForARunningTrim) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<std::thread::id> trimmed_on;
  std::thread trimmer;
  int trims = 0;
  HeapGiveBack give_back({
      .trim =
          [&] {
            // Only the first trim reports its thread and waits. A second set_value on the promise
            // would throw.
            if (trims++ == 0) {
              trimmed_on.set_value(std::this_thread::get_id());
              released.wait();
            }
          },
      .keep_freed = [](bool) {},
      .run_apart = [&](std::function<void()> work) { trimmer = std::thread(std::move(work)); },
  });
  give_back.give_back();
  auto trimming = trimmed_on.get_future();
  ASSERT_EQ(trimming.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_NE(trimming.get(), std::this_thread::get_id());
  // With the trim under way, the main loop's calls return at once (a deadlock would hang here).
  auto calls = std::async(std::launch::async, [&] {
    give_back.hold();
    give_back.let_go();
    give_back.give_back();
  });
  EXPECT_EQ(calls.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  release.set_value();
  // Joining also makes the trimmer's writes to the plain int `trims` visible here.
  trimmer.join();
  EXPECT_EQ(trims, 2) << "the calls made during the trim ran one more";
}

}  // namespace
}  // namespace quivet
