// One call of a named command as the window shell delivers it, and its one-shot reply.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "quivet/result.hpp"
#include "quivet/strict_json.hpp"

namespace quivet {

class App;

// Settles the page's pending call exactly once. Implementations marshal the reply to
// the thread that owns the web view; send may be called from any thread.
class ReplyChannel {
 public:
  virtual ~ReplyChannel() = default;
  // `json` is compact JSON text: the result, or a JSON string holding the error text.
  void resolve(std::string json) { settle(true, std::move(json)); }
  // A result that is a text (a note's, valid UTF-8 or not): a channel that can hand a text
  // over as it is does so; the others send its JSON, as resolve would.
  void resolve_text(std::string text) {
    if (used_.exchange(true)) return;
    send_text(std::move(text));
  }
  void reject(const std::string& message);
  // The failure's text as above, with its kind for channels that can carry it.
  void reject(const Error& error);
  bool used() const { return used_.load(); }

 protected:
  virtual void send(bool ok, std::string json) = 0;
  // A failure with its kind; a channel that cannot carry the kind sends the text alone.
  virtual void send_failure(std::string json, ErrorKind kind) {
    (void)kind;
    send(false, std::move(json));
  }
  virtual void send_text(std::string text);

 private:
  void settle(bool ok, std::string json) {
    if (used_.exchange(true)) return;
    send(ok, std::move(json));
  }
  std::atomic<bool> used_{false};
};

// The window and web view a call came from, as far as commands need them.
class CallingView {
 public:
  virtual ~CallingView() = default;
  // False when the web view is not its window's single web view.
  virtual bool is_window_view() const = 0;
  // Both return the shell's error text on failure.
  virtual Status set_window_background(uint8_t r, uint8_t g, uint8_t b, uint8_t a) = 0;
  virtual Status set_view_background(uint8_t r, uint8_t g, uint8_t b, uint8_t a) = 0;
};

struct CommandCall {
  std::string name;
  // A JSON value (in practice an object of camelCase arguments) or a raw byte body.
  std::variant<json::Value, std::vector<uint8_t>> payload;
  std::shared_ptr<CallingView> view;  // null when no window made the call
  std::shared_ptr<ReplyChannel> reply;
  App* app = nullptr;
};

}  // namespace quivet
