// QUIVET_STARTUP_TRACE=1 (used by bench/startup) writes the wall-clock times of the first bridge
// call and of the page's first contentful paint to standard error.
#include <cstdio>
#include <cstdlib>

#include "shell/gtk_window.hpp"

namespace quivet {

// Each finished load starts a PaintPoll that passes from query to script callback to timer and
// back, until a paint time is found, the tries run out or the view is gone. Whichever step ends
// the chain frees the poll. The environment variable is read once, on the first call.
bool startup_trace() {
  static const bool enabled = [] {
    const char* value = std::getenv("QUIVET_STARTUP_TRACE");
    return value && std::string_view(value) == "1";
  }();
  return enabled;
}

double epoch_ms() { return static_cast<double>(g_get_real_time()) / 1000.0; }

namespace {

// Polls the page's paint timing until its first contentful paint is known.
struct PaintPoll {
  GWeakRef view;
  int attempts_left;
};

void trace_first_paint(PaintPoll* poll);

gboolean retry_first_paint(gpointer data) {
  trace_first_paint(static_cast<PaintPoll*>(data));
  return G_SOURCE_REMOVE;
}

void trace_first_paint(PaintPoll* poll) {
  // Gives milliseconds since the Unix epoch, the scale of epoch_ms(); 0 means no paint entry yet.
  static const char* kQuery =
      "(() => { const e = performance.getEntriesByName('first-contentful-paint')[0];"
      " return e ? performance.timeOrigin + e.startTime : 0; })()";
  // A strong reference, or null once the view is gone; it is dropped after the query starts, so
  // waiting between tries never keeps the view alive.
  auto* view = static_cast<WebKitWebView*>(g_weak_ref_get(&poll->view));
  if (!view) {
    g_weak_ref_clear(&poll->view);
    delete poll;
    return;
  }
  webkit_web_view_evaluate_javascript(
      view, kQuery, -1, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* poll = static_cast<PaintPoll*>(data);
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        double painted = value && jsc_value_is_number(value) ? jsc_value_to_double(value) : 0;
        if (value) g_object_unref(value);
        // Starting from 250, the 251st query without a paint finds 0 here and gives up silently,
        // after at least 5 seconds of 20 ms waits.
        if (painted > 0 || poll->attempts_left-- <= 0) {
          if (painted > 0) std::fprintf(stderr, "startup: first-paint %.3f\n", painted);
          g_weak_ref_clear(&poll->view);
          delete poll;
          return;
        }
        g_timeout_add(20, retry_first_paint, poll);
      },
      poll);
  g_object_unref(view);
}

}  // namespace

void on_load_traced(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  auto* poll = new PaintPoll{{}, 250};
  g_weak_ref_init(&poll->view, view);
  trace_first_paint(poll);
}

}  // namespace quivet
