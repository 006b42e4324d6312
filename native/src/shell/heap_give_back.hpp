// How the program hands the memory it has freed back to the system. Two kinds of work free a lot
// at once: a burst of interface files served (and, at start, the vault's scan and its reply), and
// a large text (a note's) crossing the bridge, whose buffers are best kept in the heap while more
// of them cross. One give-back serves both: trims run on a thread of their own, one at a time,
// and none runs while a large text is crossing.
#pragma once

#include <functional>
#include <mutex>

namespace quivet {

class HeapGiveBack {
 public:
  struct Heap {
    // Hands the heap's free memory back to the system (malloc_trim); takes milliseconds.
    std::function<void()> trim;
    // true: freed buffers stay in the heap for the next ones; false: the usual thresholds again.
    std::function<void(bool keep)> keep_freed;
    // Runs `work` on another thread, never on the caller's.
    std::function<void(std::function<void()> work)> run_apart;
  };

  explicit HeapGiveBack(Heap heap) : heap_(std::move(heap)) {}
  HeapGiveBack(const HeapGiveBack&) = delete;
  HeapGiveBack& operator=(const HeapGiveBack&) = delete;

  // A large text is about to cross: what its buffers free stays in the heap until `let_go`.
  void hold();
  // The large texts have crossed: the heap goes back to its usual thresholds and is trimmed.
  void let_go();
  // Trims the heap apart from the caller, unless a large text is crossing (its `let_go` trims).
  // A call while a trim runs makes that trim run once more rather than start a second one.
  void give_back();

 private:
  void trim_until_done();

  Heap heap_;
  std::mutex mutex_;
  bool holding_ = false;
  bool settle_ = false;  // the thresholds were raised and are to be lowered after the next trim
  bool trimming_ = false;
  bool again_ = false;
};

}  // namespace quivet
