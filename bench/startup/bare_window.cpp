// The floor of the stack: a bare GTK window with a WebKitGTK view loading a static page
// from a custom scheme, with one script message handler. It reports the same two
// start-up marks as quivet under QUIVET_STARTUP_TRACE: the page's first message and
// its first contentful paint, as wall-clock milliseconds on standard error.
#include <cstdio>
#include <cstring>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace {

const char* kPage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>Bare</title>"
    "<script src=\"/app.js\"></script></head>"
    "<body style=\"background:#1d1f22;color:#e8e8ea;font:15px sans-serif\"><h1>Bare window</h1>"
    "<p>A static page from a custom scheme.</p></body></html>";
const char* kScript = "window.webkit.messageHandlers.bench.postMessage('ready');";

bool g_messaged = false;

void on_scheme(WebKitURISchemeRequest* request, gpointer) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  bool script = path && std::strcmp(path, "/app.js") == 0;
  const char* body = script ? kScript : kPage;
  GInputStream* stream = g_memory_input_stream_new_from_data(body, static_cast<gssize>(std::strlen(body)), nullptr);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(std::strlen(body)),
                                   script ? "text/javascript" : "text/html");
  g_object_unref(stream);
}

void on_message(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) {
  if (g_messaged) return;
  g_messaged = true;
  std::fprintf(stderr, "startup: first-bridge-call %.3f\n", g_get_real_time() / 1000.0);
}

void poll_paint(WebKitWebView* view);

void on_paint_answer(GObject* source, GAsyncResult* result, gpointer) {
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
  double painted = value && jsc_value_is_number(value) ? jsc_value_to_double(value) : 0;
  if (value) g_object_unref(value);
  if (painted > 0) {
    std::fprintf(stderr, "startup: first-paint %.3f\n", painted);
    return;
  }
  g_timeout_add(20, [](gpointer view) -> gboolean {
    poll_paint(WEBKIT_WEB_VIEW(view));
    return G_SOURCE_REMOVE;
  }, source);
}

void poll_paint(WebKitWebView* view) {
  const char* query =
      "(() => { const e = performance.getEntriesByName('first-contentful-paint')[0];"
      " return e ? performance.timeOrigin + e.startTime : 0; })()";
  webkit_web_view_evaluate_javascript(view, query, -1, nullptr, nullptr, nullptr, on_paint_answer, nullptr);
}

void on_load(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_FINISHED) poll_paint(view);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "quivet", on_scheme, nullptr, nullptr);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler(content, "bench");
  g_signal_connect(content, "script-message-received::bench", G_CALLBACK(on_message), nullptr);
  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load), nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(view, "quivet://localhost/index.html");
  gtk_main();
  return 0;
}
