// What the GTK backend's files share: one window with its web view, the shell as the
// window commands see it, and the hop to the event-loop thread. GTK and WebKit types
// appear here, so only the backend includes it.
#pragma once

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <gio/gunixfdlist.h>
#include <gtk/gtk.h>
#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

#include "quivet/json_writer.hpp"
#include "quivet/text.hpp"
#include "runtime/app.hpp"
#include "shell/app_context.hpp"
#include "shell/bridge_protocol.hpp"
#include "shell/page_bridge.hpp"
#include "shell/sealed_text.hpp"
#include "shell/shell.hpp"

namespace quivet {

// Runs `work` on the event-loop thread (at once when already on it).
void on_main_thread(std::function<void()> work);

// Called on the event-loop thread whenever a large text (a note's) crosses the bridge: keeps the
// memory its buffers free for the next ones until the crossings are over (gtk_shell.cpp).
void hold_large_buffers();

// One window with its single web view. Shared with reply channels, which may outlive
// the window: `alive` (touched on the main thread only) tells them it is gone.
struct WindowRecord : std::enable_shared_from_this<WindowRecord> {
  Shell::Impl* shell = nullptr;
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  GtkCssProvider* background = nullptr;
  std::map<std::string, int> listeners;
  int width = 0;
  int height = 0;
  bool alive = true;
  // Key presses the view has taken for the page since its document started (a close waits for
  // the page to have seen them all).
  uint64_t keys_taken = 0;
  // The page's injected script reached the program's extension of the web process
  // (page_bridge.hpp): large answers go to it.
  bool page_attached = false;
  // The shared buffers large texts cross in (page_bridge.hpp). The answers' one is in use from
  // an answer written in it until that answer's reply. The calls' ones by the number they were
  // offered with: the newest, and the one before it until the extension has taken the newest.
  std::optional<SharedBuffer> answer_buffer;
  bool answer_buffer_busy = false;
  std::map<uint64_t, SharedBuffer> call_buffers;
  uint64_t call_buffers_offered = 0;
  guint let_go_of_buffers = 0;

  ~WindowRecord() {
    if (let_go_of_buffers != 0) g_source_remove(let_go_of_buffers);
  }

  // The last primary press on the page, for the window moves the page asks for.
  struct Press {
    GdkDevice* device = nullptr;
    guint32 time = 0;
    int x_root = 0;
    int y_root = 0;
    bool held = false;
    bool double_press = false;
    bool moved = false;
  } press;

  void evaluate(const std::string& script) {
    if (!alive || !view) return;
    webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }
  // Answers and events travel as arguments of one unchanging function body rather than inside
  // a script of their own: the script engine keeps each distinct script it has run, with its
  // text and its string constants, in its code cache, so a vault's scan handed over as script
  // text would stay in the web process long after the page has read it (a note's text as a
  // string literal in a script of its own was slower to hand over too, and each one stayed).
  static constexpr size_t kLargeAnswer = 64 * 1024;
  void settle(uint64_t id, bool ok, std::string json, std::string_view kind = {}) {
    if (!g_utf8_validate(json.data(), static_cast<gssize>(json.size()), nullptr)) {
      evaluate(settle_script(id, ok, json, kind));
      return;
    }
    if (json.size() > kLargeAnswer) {
      hold_large_buffers();
      if (page_attached && answer_through_extension(id, ok, json, kind)) return;
      // A large answer (a note's text) mostly in Latin letters goes as ASCII: the web view then
      // holds and copies its strings at one byte a character instead of two, on every hop.
      if (ascii_json_is_smaller(json)) json = ascii_json(json);
    }
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&args, "{sv}", "id", g_variant_new_double(static_cast<double>(id)));
    g_variant_builder_add(&args, "{sv}", "ok", g_variant_new_double(ok ? 1 : 0));
    g_variant_builder_add(&args, "{sv}", "text", string_variant(std::move(json)));
    g_variant_builder_add(&args, "{sv}", "kind", g_variant_new_string(std::string(kind).c_str()));
    call("window.__QUIVET__&&window.__QUIVET__.__settle(id,ok===1,text,kind||undefined);",
         g_variant_builder_end(&args));
  }
  // A call answered with a text (a note's): a large one goes to the extension as it is, with
  // no JSON written here for the page to read back; any other as its JSON.
  void settle_text(uint64_t id, std::string text) {
    if (text.size() > kLargeAnswer && page_attached && alive && view && text::is_valid_utf8(text)) {
      hold_large_buffers();
      if (hand_to_extension(id, true, {}, true, text)) return;
    }
    settle(id, true, json::compact_string(text));
  }

