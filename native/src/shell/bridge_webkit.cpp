// The bridge transport's WebKit side: the ways in read a call's parts out of WebKit's values
// (a posted message, a scheme request, a message from the program's extension of the web process)
// for receive_call, and the window's wire sends what BridgeTransport chose. On the event-loop
// thread, except the reply channels' send, which hands over to it.
#include <charconv>
#include <memory>
#include <unistd.h>

#include "shell/gtk_window.hpp"

namespace quivet {

namespace {

class BridgeReply : public ReplyChannel {
 public:
  BridgeReply(std::shared_ptr<WindowRecord> window, uint64_t id) : window_(std::move(window)), id_(id) {}

 protected:
  void send(bool ok, std::string json) override {
    on_main_thread([window = window_, id = id_, ok, json = std::move(json)]() mutable {
      window->transport.answer(id, ok, std::move(json));
    });
  }
  void send_failure(std::string json, ErrorKind kind) override {
    on_main_thread([window = window_, id = id_, json = std::move(json), kind = std::string(error_kind_name(kind))]() mutable {
      window->transport.answer(id, false, std::move(json), kind);
    });
  }
  void send_text(std::string text) override {
    on_main_thread([window = window_, id = id_, text = std::move(text)]() mutable {
      window->transport.answer_text(id, std::move(text));
    });
  }

