// The program's extension of the web process: a module WebKit loads into the web process
// that hands the bridge's large texts between the page and the program as sealed memory
// files (sealed_text.hpp). Through the web view's own channels a note's text is converted
// and copied as a string value on each side of the process boundary; here the page's string
// is made from, or written to, pages the other process maps. What it says to the program
// is in page_bridge.hpp; everything runs on the web process's main thread.
#include <webkit2/webkit-web-extension.h>

#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "shell/page_bridge.hpp"
#include "shell/sealed_text.hpp"

namespace {

using namespace quivet;

WebKitWebExtension* extension = nullptr;
std::string bridge_key;
std::string app_origin;

// Where a page's answers go: the injected script's settle function, in the page's context.
struct Attached {
  JSCContext* context = nullptr;
  JSCValue* settle = nullptr;
};
std::map<guint64, Attached> attached;

// The program's shared buffer for a page's large calls, kept across its documents, and whether
// a call written in it is still to be taken (copied out) by the program.
struct CallBuffer {
  std::optional<SharedBuffer> buffer;
  uint64_t number = 0;
  bool busy = false;
};
std::map<guint64, CallBuffer> call_buffers;

void detach(guint64 page) {
  auto found = attached.find(page);
  if (found == attached.end()) return;
  g_object_unref(found->second.settle);
  g_object_unref(found->second.context);
  attached.erase(found);
}

bool has_key(JSCValue* key) {
  if (!jsc_value_is_string(key)) return false;
  char* text = jsc_value_to_string(key);
  const bool same = text && !bridge_key.empty() && bridge_key == text;
  g_free(text);
  return same;
}

guint64 page_of(gpointer data) { return static_cast<guint64>(reinterpret_cast<uintptr_t>(data)); }

gboolean attach(JSCValue* key, JSCValue* settle, gpointer data) {
  if (!has_key(key) || !jsc_value_is_function(settle)) return FALSE;
  WebKitWebPage* page = webkit_web_extension_get_page(extension, page_of(data));
  if (!page) return FALSE;
  detach(page_of(data));
  attached[page_of(data)] = {JSC_CONTEXT(g_object_ref(jsc_value_get_context(settle))),
                             JSC_VALUE(g_object_ref(settle))};
  webkit_web_page_send_message_to_view(
      page, webkit_user_message_new(page_bridge::kReady, g_variant_new_string(bridge_key.c_str())), nullptr,
      nullptr, nullptr);
  return TRUE;
}

struct SentCall {
  JSCValue* taken;
  guint64 page;
  bool in_buffer;
};

// `taken` hears whether the program took the call: null, or why not. Either way the program
// is done with the shared buffer.
void on_call_sent(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<SentCall> sent(static_cast<SentCall*>(data));
  JSCValue* taken = sent->taken;
  if (sent->in_buffer) {
    auto found = call_buffers.find(sent->page);
    if (found != call_buffers.end()) found->second.busy = false;
  }
  GError* error = nullptr;
  WebKitUserMessage* reply = webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &error);
  std::string reason;
  if (error) reason = error->message;
  else if (!reply || g_strcmp0(webkit_user_message_get_name(reply), page_bridge::kTaken) != 0)
    reason = "the call was not taken";
  g_clear_error(&error);
  if (reply) g_object_unref(reply);
  JSCValue* outcome = reason.empty() ? jsc_value_new_null(jsc_value_get_context(taken))
                                     : jsc_value_new_string(jsc_value_get_context(taken), reason.c_str());
  JSCValue* ignored = jsc_value_function_call(taken, JSC_TYPE_VALUE, outcome, G_TYPE_NONE);
  if (ignored) g_object_unref(ignored);
  g_object_unref(outcome);
  g_object_unref(taken);
}

