#include "shell/heap_give_back.hpp"

namespace quivet {

void HeapGiveBack::hold() {
  std::lock_guard lock(mutex_);
  if (holding_) return;
  holding_ = true;
  // Already raised when a trim ran since the last hold without lowering them: not again.
  if (!settle_) heap_.keep_freed(true);
  settle_ = true;
}

void HeapGiveBack::let_go() {
  {
    std::lock_guard lock(mutex_);
    holding_ = false;
  }
  give_back();
}

void HeapGiveBack::give_back() {
  {
    std::lock_guard lock(mutex_);
    if (holding_) return;
    if (trimming_) {
      again_ = true;
      return;
    }
    trimming_ = true;
  }
  heap_.run_apart([this] { trim_until_done(); });
}

void HeapGiveBack::trim_until_done() {
  for (;;) {
    // Outside the lock: a hold or a give-back asked for meanwhile never waits for the trim.
    heap_.trim();
    std::lock_guard lock(mutex_);
    // Lowered after the trim, so that the trim gives back what the raised threshold kept; not
    // while a new large text is crossing.
    if (settle_ && !holding_) {
      heap_.keep_freed(false);
      settle_ = false;
    }
    if (!again_ || holding_) {
      again_ = false;
      trimming_ = false;
      return;
    }
    again_ = false;
  }
}

}  // namespace quivet