  // The calls' shared buffer for a call of `length` bytes that came in a memory file of its own:
  // the one the extension has, when it is large enough (it may have lost it with its page), else
  // a new one.
  void offer_call_buffer(size_t length) {
    if (!alive || !view) return;
    keep_shared_buffers();
    auto newest = call_buffers.find(call_buffers_offered);
    if (newest == call_buffers.end() || newest->second.size() < length) {
      auto created = SharedBuffer::create(shared_buffer_size(length));
      if (!created) return;
      newest = call_buffers.insert_or_assign(++call_buffers_offered, std::move(*created)).first;
    }
    GUnixFDList* files = g_unix_fd_list_new();
    if (g_unix_fd_list_append(files, newest->second.fd(), nullptr) < 0) {
      g_object_unref(files);
      return;
    }
    send_call_buffer(webkit_user_message_new_with_fd_list(
        page_bridge::kCallBuffer, g_variant_new("(t)", static_cast<guint64>(call_buffers_offered)), files));
  }
  // The call of `length` bytes written in the calls' shared buffer `number`, copied out: the
  // web process may write the buffer while it is read.
  std::optional<std::string> copy_call(uint64_t number, size_t length) {
    keep_shared_buffers();
    auto found = call_buffers.find(number);
    if (found == call_buffers.end() || length > found->second.size()) return std::nullopt;
    return std::string(found->second.data(), length);
  }
  void emit(const std::string& event, const std::string& payload) {
    if (!g_utf8_validate(event.data(), static_cast<gssize>(event.size()), nullptr) ||
        !g_utf8_validate(payload.data(), static_cast<gssize>(payload.size()), nullptr)) {
      evaluate(dispatch_script(event, payload));
      return;
    }
    if (payload.size() > kLargeAnswer) hold_large_buffers();
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&args, "{sv}", "event", g_variant_new_string(event.c_str()));
    g_variant_builder_add(&args, "{sv}", "text", g_variant_new_string(payload.c_str()));
    call("window.__QUIVET__&&window.__QUIVET__.__dispatch(event,text);", g_variant_builder_end(&args));
  }

 private:
  // What an answer handed to the extension needs should it not arrive that way: its JSON, or
  // the text it is.
  struct HandedAnswer {
    std::weak_ptr<WindowRecord> window;
    uint64_t id;
    bool ok;
    std::string kind;
    bool is_text;
    std::string answer;
    bool in_buffer;
  };

  // Hands a large answer's JSON to the extension. False when nothing was sent; should the
  // extension not deliver it, it goes the web view's way.
  bool answer_through_extension(uint64_t id, bool ok, std::string& json, std::string_view kind) {
    return hand_to_extension(id, ok, kind, false, json);
  }
  // Sends `answer` (the text itself when `is_text`, else the answer's JSON) in the answers'
  // shared buffer when it is free, else in a sealed file of its own; the answer is kept for the
  // fallback. False when nothing was sent (the answer is left as it was).
  bool hand_to_extension(uint64_t id, bool ok, std::string_view kind, bool is_text, std::string& answer) {
    if (!alive || !view) return false;
    GVariant* parameters = nullptr;
    GUnixFDList* files = nullptr;
    bool in_buffer = false;
    if (!answer_buffer_busy && answer.size() <= kLargestSealedText) {
      keep_shared_buffers();
      if (!answer_buffer || answer_buffer->size() < answer.size()) {
        answer_buffer.reset();
        if (auto created = SharedBuffer::create(shared_buffer_size(answer.size()))) answer_buffer = std::move(*created);
      }
      files = g_unix_fd_list_new();
      if (answer_buffer && g_unix_fd_list_append(files, answer_buffer->fd(), nullptr) >= 0) {
        std::memcpy(answer_buffer->data(), answer.data(), answer.size());
        parameters = g_variant_new("(dbsbt)", static_cast<double>(id), ok, std::string(kind).c_str(), is_text,
                                   static_cast<guint64>(answer.size()));
        in_buffer = true;
      } else {
        g_clear_object(&files);
      }
    }
    if (!in_buffer) {
      auto sealed = seal_text(answer);
      if (!sealed) return false;
      int fd = *sealed;
      files = g_unix_fd_list_new_from_array(&fd, 1);
      parameters = g_variant_new("(dbsb)", static_cast<double>(id), ok, std::string(kind).c_str(), is_text);
    }
    WebKitUserMessage* message = webkit_user_message_new_with_fd_list(page_bridge::kAnswer, parameters, files);
    g_object_unref(files);
    answer_buffer_busy = answer_buffer_busy || in_buffer;
    auto* handed =
        new HandedAnswer{weak_from_this(), id, ok, std::string(kind), is_text, std::move(answer), in_buffer};
    webkit_web_view_send_message_to_page(view, message, nullptr, on_answer_handed, handed);
    return true;
  }
  // Room for a text of `length` bytes and some more, so that a note growing as it is edited
  // keeps its buffer.
  static size_t shared_buffer_size(size_t length) {
    constexpr size_t kStep = size_t(1) << 20;
    const size_t wanted = length + length / 8;
    return std::min(kLargestSealedText, (wanted / kStep + 1) * kStep);
  }
  // The shared buffers hold a note's size in each direction: some seconds after the last large
  // text they are let go, and the next one starts again with a file of its own.
  static constexpr guint kKeepSharedBuffersSeconds = 30;
  void keep_shared_buffers() {
    if (let_go_of_buffers != 0) g_source_remove(let_go_of_buffers);
    auto* self = new std::weak_ptr<WindowRecord>(weak_from_this());
    let_go_of_buffers = g_timeout_add_seconds_full(
        G_PRIORITY_DEFAULT_IDLE, kKeepSharedBuffersSeconds,
        [](gpointer data) -> gboolean {
          auto window = static_cast<std::weak_ptr<WindowRecord>*>(data)->lock();
          if (!window) return G_SOURCE_REMOVE;
          window->let_go_of_buffers = 0;
          window->drop_shared_buffers();
          return G_SOURCE_REMOVE;
        },
        self, [](gpointer data) { delete static_cast<std::weak_ptr<WindowRecord>*>(data); });
  }
  void drop_shared_buffers() {
    // One in use is looked at again later.
    if (answer_buffer_busy) keep_shared_buffers();
    else answer_buffer.reset();
    if (!call_buffers.empty() && alive && view) {
      ++call_buffers_offered;
      send_call_buffer(webkit_user_message_new(page_bridge::kCallBuffer, nullptr));
    }
  }
  // Once the extension has the calls' buffer `call_buffers_offered` (or none), it writes in
  // none offered before it: those go. One offered after it, meanwhile, stays.
  void send_call_buffer(WebKitUserMessage* message) {
    auto* self = new std::pair<std::weak_ptr<WindowRecord>, uint64_t>(weak_from_this(), call_buffers_offered);
    webkit_web_view_send_message_to_page(
        view, message, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::pair<std::weak_ptr<WindowRecord>, uint64_t>> offered(
              static_cast<std::pair<std::weak_ptr<WindowRecord>, uint64_t>*>(data));
          WebKitUserMessage* reply = webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
          const bool taken = reply && g_strcmp0(webkit_user_message_get_name(reply), page_bridge::kCallBuffer) == 0;
          if (reply) g_object_unref(reply);
          auto window = offered->first.lock();
          if (!window || !taken) return;
          std::erase_if(window->call_buffers, [&](const auto& one) { return one.first < offered->second; });
        },
        self);
  }
  static void on_answer_handed(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<HandedAnswer> handed(static_cast<HandedAnswer*>(data));
    if (handed->in_buffer) {
      if (auto window = handed->window.lock()) window->answer_buffer_busy = false;
    }
    GError* error = nullptr;
    WebKitUserMessage* reply = webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(source), result, &error);
    const bool delivered = reply && g_strcmp0(webkit_user_message_get_name(reply), page_bridge::kDelivered) == 0;
    g_clear_error(&error);
    if (reply) g_object_unref(reply);
    if (delivered) return;
    auto window = handed->window.lock();
    if (!window) return;
    // Not through the extension again: the web view's own channel.
    window->page_attached = false;
    if (handed->is_text) window->settle_text(handed->id, std::move(handed->answer));
    else window->settle(handed->id, handed->ok, std::move(handed->answer), handed->kind);
  }
  // The text as a string value that owns it: a note's text is not copied once more. `text`
  // is valid UTF-8 without a NUL, as a string value's must be.
  static GVariant* string_variant(std::string text) {
    auto* owned = new std::string(std::move(text));
    GBytes* bytes = g_bytes_new_with_free_func(owned->c_str(), owned->size() + 1,
                                               [](gpointer data) { delete static_cast<std::string*>(data); }, owned);
    GVariant* value = g_variant_new_from_bytes(G_VARIANT_TYPE_STRING, bytes, TRUE);
    g_bytes_unref(bytes);
    return value;
  }
  // Takes the floating `args`. The page cannot answer a call that fails here; say so.
  void call(const char* body, GVariant* args) {
    g_variant_ref_sink(args);
    if (alive && view)
      webkit_web_view_call_async_javascript_function(view, body, -1, args, nullptr, nullptr, nullptr, on_called,
                                                     nullptr);
    g_variant_unref(args);
  }
  static void on_called(GObject* source, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (error) {
      g_warning("answer to the page not delivered: %s", error->message);
      g_error_free(error);
    }
    if (value) g_object_unref(value);
  }
};

// The shell as the window commands use it.
class WindowHost {
 public:
  virtual ~WindowHost() = default;
  virtual App& application() = 0;
  virtual const AppContext& application_context() const = 0;
  // A close request: the page decides while it listens, otherwise the window goes.
  virtual void close_request(const std::shared_ptr<WindowRecord>& window) = 0;
  // Ends the event loop; the program then starts again with the same arguments.
  virtual void restart() = 0;
};

}  // namespace quivet