// The call's JSON text, and with `name` the text of that argument, which the JSON holds as an
// empty string: both go in one memory file, the JSON first.
gboolean call(JSCValue* key, JSCValue* id, JSCValue* text, JSCValue* taken, JSCValue* name, JSCValue* value,
              gpointer data) {
  if (!has_key(key) || !jsc_value_is_number(id) || !jsc_value_is_string(text) || !jsc_value_is_function(taken))
    return FALSE;
  const bool lifted = jsc_value_is_string(name) && jsc_value_is_string(value);
  WebKitWebPage* page = webkit_web_extension_get_page(extension, page_of(data));
  if (!page) return FALSE;
  // The page's texts as UTF-8 (the call's JSON has no lone surrogate, as JSON.stringify
  // escapes them, nor has the lifted text: the page sends only a well-formed one).
  GBytes* call_bytes = jsc_value_to_string_as_bytes(text);
  GBytes* value_bytes = lifted ? jsc_value_to_string_as_bytes(value) : nullptr;
  gsize call_size = 0, value_size = 0;
  const void* call_utf8 = g_bytes_get_data(call_bytes, &call_size);
  const void* value_utf8 = value_bytes ? g_bytes_get_data(value_bytes, &value_size) : nullptr;
  const size_t length = call_size + value_size;
  auto write = [&](char* out) {
    if (call_size) std::memcpy(out, call_utf8, call_size);
    if (value_size) std::memcpy(out + call_size, value_utf8, value_size);
  };
  CallBuffer& shared = call_buffers[page_of(data)];
  const bool in_buffer = shared.buffer && !shared.busy && length <= shared.buffer->size();
  Result<int> sealed = -1;
  if (in_buffer) {
    write(shared.buffer->data());
  } else {
    sealed = seal_text_within(length, [&](char* out) -> std::optional<size_t> {
      write(out);
      return length;
    });
  }
  g_bytes_unref(call_bytes);
  if (value_bytes) g_bytes_unref(value_bytes);
  if (!sealed) return FALSE;
  GVariant* parameters;
  const double number = jsc_value_to_double(id);
  if (lifted) {
    char* argument = jsc_value_to_string(name);
    parameters = in_buffer ? g_variant_new("(sdsttt)", bridge_key.c_str(), number, argument,
                                           static_cast<guint64>(call_size), static_cast<guint64>(shared.number),
                                           static_cast<guint64>(length))
                           : g_variant_new("(sdst)", bridge_key.c_str(), number, argument, static_cast<guint64>(call_size));
    g_free(argument);
  } else {
    parameters = in_buffer ? g_variant_new("(sdtt)", bridge_key.c_str(), number, static_cast<guint64>(shared.number),
                                           static_cast<guint64>(length))
                           : g_variant_new("(sd)", bridge_key.c_str(), number);
  }
  WebKitUserMessage* message;
  if (in_buffer) {
    shared.busy = true;
    message = webkit_user_message_new(page_bridge::kCall, parameters);
  } else {
    int fd = *sealed;
    GUnixFDList* files = g_unix_fd_list_new_from_array(&fd, 1);
    message = webkit_user_message_new_with_fd_list(page_bridge::kCall, parameters, files);
    g_object_unref(files);
  }
  webkit_web_page_send_message_to_view(page, message, nullptr, on_call_sent,
                                       new SentCall{JSC_VALUE(g_object_ref(taken)), page_of(data), in_buffer});
  return TRUE;
}

void reply(WebKitUserMessage* message, const char* name) {
  webkit_user_message_send_reply(message, webkit_user_message_new(name, nullptr));
}

// The calls' shared buffer from the program, or none.
void take_call_buffer(WebKitWebPage* page, WebKitUserMessage* message) {
  GVariant* parameters = webkit_user_message_get_parameters(message);
  GUnixFDList* files = webkit_user_message_get_fd_list(message);
  CallBuffer& shared = call_buffers[webkit_web_page_get_id(page)];
  shared = CallBuffer{};
  if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(t)")) && files &&
      g_unix_fd_list_get_length(files) == 1) {
    int fd = g_unix_fd_list_get(files, 0, nullptr);
    if (fd >= 0) {
      if (auto buffer = SharedBuffer::adopt(fd)) {
        shared.buffer = std::move(*buffer);
        g_variant_get(parameters, "(t)", &shared.number);
      }
      close(fd);
    }
  }
  reply(message, page_bridge::kCallBuffer);
}