 private:
  std::shared_ptr<WindowRecord> window_;
  uint64_t id_;
};

bool on_app_origin(WebKitWebView* view) { return view && page_bridge::on_origin(kAppOrigin, webkit_web_view_get_uri(view)); }

// A message the transport made: refused at once, else run by the shell.
void take(const std::shared_ptr<WindowRecord>& window, std::optional<BridgeMessage> message) {
  if (!message) return;
  if (message->refusal) return BridgeReply(window, message->id).reject(*message->refusal);
  window->host->run_call(window, std::move(*message));
}

using Text = std::unique_ptr<char, decltype(&g_free)>;

// ---- posted messages: the envelope as an object {id, key, call}, or as JSON text
void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto window = static_cast<std::weak_ptr<WindowRecord>*>(data)->lock();
  // The bridge answers the application's own pages only.
  if (!window || !window->alive || !on_app_origin(window->view)) return;
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  const std::string& key = window->host->bridge_key();
  if (jsc_value_is_string(value)) {
    Text text(jsc_value_to_string(value), g_free);
    return take(window, receive_call({.source = CallSource::PostedEnvelope, .text = std::string_view(text.get())}, key));
  }
  if (!jsc_value_is_object(value) || jsc_value_is_array(value)) return;
  auto property = [value](const char* name) {
    return std::unique_ptr<JSCValue, decltype(&g_object_unref)>(jsc_value_object_get_property(value, name), g_object_unref);
  };
  auto id = property("id");
  auto sent_key = property("key");
  if (!sent_key || !jsc_value_is_string(sent_key.get())) return;
  Text key_text(jsc_value_to_string(sent_key.get()), g_free);
  auto call = property("call");
  Text call_text(call && jsc_value_is_string(call.get()) ? jsc_value_to_string(call.get()) : nullptr, g_free);
  IncomingCall incoming{
      .source = CallSource::PostedObject,
      .id = call_id_from_number(id && jsc_value_is_number(id.get()) ? jsc_value_to_double(id.get()) : -1),
      .key = key_text ? key_text.get() : "",
  };
  if (call_text) incoming.text = call_text.get();
  take(window, receive_call(incoming, key));
}

// ---- from the program's extension of the web process (page_bridge.hpp): the page attached, or a
// large call in a memory file of its own or in the calls' shared buffer
gboolean on_page_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
  auto window = static_cast<std::weak_ptr<WindowRecord>*>(data)->lock();
  if (!window || !window->alive || !on_app_origin(window->view)) return FALSE;
  const char* name = webkit_user_message_get_name(message);
  GVariant* parameters = webkit_user_message_get_parameters(message);
  const std::string& key = window->host->bridge_key();
  if (g_strcmp0(name, page_bridge::kReady) == 0) {
    if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE_STRING) ||
        key != g_variant_get_string(parameters, nullptr))
      return FALSE;
    window->transport.attach_page();
    return TRUE;
  }
  if (g_strcmp0(name, page_bridge::kCall) != 0 || !parameters) return FALSE;
  // The call's JSON alone, or followed by the text of one argument (its name, the JSON's
  // length), in a memory file of its own or in the calls' shared buffer (its number, the length).
  const bool beside = g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sdst)")) ||
                      g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sdsttt)"));
  const bool shared = g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sdtt)")) ||
                      g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sdsttt)"));
  if (!beside && !shared && !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sd)"))) return FALSE;
  const char* sent_key = nullptr;
  double number = -1;
  const char* argument = nullptr;
  guint64 split = 0, buffer = 0, length = 0;
  if (beside && shared) g_variant_get(parameters, "(&sd&sttt)", &sent_key, &number, &argument, &split, &buffer, &length);
  else if (beside) g_variant_get(parameters, "(&sd&st)", &sent_key, &number, &argument, &split);
  else if (shared) g_variant_get(parameters, "(&sdtt)", &sent_key, &number, &buffer, &length);
  else g_variant_get(parameters, "(&sd)", &sent_key, &number);
  IncomingCall incoming{.source = shared ? CallSource::SharedBuffer : CallSource::SealedFile,
                        .id = call_id_from_number(number),
                        .key = sent_key ? sent_key : ""};
  if (beside) {
    incoming.argument = argument;
    incoming.split = split;
  }
  if (!incoming.id || incoming.key != key) return FALSE;
  // From here on the call is taken and gets exactly one answer.
  window->transport.large_call();
  std::optional<std::string> copied;
  std::optional<SealedText> sealed;
  if (shared) {
    copied = window->transport.copy_call(buffer, length);
    if (copied) incoming.text = *copied;
    else incoming.unreadable = "the call is not in the shared buffer";
  } else {
    GUnixFDList* files = webkit_user_message_get_fd_list(message);
    const int fd = files && g_unix_fd_list_get_length(files) == 1 ? g_unix_fd_list_get(files, 0, nullptr) : -1;
    // Read in place, and unmapped once its parts are out; a text beside the JSON has each
    // part's UTF-8 checked on its own.
    auto opened = fd >= 0 ? SealedText::open(fd, kLargestSealedText, beside ? Utf8Check::Skipped : Utf8Check::Required)
                          : Result<SealedText>(make_error("the call came without its text"));
    if (fd >= 0) close(fd);
    if (opened) {
      sealed = std::move(opened).value();
      incoming.text = sealed->text();
    } else {
      incoming.unreadable = opened.error();
    }
  }
  auto call = receive_call(incoming, key);
  const size_t in_own_file = sealed ? sealed->text().size() : 0;
  sealed.reset();
  copied.reset();
  webkit_user_message_send_reply(message, webkit_user_message_new(page_bridge::kTaken, nullptr));
  // The next call of this size goes in a shared buffer; made once this one is on its way.
  if (in_own_file > 0) {
    auto* offer = new std::pair<std::weak_ptr<WindowRecord>, size_t>(window, in_own_file);
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        [](gpointer data) -> gboolean {
          auto* offer = static_cast<std::pair<std::weak_ptr<WindowRecord>, size_t>*>(data);
          if (auto window = offer->first.lock()) window->transport.offer_call_buffer(offer->second);
          return G_SOURCE_REMOVE;
        },
        offer, [](gpointer data) { delete static_cast<std::pair<std::weak_ptr<WindowRecord>, size_t>*>(data); });
  }
  take(window, std::move(call));
  return TRUE;
}

// ---- large calls over the scheme (bridge_protocol.hpp)
// An empty answer: the status alone says whether the call was taken.
void finish_request(WebKitURISchemeRequest* request, int status) {
  GInputStream* stream = g_memory_input_stream_new();
  WebKitURISchemeResponse* reply = webkit_uri_scheme_response_new(stream, 0);
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(reply, static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(reply, "text/plain");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(reply, headers);
  webkit_uri_scheme_request_finish_with_response(request, reply);
  g_object_unref(reply);
}

std::optional<std::string> read_body(WebKitURISchemeRequest* request, SoupMessageHeaders* headers) {
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  if (!stream) return std::nullopt;
  constexpr gsize kChunk = 256 * 1024;
  std::string body;
  // Room for the whole body (and the last read's end) at once when its length is known: a
  // note's text is megabytes, and a growing buffer would copy it again and again.
  const goffset length = headers ? soup_message_headers_get_content_length(headers) : 0;
  if (length > 0 && length < (goffset(1) << 32)) body.reserve(static_cast<size_t>(length) + kChunk);
  for (;;) {
    const size_t had = body.size();
    body.resize(had + kChunk);
    gssize got = g_input_stream_read(stream, body.data() + had, kChunk, nullptr, nullptr);
    body.resize(had + (got > 0 ? static_cast<size_t>(got) : 0));
    if (got <= 0) {
      g_object_unref(stream);
      if (got < 0) return std::nullopt;
      return body;
    }
  }
}

// The call's id in decimal digits, as the page counts it.
std::optional<uint64_t> call_id(const char* text) {
  if (!text) return std::nullopt;
  const std::string_view digits(text);
  uint64_t id = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || id > kLargestCallId)
    return std::nullopt;
  return id;
}

}  // namespace

