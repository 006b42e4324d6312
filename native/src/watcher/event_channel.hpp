// An unbounded single-consumer channel between a folder watcher's event handler and
// its batching thread. Dropping the sending end closes it; the receiver still takes
// everything sent before the close.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace quivet::watcher {

// Both ends hold one shared, mutex-guarded core, which lives until the last of them is destroyed.
// Sending queues a value and wakes the consumer, which waits with a time limit for a value or the
// sender's close. Each end's destructor sets its own flag in the core, so either side learns that
// the other has gone.
template <class T>
class ChannelCore {
 public:
  // False when the receiver is gone: the value is dropped.
  bool push(T value) {
    {
      std::lock_guard lock(mutex_);
      if (receiver_gone_) return false;
      queue_.push_back(std::move(value));
    }
    ready_.notify_one();
    return true;
  }
  void close_sender() {
    {
      std::lock_guard lock(mutex_);
      // Set under the mutex: otherwise the receiver could test the flag, miss the notification and
      // sleep out its whole wait.
      sender_gone_ = true;
    }
    ready_.notify_one();
  }
  void close_receiver() {
    std::lock_guard lock(mutex_);
    receiver_gone_ = true;
    // Unread values are destroyed now, not when the sender finally lets go of the core.
    queue_.clear();
  }

  enum class Outcome { Value, Timeout, Closed };
  Outcome pop_for(std::chrono::steady_clock::duration wait, std::optional<T>& out) {
    std::unique_lock lock(mutex_);
    ready_.wait_for(lock, wait, [&] { return !queue_.empty() || sender_gone_; });
    // The queue is tested before the flag: with two values left at the close, two calls return
    // Value and the third Closed.
    if (!queue_.empty()) {
      out.emplace(std::move(queue_.front()));
      queue_.pop_front();
      return Outcome::Value;
    }
    return sender_gone_ ? Outcome::Closed : Outcome::Timeout;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<T> queue_;
  bool sender_gone_ = false;
  bool receiver_gone_ = false;
};

template <class T>
class Sender {
 public:
  explicit Sender(std::shared_ptr<ChannelCore<T>> core) : core_(std::move(core)) {}
  Sender(Sender&&) noexcept = default;
  // A defaulted move assignment would drop the old core without closing it.
  Sender& operator=(Sender&&) = delete;
  Sender(const Sender&) = delete;
  ~Sender() {
    // Null after a move, so the temporaries in make_channel close nothing.
    if (core_) core_->close_sender();
  }
  bool send(T value) const { return core_->push(std::move(value)); }

 private:
  std::shared_ptr<ChannelCore<T>> core_;
};

template <class T>
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<ChannelCore<T>> core) : core_(std::move(core)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&&) = delete;
  Receiver(const Receiver&) = delete;
  ~Receiver() {
    if (core_) core_->close_receiver();
  }
  using Outcome = typename ChannelCore<T>::Outcome;
  Outcome receive_for(std::chrono::steady_clock::duration wait, std::optional<T>& out) {
    return core_->pop_for(wait, out);
  }

 private:
  std::shared_ptr<ChannelCore<T>> core_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
  auto core = std::make_shared<ChannelCore<T>>();
  return {Sender<T>(core), Receiver<T>(core)};
}

}  // namespace quivet::watcher
