// The bridge's ways in and out: how a call from the page becomes one message whichever way it
// came, and which way an answer or an event goes back. The window's wire (gtk_window.hpp) does
// the sending through WebKit; this module decides, so it runs without a display.
//
// Size rule: a text over kLargeText (64 KiB; a note's) is large, and leaves the web view's own
// channels. Measured with 4 MB notes (bench/bridge/README.md): carried as a script value, a text
// took 350-660 ms between the processes (converted and copied on each side); as a sealed memory
// file through the program's extension of the web process 30-45 ms; written again in a shared
// buffer kept for kKeepSharedBuffersSeconds, 13-27 ms (no fresh pages under each text, which
// here cost more than the copy). Without the extension a large call is a request body (330 ms
// against 550 posted) and a large answer in mostly Latin letters goes as ASCII JSON (one byte a
// character in the web view). While large texts cross, freed memory stays in the heap (a note's
// JSON written in 6-16 ms instead of 165-245); a second after the last one it is given back.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "shell/bridge_protocol.hpp"
#include "shell/heap_give_back.hpp"
#include "shell/sealed_text.hpp"

namespace quivet {

inline constexpr size_t kLargeText = kLargeBridgeCall;
inline constexpr unsigned kKeepSharedBuffersSeconds = 30;

// ---- ways in

enum class CallSource {
  PostedEnvelope,  // a posted message, the envelope {id, key, call} as JSON text
  PostedObject,    // a posted message, the envelope as an object read member by member
  SchemeRequest,   // the body of a POST to kBridgeCallPath
  SealedFile,      // from the extension, in a sealed memory file of its own
  SharedBuffer,    // from the extension, copied out of the calls' shared buffer
};

struct IncomingCall {
  CallSource source = CallSource::PostedObject;
  // As the page sent them (PostedEnvelope: read from `text`).
  std::optional<uint64_t> id{};
  std::string_view key{};
  // The call's JSON, followed by the text of `argument` when one came beside it (the JSON is then
  // `split` bytes). None when the page sent none or it could not be had: `unreadable` says why.
  std::optional<std::string_view> text{};
  std::optional<std::string> unreadable{};
  std::optional<std::string_view> argument{};
  size_t split = 0;
};

// The message a call comes to, refused (`refusal` set, which is its answer) when it cannot be
// read; nothing when no one is to be answered: no id the page counts, or not this launch's `key`.
std::optional<BridgeMessage> receive_call(const IncomingCall& call, std::string_view key);

// ---- ways out

// What the transport needs of a window's web view. Nothing is sent once `open` is false.
class PageWire {
 public:
  virtual ~PageWire() = default;
  virtual bool open() const = 0;
  // Calls the page's __QUIVET__.__settle(id, ok, text, kind) with `text` (UTF-8) as an argument.
  virtual void call_settle(uint64_t id, bool ok, std::string text, std::string_view kind) = 0;
  // Calls __QUIVET__.__dispatch(event, text).
  virtual void call_dispatch(const std::string& event, const std::string& text) = 0;
  // Runs a script of its own: for text that is not UTF-8, which no string value can carry.
  virtual void evaluate(const std::string& script) = 0;
  // Sends the extension an answer in memory file `fd` (the descriptor stays the caller's): the
  // answers' shared buffer, the answer its first `length` bytes, when `length` is set. `done`
  // hears whether the page was settled, unless the window is gone by then.
  struct Answer {
    uint64_t id;
    bool ok;
    std::string_view kind;
    bool is_text;  // the text the answer is, rather than its JSON
  };
  virtual void send_answer(const Answer& answer, int fd, std::optional<size_t> length,
                           std::function<void(bool delivered)> done) = 0;
  // Sends the extension the calls' shared buffer `number` in `fd`, or with fd < 0 tells it to let
  // go of its buffer; `done` hears whether it did.
  virtual void send_call_buffer(uint64_t number, int fd, std::function<void(bool taken)> done) = 0;
  // (Re)starts the wait after which BridgeTransport::let_go_of_buffers is called.
  virtual void keep_buffers_a_while() = 0;
};

// One window's ways out, and the shared buffers both ways. On the event-loop thread only.
class BridgeTransport {
 public:
  // `crossing` is called whenever a large text crosses, either way.
  BridgeTransport(PageWire& wire, std::function<void()> crossing) : wire_(wire), crossing_(std::move(crossing)) {}
  BridgeTransport(const BridgeTransport&) = delete;
  BridgeTransport& operator=(const BridgeTransport&) = delete;

  // The page's script reached the extension: large answers go to it from now on.
  void attach_page() { page_attached_ = true; }
  bool page_attached() const { return page_attached_; }

  // A large call is arriving.
  void large_call() { crossing_(); }
  // The call of `length` bytes in the calls' shared buffer `number`, copied out before anything
  // reads it (the web process may write the buffer meanwhile). None without such a buffer.
  std::optional<std::string> copy_call(uint64_t number, size_t length);
  // A call of `length` bytes came in a memory file of its own: the extension gets a calls' buffer
  // that holds it (the one it has, when large enough), for the next ones.
  void offer_call_buffer(size_t length);

  // Settles call `id` with the JSON `json`; `kind` names a failure's kind.
  void answer(uint64_t id, bool ok, std::string json, std::string_view kind = {});
  // Settles call `id` with the text `text` (a note's): a large one goes to the extension as it is.
  void answer_text(uint64_t id, std::string text);
  void emit(const std::string& event, const std::string& payload);

  // The shared buffers' time is up: the answers' one goes unless in use, and the extension is
  // told to let go of the calls' one.
  void let_go_of_buffers();

 private:
  bool to_extension(uint64_t id, bool ok, std::string_view kind, bool is_text, std::string& answer);
  void on_handed(uint64_t id, bool ok, std::string kind, bool is_text, std::string answer, bool in_buffer,
                 bool delivered);
  void send_call_buffer(int fd);
  void keep_buffers();

  PageWire& wire_;
  std::function<void()> crossing_;
  bool page_attached_ = false;
  // The answers' buffer is in use from an answer written in it until that answer's reply. The
  // calls' ones by the number they were offered with: the newest, and the one before it until the
  // extension has taken the newest.
  std::optional<SharedBuffer> answer_buffer_;
  bool answer_buffer_busy_ = false;
  std::map<uint64_t, SharedBuffer> call_buffers_;
  uint64_t call_buffers_offered_ = 0;
};

// The program's one give-back of freed memory, on a thread of its own: the main loop draws the
// page's frames and does not wait for a trim (3-15 ms). Two kinds of work free a lot at once: a
// large text crossing the bridge (its buffers are best kept in the heap while more cross) and a
// burst of interface files served. A second after the last of either, the heap is trimmed.
class MemoryGiveBack {
 public:
  explicit MemoryGiveBack(HeapGiveBack::Heap heap);
  ~MemoryGiveBack();

  // A large text is crossing: freed memory stays in the heap until a second after the last one.
  void large_text_crossing();
  // Work freed memory (a burst of files served): `then` runs, and the heap is trimmed, a second
  // after the last call of either kind.
  void after_burst(std::function<void()> then);

 private:
  void wait_for_quiet();
  void restart_wait(std::unique_lock<std::mutex>& lock);

  HeapGiveBack heap_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::optional<std::chrono::steady_clock::time_point> due_;
  std::function<void()> then_;
  bool stopping_ = false;
  std::thread thread_;
};

// The program's one, for the life of the process: a trim it has started may still run while the
// program ends.
MemoryGiveBack& program_memory();

}  // namespace quivet