std::shared_ptr<ReplyChannel> bridge_reply(std::shared_ptr<WindowRecord> window, uint64_t id) {
  return std::make_shared<BridgeReply>(std::move(window), id);
}

void connect_bridge(const std::shared_ptr<WindowRecord>& window, WebKitUserContentManager* content) {
  auto forget = [](gpointer data, GClosure*) { delete static_cast<std::weak_ptr<WindowRecord>*>(data); };
  webkit_user_content_manager_register_script_message_handler(content, "quivet");
  g_signal_connect_data(content, "script-message-received::quivet", G_CALLBACK(on_script_message),
                        new std::weak_ptr<WindowRecord>(window), forget, GConnectFlags(0));
  g_signal_connect_data(window->view, "user-message-received", G_CALLBACK(on_page_message),
                        new std::weak_ptr<WindowRecord>(window), forget, GConnectFlags(0));
}

void answer_bridge_request(WebKitURISchemeRequest* request, BridgeRequest bridge,
                           const std::shared_ptr<WindowRecord>& window) {
  // As on the script-message path: the application's own page only, carrying this launch's key,
  // which only the injected script knows.
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* key = headers ? soup_message_headers_get_one(headers, "X-Quivet-Key") : nullptr;
  if (!window || !window->alive || !on_app_origin(window->view) || !key || window->host->bridge_key() != key)
    return finish_request(request, 403);
  if (bridge != BridgeRequest::Call) return finish_request(request, 404);
  std::optional<uint64_t> id = call_id(soup_message_headers_get_one(headers, "X-Quivet-Call"));
  if (!id) return finish_request(request, 400);
  window->transport.large_call();
  std::optional<std::string> body = read_body(request, headers);
  IncomingCall incoming{.source = CallSource::SchemeRequest, .id = id, .key = key};
  if (body) incoming.text = *body;
  auto call = receive_call(incoming, key);
  body.reset();
  // Taken: the page sends the calls after this one once it hears so.
  finish_request(request, 204);
  take(window, std::move(call));
}

// ---- the window's wire

void WindowRecord::evaluate(const std::string& script) {
  if (!open()) return;
  webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

namespace {

// The text as a string value that owns it: a note's text is not copied once more. `text` is
// valid UTF-8 without a NUL, as a string value's must be.
GVariant* string_variant(std::string text) {
  auto* owned = new std::string(std::move(text));
  GBytes* bytes = g_bytes_new_with_free_func(owned->c_str(), owned->size() + 1,
                                             [](gpointer data) { delete static_cast<std::string*>(data); }, owned);
  GVariant* value = g_variant_new_from_bytes(G_VARIANT_TYPE_STRING, bytes, TRUE);
  g_bytes_unref(bytes);
  return value;
}

void on_called(GObject* source, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (error) {
    g_warning("answer to the page not delivered: %s", error->message);
    g_error_free(error);
  }
  if (value) g_object_unref(value);
}

// Answers and events travel as arguments of one unchanging function body rather than inside a
// script of their own: the script engine keeps each distinct script it has run, with its text and
// its string constants, in its code cache, so a vault's scan handed over as script text would stay
// in the web process long after the page has read it. Takes the floating `args`.
void call_page(WebKitWebView* view, const char* body, GVariant* args) {
  g_variant_ref_sink(args);
  if (view) webkit_web_view_call_async_javascript_function(view, body, -1, args, nullptr, nullptr, nullptr, on_called, nullptr);
  g_variant_unref(args);
}

// Sends the extension `message`; `done` hears the name of its reply ("" for none or an error)
// while the window is there.
struct Pending {
  std::weak_ptr<WindowRecord> window;
  std::function<void(const std::string& reply)> done;
};

void send_to_page(const std::shared_ptr<WindowRecord>& window, WebKitUserMessage* message,
                  std::function<void(const std::string& reply)> done) {
  webkit_web_view_send_message_to_page(
      window->view, message, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
        WebKitUserMessage* reply = webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        const std::string name = reply ? webkit_user_message_get_name(reply) : "";
        if (reply) g_object_unref(reply);
        if (pending->window.lock()) pending->done(name);
      },
      new Pending{window, std::move(done)});
}

}  // namespace

