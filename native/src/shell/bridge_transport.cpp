#include "shell/bridge_transport.hpp"

#include <algorithm>
#include <cstring>
#include <malloc.h>
#include <unistd.h>

#include "quivet/json_writer.hpp"
#include "quivet/text.hpp"

namespace quivet {

std::optional<BridgeMessage> receive_call(const IncomingCall& call, std::string_view key) {
  if (call.source == CallSource::PostedEnvelope) {
    auto message = parse_bridge_message(call.text.value_or(""));
    if (!message || message->key != key) return std::nullopt;
    return std::move(message).value();
  }
  if (!call.id || call.key != key) return std::nullopt;
  const std::string owned_key(key);
  if (!call.text) {
    BridgeMessage message = bridge_message_from_parts(*call.id, owned_key, std::nullopt);
    if (call.unreadable) message.refusal = *call.unreadable;
    return message;
  }
  // With a text beside the JSON, each part's UTF-8 is checked on its own.
  if (call.argument) return bridge_message_with_text(*call.id, owned_key, *call.text, call.split, *call.argument);
  // A sealed file's text was checked as it was opened; the shared buffer's could not be.
  if (call.source == CallSource::SharedBuffer && !text::is_valid_utf8(*call.text)) {
    BridgeMessage refused;
    refused.id = *call.id;
    refused.key = owned_key;
    refused.refusal = "the text is not valid UTF-8";
    return refused;
  }
  return bridge_message_from_parts(*call.id, owned_key, *call.text);
}

namespace {

// Room for a text of `length` bytes and some more, so that a note growing as it is edited
// keeps its buffer.
size_t shared_buffer_size(size_t length) {
  constexpr size_t kStep = size_t(1) << 20;
  const size_t wanted = length + length / 8;
  return std::min(kLargestSealedText, (wanted / kStep + 1) * kStep);
}

bool is_utf8(std::string_view text) { return text::is_valid_utf8(text); }

}  // namespace

std::optional<std::string> BridgeTransport::copy_call(uint64_t number, size_t length) {
  keep_buffers();
  auto found = call_buffers_.find(number);
  if (found == call_buffers_.end() || length > found->second.size()) return std::nullopt;
  return std::string(found->second.data(), length);
}

void BridgeTransport::offer_call_buffer(size_t length) {
  if (!wire_.open()) return;
  keep_buffers();
  auto newest = call_buffers_.find(call_buffers_offered_);
  if (newest == call_buffers_.end() || newest->second.size() < length) {
    auto created = SharedBuffer::create(shared_buffer_size(length));
    if (!created) return;
    newest = call_buffers_.insert_or_assign(++call_buffers_offered_, std::move(*created)).first;
  }
  send_call_buffer(newest->second.fd());
}

// Once the extension has the calls' buffer offered last (or none), it writes in none offered
// before it: those go. One offered after it, meanwhile, stays.
void BridgeTransport::send_call_buffer(int fd) {
  const uint64_t offered = call_buffers_offered_;
  wire_.send_call_buffer(offered, fd, [this, offered](bool taken) {
    if (taken) std::erase_if(call_buffers_, [&](const auto& one) { return one.first < offered; });
  });
}

void BridgeTransport::answer(uint64_t id, bool ok, std::string json, std::string_view kind) {
  if (!is_utf8(json)) return wire_.evaluate(settle_script(id, ok, json, kind));
  if (json.size() > kLargeText) {
    crossing_();
    if (page_attached_ && to_extension(id, ok, kind, false, json)) return;
    if (ascii_json_is_smaller(json)) json = ascii_json(json);
  }
  wire_.call_settle(id, ok, std::move(json), kind);
}

void BridgeTransport::answer_text(uint64_t id, std::string text) {
  if (text.size() > kLargeText && page_attached_ && wire_.open() && is_utf8(text)) {
    crossing_();
    if (to_extension(id, true, {}, true, text)) return;
  }
  answer(id, true, json::compact_string(text));
}

void BridgeTransport::emit(const std::string& event, const std::string& payload) {
  if (!is_utf8(event) || !is_utf8(payload)) return wire_.evaluate(dispatch_script(event, payload));
  if (payload.size() > kLargeText) crossing_();
  wire_.call_dispatch(event, payload);
}

// The answer in the answers' shared buffer when it is free, else in a sealed file of its own;
// kept for the web view's channel should the extension not deliver it. False when nothing was
// sent (the answer is left as it was).
bool BridgeTransport::to_extension(uint64_t id, bool ok, std::string_view kind, bool is_text, std::string& answer) {
  if (!wire_.open()) return false;
  const PageWire::Answer header{id, ok, kind, is_text};
  auto handed = [this, id, ok, kind = std::string(kind), is_text](std::string answer, bool in_buffer) {
    return [this, id, ok, kind, is_text, answer = std::move(answer), in_buffer](bool delivered) mutable {
      on_handed(id, ok, std::move(kind), is_text, std::move(answer), in_buffer, delivered);
    };
  };
  if (!answer_buffer_busy_ && answer.size() <= kLargestSealedText) {
    keep_buffers();
    if (!answer_buffer_ || answer_buffer_->size() < answer.size()) {
      answer_buffer_.reset();
      if (auto created = SharedBuffer::create(shared_buffer_size(answer.size()))) answer_buffer_ = std::move(*created);
    }
    if (answer_buffer_) {
      std::memcpy(answer_buffer_->data(), answer.data(), answer.size());
      answer_buffer_busy_ = true;
      const size_t length = answer.size();
      wire_.send_answer(header, answer_buffer_->fd(), length, handed(std::move(answer), true));
      return true;
    }
  }
  auto sealed = seal_text(answer);
  if (!sealed) return false;
  wire_.send_answer(header, *sealed, std::nullopt, handed(std::move(answer), false));
  close(*sealed);
  return true;
}

void BridgeTransport::on_handed(uint64_t id, bool ok, std::string kind, bool is_text, std::string answer,
                                bool in_buffer, bool delivered) {
  if (in_buffer) answer_buffer_busy_ = false;
  if (delivered) return;
  // Not through the extension again: the web view's own channel.
  page_attached_ = false;
  if (is_text) answer_text(id, std::move(answer));
  else this->answer(id, ok, std::move(answer), kind);
}

void BridgeTransport::keep_buffers() { wire_.keep_buffers_a_while(); }

void BridgeTransport::let_go_of_buffers() {
  // One in use is looked at again later.
  if (answer_buffer_busy_) keep_buffers();
  else answer_buffer_.reset();
  if (!call_buffers_.empty() && wire_.open()) {
    ++call_buffers_offered_;
    send_call_buffer(-1);
  }
}

MemoryGiveBack::MemoryGiveBack(HeapGiveBack::Heap heap) : heap_(std::move(heap)) {
  thread_ = std::thread([this] { wait_for_quiet(); });
}

MemoryGiveBack::~MemoryGiveBack() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void MemoryGiveBack::large_text_crossing() {
  heap_.hold();
  std::unique_lock lock(mutex_);
  restart_wait(lock);
}

void MemoryGiveBack::after_burst(std::function<void()> then) {
  std::unique_lock lock(mutex_);
  then_ = std::move(then);
  restart_wait(lock);
}

void MemoryGiveBack::restart_wait(std::unique_lock<std::mutex>& lock) {
  due_ = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  lock.unlock();
  wake_.notify_one();
}

void MemoryGiveBack::wait_for_quiet() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (stopping_) return;
    if (!due_) {
      wake_.wait(lock);
      continue;
    }
    if (wake_.wait_until(lock, *due_) != std::cv_status::timeout || std::chrono::steady_clock::now() < *due_) continue;
    due_.reset();
    auto then = std::exchange(then_, nullptr);
    lock.unlock();
    if (then) then();
    // Lowers the thresholds a crossing raised, and trims on this thread.
    heap_.let_go();
    lock.lock();
  }
}

MemoryGiveBack& program_memory() {
  static auto* memory = new MemoryGiveBack({
      .trim = [] { malloc_trim(0); },
      // A note's text crossing the bridge passes through several buffers of its size (the file,
      // its JSON, the form the web view takes, its copies). Each freed buffer went straight back
      // to the system and the next came back as fresh pages, whose first touch costs more than
      // the copy into them (several times more on a virtual machine).
      .keep_freed =
          [](bool keep) {
            if (keep) {
              mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
              mallopt(M_TRIM_THRESHOLD, 512 * 1024 * 1024);
            } else {
              // What the heap may keep without a large text crossing: about what the allocator
              // settles on by itself once it has freed a buffer of a few megabytes.
              mallopt(M_TRIM_THRESHOLD, 8 * 1024 * 1024);
            }
          },
      // Called on the give-back's own thread already.
      .run_apart = [](std::function<void()> work) { work(); },
  });
  return *memory;
}

}  // namespace quivet
