// The floor of the stack: a bare GTK window with a WebKitGTK view loading a static page
// from a custom scheme, with one script message handler. Like quivet's interface, its page
// marks `quivet:first-screen` two frames after its content is in the document; the
// start-up probe (startup_probe.cpp, preloaded into both programs) reads that mark.
//
// It paints as quivet paints on the same machine, by the same rules (shell/web_painting.hpp):
// without a GPU, compositing alone costs the web process tens of MiB and the first frame most
// of a second, so a floor that kept it would flatter the program. `--other-painting` turns the
// compositing choice over, for the figures printed beside the like-for-like ones.
//
//   bench-bare-window [--other-painting]
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/web_painting.hpp"

namespace {

const char* kPage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>Bare</title>"
    "<script src=\"/app.js\"></script></head>"
    "<body style=\"background:#1d1f22;color:#e8e8ea;font:15px sans-serif\"><h1>Bare window</h1>"
    "<p>A static page from a custom scheme.</p></body></html>";
const char* kScript =
    "window.webkit.messageHandlers.bench.postMessage('ready');"
    "document.addEventListener('DOMContentLoaded', () => requestAnimationFrame(() =>"
    " requestAnimationFrame(() => performance.mark('quivet:first-screen'))));";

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

// Under QUIVET_STARTUP_TRACE=1, like quivet's first bridge call.
void on_message(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) {
  const char* trace = std::getenv("QUIVET_STARTUP_TRACE");
  if (g_messaged || !trace || std::strcmp(trace, "1") != 0) return;
  g_messaged = true;
  std::fprintf(stderr, "startup: first-bridge-call %.3f\n", g_get_real_time() / 1000.0);
}

}  // namespace

int main(int argc, char** argv) {
  const bool other_painting = argc > 1 && std::strcmp(argv[1], "--other-painting") == 0;
  quivet::choose_web_painting();
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "quivet", on_scheme, nullptr, nullptr);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler(content, "bench");
  g_signal_connect(content, "script-message-received::bench", G_CALLBACK(on_message), nullptr);
  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  const bool compositing_off = quivet::web_compositing_off() != other_painting;
  // Otherwise WebKit's own choice stands, as quivet leaves it.
  if (compositing_off)
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // The benchmark names the reference by this line.
  std::fprintf(stderr, "bench-bare-window: compositing %s\n", compositing_off ? "off" : "on");
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(view, "quivet://localhost/index.html");
  gtk_main();
  return 0;
}