gboolean on_page_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  if (g_strcmp0(webkit_user_message_get_name(message), page_bridge::kCallBuffer) == 0) {
    take_call_buffer(page, message);
    return TRUE;
  }
  if (g_strcmp0(webkit_user_message_get_name(message), page_bridge::kAnswer) != 0) return FALSE;
  GVariant* parameters = webkit_user_message_get_parameters(message);
  GUnixFDList* files = webkit_user_message_get_fd_list(message);
  auto found = attached.find(webkit_web_page_get_id(page));
  // The answer in a sealed file of its own, or in the answers' shared buffer.
  const bool shared = parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(dbsbt)"));
  if (found == attached.end() || !parameters || (!shared && !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(dbsb)"))) ||
      !files || g_unix_fd_list_get_length(files) != 1) {
    reply(message, "undelivered");
    return TRUE;
  }
  double id = 0;
  gboolean ok = FALSE, is_text = FALSE;
  const char* kind = nullptr;
  guint64 length = 0;
  if (shared) g_variant_get(parameters, "(db&sbt)", &id, &ok, &kind, &is_text, &length);
  else g_variant_get(parameters, "(db&sb)", &id, &ok, &kind, &is_text);
  int fd = g_unix_fd_list_get(files, 0, nullptr);
  auto sealed = fd < 0    ? Result<SealedText>(make_error("no memory file"))
                : shared ? SealedText::open_prefix(fd, length)
                         : SealedText::open(fd, kLargestSealedText, Utf8Check::Skipped);
  if (fd >= 0) close(fd);
  if (!sealed) {
    reply(message, "undelivered");
    return TRUE;
  }
  const Attached& target = found->second;
  GBytes* bytes = g_bytes_new_static(sealed->text().data(), sealed->text().size());
  JSCValue* value = jsc_value_new_string_from_bytes(target.context, bytes);
  g_bytes_unref(bytes);
  JSCValue* ignored = jsc_value_function_call(target.settle, G_TYPE_DOUBLE, id, G_TYPE_BOOLEAN, ok, G_TYPE_STRING,
                                              kind, G_TYPE_BOOLEAN, is_text, JSC_TYPE_VALUE, value, G_TYPE_NONE);
  if (ignored) g_object_unref(ignored);
  g_object_unref(value);
  if (jsc_context_get_exception(target.context)) {
    jsc_context_clear_exception(target.context);
    reply(message, "undelivered");
    return TRUE;
  }
  reply(message, page_bridge::kDelivered);
  return TRUE;
}

// Defined afresh for every document of the application's top frame, before its scripts run.
void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  const guint64 id = webkit_web_page_get_id(page);
  if (!webkit_frame_is_main_frame(frame)) return;
  detach(id);
  if (!page_bridge::on_origin(app_origin, webkit_frame_get_uri(frame))) return;
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  gpointer data = reinterpret_cast<gpointer>(static_cast<uintptr_t>(id));
  JSCValue* bridge = jsc_value_new_object(context, nullptr, nullptr);
  JSCValue* attach_function = jsc_value_new_function(context, "attach", G_CALLBACK(attach), data, nullptr,
                                                     G_TYPE_BOOLEAN, 2, JSC_TYPE_VALUE, JSC_TYPE_VALUE);
  JSCValue* call_function =
      jsc_value_new_function(context, "call", G_CALLBACK(call), data, nullptr, G_TYPE_BOOLEAN, 6, JSC_TYPE_VALUE,
                             JSC_TYPE_VALUE, JSC_TYPE_VALUE, JSC_TYPE_VALUE, JSC_TYPE_VALUE, JSC_TYPE_VALUE);
  jsc_value_object_set_property(bridge, "attach", attach_function);
  jsc_value_object_set_property(bridge, "call", call_function);
  jsc_context_set_value(context, page_bridge::kGlobal, bridge);
  g_object_unref(call_function);
  g_object_unref(attach_function);
  g_object_unref(bridge);
  g_object_unref(context);
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_page_message), nullptr);
  // The page's calls' buffer is unmapped with it.
  g_object_weak_ref(
      G_OBJECT(page), [](gpointer data, GObject*) { call_buffers.erase(page_of(data)); },
      reinterpret_cast<gpointer>(static_cast<uintptr_t>(webkit_web_page_get_id(page))));
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* web_extension,
                                                                               const GVariant* data) {
  auto* parameters = const_cast<GVariant*>(data);
  // Without the program's key and origin there is nobody to serve: the page keeps the web
  // view's own channels.
  if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ss)"))) return;
  const char* key = nullptr;
  const char* origin = nullptr;
  g_variant_get(parameters, "(&s&s)", &key, &origin);
  if (!key || !*key || !origin || !*origin) return;
  extension = web_extension;
  bridge_key = key;
  app_origin = origin;
  g_signal_connect(web_extension, "page-created", G_CALLBACK(on_page_created), nullptr);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                   nullptr);
}