void WindowRecord::call_settle(uint64_t id, bool ok, std::string text, std::string_view kind) {
  if (!open()) return;
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&args, "{sv}", "id", g_variant_new_double(static_cast<double>(id)));
  g_variant_builder_add(&args, "{sv}", "ok", g_variant_new_double(ok ? 1 : 0));
  g_variant_builder_add(&args, "{sv}", "text", string_variant(std::move(text)));
  g_variant_builder_add(&args, "{sv}", "kind", g_variant_new_string(std::string(kind).c_str()));
  call_page(view, "window.__QUIVET__&&window.__QUIVET__.__settle(id,ok===1,text,kind||undefined);",
            g_variant_builder_end(&args));
}

void WindowRecord::call_dispatch(const std::string& event, const std::string& text) {
  if (!open()) return;
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&args, "{sv}", "event", g_variant_new_string(event.c_str()));
  g_variant_builder_add(&args, "{sv}", "text", g_variant_new_string(text.c_str()));
  call_page(view, "window.__QUIVET__&&window.__QUIVET__.__dispatch(event,text);", g_variant_builder_end(&args));
}

void WindowRecord::send_answer(const Answer& answer, int fd, std::optional<size_t> length,
                               std::function<void(bool)> done) {
  GUnixFDList* files = g_unix_fd_list_new();
  if (!open() || g_unix_fd_list_append(files, fd, nullptr) < 0) {
    g_object_unref(files);
    return done(false);
  }
  const std::string kind(answer.kind);
  GVariant* parameters =
      length ? g_variant_new("(dbsbt)", static_cast<double>(answer.id), answer.ok, kind.c_str(), answer.is_text,
                             static_cast<guint64>(*length))
             : g_variant_new("(dbsb)", static_cast<double>(answer.id), answer.ok, kind.c_str(), answer.is_text);
  WebKitUserMessage* message = webkit_user_message_new_with_fd_list(page_bridge::kAnswer, parameters, files);
  g_object_unref(files);
  send_to_page(shared_from_this(), message,
               [done = std::move(done)](const std::string& reply) { done(reply == page_bridge::kDelivered); });
}

void WindowRecord::send_call_buffer(uint64_t number, int fd, std::function<void(bool)> done) {
  if (!open()) return;
  WebKitUserMessage* message = nullptr;
  if (fd < 0) {
    message = webkit_user_message_new(page_bridge::kCallBuffer, nullptr);
  } else {
    GUnixFDList* files = g_unix_fd_list_new();
    if (g_unix_fd_list_append(files, fd, nullptr) < 0) {
      g_object_unref(files);
      return;
    }
    message = webkit_user_message_new_with_fd_list(page_bridge::kCallBuffer,
                                                   g_variant_new("(t)", static_cast<guint64>(number)), files);
    g_object_unref(files);
  }
  send_to_page(shared_from_this(), message,
               [done = std::move(done)](const std::string& reply) { done(reply == page_bridge::kCallBuffer); });
}

// The shared buffers hold a note's size in each direction: some seconds after the last large text
// they are let go, and the next one starts again with a file of its own.
void WindowRecord::keep_buffers_a_while() {
  if (let_go_of_buffers != 0) g_source_remove(let_go_of_buffers);
  let_go_of_buffers = g_timeout_add_seconds_full(
      G_PRIORITY_DEFAULT_IDLE, kKeepSharedBuffersSeconds,
      [](gpointer data) -> gboolean {
        auto window = static_cast<std::weak_ptr<WindowRecord>*>(data)->lock();
        if (!window) return G_SOURCE_REMOVE;
        window->let_go_of_buffers = 0;
        window->transport.let_go_of_buffers();
        return G_SOURCE_REMOVE;
      },
      new std::weak_ptr<WindowRecord>(weak_from_this()),
      [](gpointer data) { delete static_cast<std::weak_ptr<WindowRecord>*>(data); });
}

}  // namespace quivet
