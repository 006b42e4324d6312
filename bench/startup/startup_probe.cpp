// Preloaded (LD_PRELOAD) into quivet and into the bare window alike, so that both programs
// are measured by the same code and neither carries measuring code of its own. It wraps a
// few GTK and WebKit entry points to time the native steps of start-up and the page's
// messages to the program, polls the page until it has made the mark `quivet:first-screen`
// (its first screen with its content, two frames after the content is in the document),
// then waits for the frame on screen that shows that page, saves it as a picture and writes
// every figure as one line of JSON:
//
//   QUIVET_PROBE_OUT=<file.json> QUIVET_PROBE_SHOT=<file.png> LD_PRELOAD=.../libbench-startup-probe.so program
//
// All times are wall-clock milliseconds since the epoch, the clock of performance.timeOrigin.
#include <dirent.h>
#include <dlfcn.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace {

double now_ms() { return static_cast<double>(g_get_real_time()) / 1000.0; }

struct Marks {
  double gtk_init_begin = 0;  // main() has done its own work before the toolkit
  double gtk_init_end = 0;
  double load_uri = 0;        // the window and its web view exist; the page is asked for
  double main_loop = 0;       // the event loop starts
  double committed = 0;       // the web process has the first bytes of the page
  double finished = 0;        // load event
  double mark_seen = 0;       // the probe found the mark in the page
  double on_screen = 0;       // the first frame on screen that shows the page as at the mark
  int frames_compared = 0;
  int program_to_page = 0;    // scripts the program ran in the page before the mark (answers, events)
  double last_program_to_page = 0;
  int threads_at_load_uri = 0;
  std::string thread_names;   // of this process when the page is asked for
  std::string bridge;         // the page's messages to the program before the mark: [at, "name"], ...
  std::string shot;
  std::string main_busy;      // diagnostic launches: [start, length] of main-loop stalls
  bool polling = false;
  bool done = false;
};

Marks marks;
double g_loaded = 0;  // plain, so that no initialiser of this library can reset it

// The program's libraries are mapped and relocated once this runs.
__attribute__((constructor)) void on_loaded() { g_loaded = now_ms(); }

template <class F>
F next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

std::string json_text(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    if (static_cast<unsigned char>(c) < 0x20) continue;
    out += c;
  }
  return out + "\"";
}

void read_threads() {
  DIR* tasks = opendir("/proc/self/task");
  if (!tasks) return;
  std::string names;
  int count = 0;
  while (dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    ++count;
    std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
    std::string name;
    std::getline(comm, name);
    if (!names.empty()) names += ",";
    names += name;
  }
  closedir(tasks);
  marks.threads_at_load_uri = count;
  marks.thread_names = names;
}

// What the page knows: its navigation steps, paints, the mark, what it loaded before the
// mark, and how much it built. Null until the mark is there.
const char* kPageQuery = R"JS((() => {
  const mark = performance.getEntriesByName('quivet:first-screen')[0];
  if (!mark) return null;
  const nav = performance.getEntriesByType('navigation')[0] || {};
  const paint = (name) => { const e = performance.getEntriesByName(name)[0]; return e ? e.startTime : null; };
  const resources = performance.getEntriesByType('resource');
  const early = resources.filter((e) => e.responseEnd <= mark.startTime);
  const kinds = {};
  for (const e of early) {
    const kind = (e.name.match(/\.([a-z0-9]+)(?:$|\?)/) || [, 'other'])[1];
    kinds[kind] = (kinds[kind] || 0) + 1;
  }
  // Launches with the script engine's sampling profiler on (bench/startup/jsProfile.mjs): its
  // samples up to now, written out at once.
  if (typeof __dumpAndClearSamplingProfilerSamples === 'function') __dumpAndClearSamplingProfilerSamples();
  const scripts = [...document.scripts].length;
  const modules = document.querySelectorAll('link[rel=modulepreload]').length;
  return JSON.stringify({
    timeOrigin: performance.timeOrigin, firstScreen: mark.startTime,
    responseEnd: nav.responseEnd ?? null, domInteractive: nav.domInteractive ?? null,
    domContentLoaded: nav.domContentLoadedEventEnd ?? null, loadEnd: nav.loadEventEnd ?? null,
    firstPaint: paint('first-paint'), firstContentfulPaint: paint('first-contentful-paint'),
    resources: resources.length, resourcesBeforeMark: early.length, resourceKinds: kinds,
    lastResourceEnd: early.reduce((m, e) => Math.max(m, e.responseEnd), 0),
    scripts, modulePreloads: modules, stylesheets: document.styleSheets.length,
    domNodes: document.getElementsByTagName('*').length, trace: window.__quivetProbe || null,
    marks: performance.getEntriesByType('mark').filter((e) => e.startTime <= mark.startTime)
      .map((e) => [e.name, Math.round(e.startTime)]),
    text: (document.body ? document.body.innerText : '').slice(0, 2000) });
})())JS";

// With QUIVET_PROBE_PAGE_TRACE=1 (a diagnostic launch, never a timed one: it keeps the page
// drawing frames), a script at document start records each frame and each stretch of more than
// 50 ms during which the page's main thread could not run a timer, until the mark.
const char* kPageTrace = R"JS((() => {
  const trace = { frames: [], busy: [] };
  window.__quivetProbe = trace;
  const done = () => performance.getEntriesByName('quivet:first-screen').length > 0;
  let last = performance.now();
  const beat = () => {
    const now = performance.now();
    if (now - last > 50) trace.busy.push([Math.round(last), Math.round(now - last)]);
    last = now;
    if (!done()) setTimeout(beat, 0);
  };
  setTimeout(beat, 0);
  const frame = () => {
    trace.frames.push(Math.round(performance.now()));
    if (!done()) requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
})())JS";

void write_result(const std::string& page) {
  const char* out_path = std::getenv("QUIVET_PROBE_OUT");
  std::ostringstream out;
  out.precision(15);
  out << "{\"loaded\":" << g_loaded << ",\"gtkInitBegin\":" << marks.gtk_init_begin
      << ",\"gtkInitEnd\":" << marks.gtk_init_end << ",\"loadUri\":" << marks.load_uri
      << ",\"mainLoop\":" << marks.main_loop << ",\"committed\":" << marks.committed
      << ",\"finished\":" << marks.finished << ",\"threadsAtLoadUri\":" << marks.threads_at_load_uri
      << ",\"threadNames\":" << json_text(marks.thread_names) << ",\"markSeen\":" << marks.mark_seen
      << ",\"programToPage\":" << marks.program_to_page << ",\"lastProgramToPage\":" << marks.last_program_to_page
      << ",\"onScreen\":" << marks.on_screen << ",\"framesCompared\":" << marks.frames_compared
      << ",\"shot\":" << json_text(marks.shot) << ",\"bridge\":[" << marks.bridge << "],\"mainBusy\":[" << marks.main_busy << "],\"page\":" << page
      << "}\n";
  if (out_path) {
    // Written whole under another name first, so that the reader never sees half a line.
    std::string partial = std::string(out_path) + ".partial";
    std::ofstream(partial) << out.str();
    std::rename(partial.c_str(), out_path);
  } else {
    std::fputs(out.str().c_str(), stderr);
  }
}

// ---- the frame on screen
//
// The mark is made in the web process; the window shows that frame a little later, once the
// program has drawn what the web process sent. The probe asks the web process for a picture of
// the page as it is at the mark and compares what the screen holds, frame by frame, with that
// picture: the first frame that matches is the first screen as the user sees it.

constexpr int kStep = 4;  // compare every 4th pixel of every 4th row

struct Grid {
  int width = 0, height = 0;
  std::vector<unsigned char> rgb;
};

Grid sample_pixbuf(GdkPixbuf* pixels) {
  Grid grid;
  grid.width = gdk_pixbuf_get_width(pixels) / kStep;
  grid.height = gdk_pixbuf_get_height(pixels) / kStep;
  const int stride = gdk_pixbuf_get_rowstride(pixels), channels = gdk_pixbuf_get_n_channels(pixels);
  const guchar* data = gdk_pixbuf_read_pixels(pixels);
  grid.rgb.reserve(size_t(grid.width) * grid.height * 3);
  for (int y = 0; y < grid.height; ++y)
    for (int x = 0; x < grid.width; ++x) {
      const guchar* p = data + y * kStep * stride + x * kStep * channels;
      grid.rgb.insert(grid.rgb.end(), {p[0], p[1], p[2]});
    }
  return grid;
}

Grid sample_surface(cairo_surface_t* surface) {
  Grid grid;
  cairo_surface_flush(surface);
  grid.width = cairo_image_surface_get_width(surface) / kStep;
  grid.height = cairo_image_surface_get_height(surface) / kStep;
  const int stride = cairo_image_surface_get_stride(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  grid.rgb.reserve(size_t(grid.width) * grid.height * 3);
  for (int y = 0; y < grid.height; ++y)
    for (int x = 0; x < grid.width; ++x) {
      uint32_t argb;
      std::memcpy(&argb, data + y * kStep * stride + x * kStep * 4, 4);
      grid.rgb.insert(grid.rgb.end(), {static_cast<unsigned char>(argb >> 16), static_cast<unsigned char>(argb >> 8),
                                       static_cast<unsigned char>(argb)});
    }
  return grid;
}

// Same picture: under 1% of the samples differ by more than a little in any channel (a caret,
// an animation's step or antialiasing may differ), and under 10% of the expected picture's
// detail samples (those that differ from their left neighbour: text, icons, edges) do. Without
// the second test an empty window in the page's background colour matches a page of sparse
// text, whose text covers under 1% of the samples.
bool channels_differ(const unsigned char* x, const unsigned char* y) {
  return std::abs(x[0] - y[0]) > 24 || std::abs(x[1] - y[1]) > 24 || std::abs(x[2] - y[2]) > 24;
}

bool matches(const Grid& a, const Grid& expected) {
  if (a.width != expected.width || a.height != expected.height || a.rgb.empty()) return false;
  const size_t row = size_t(expected.width) * 3;
  size_t differing = 0, details = 0, differing_details = 0;
  for (size_t i = 0; i + 2 < a.rgb.size(); i += 3) {
    bool different = channels_differ(&a.rgb[i], &expected.rgb[i]);
    if (different) ++differing;
    if (i % row == 0 || !channels_differ(&expected.rgb[i], &expected.rgb[i - 3])) continue;
    ++details;
    if (different) ++differing_details;
  }
  return differing * 100 < a.rgb.size() / 3 && differing_details * 10 <= details;
}

// The view's pixels as the X server shows them (read from the root window, which is what is
// on screen, not what the window's own buffer holds).
GdkPixbuf* grab_screen(WebKitWebView* view) {
  GtkWidget* widget = GTK_WIDGET(view);
  GdkWindow* window = gtk_widget_get_window(widget);
  if (!window) return nullptr;
  int x = 0, y = 0;
  gdk_window_get_origin(window, &x, &y);
  GtkAllocation allocation;
  gtk_widget_get_allocation(widget, &allocation);
  return gdk_pixbuf_get_from_window(gdk_get_default_root_window(), x + allocation.x, y + allocation.y,
                                    allocation.width, allocation.height);
}

struct Capture {
  std::vector<std::pair<double, Grid>> frames;  // screen samples since the mark was seen
  Grid expected;
  bool have_expected = false;
  std::string page;
  guint tick = 0;
};

Capture capture;

void finish(WebKitWebView* view, double on_screen) {
  if (marks.done) return;
  marks.done = true;
  marks.on_screen = on_screen;
  if (capture.tick) gtk_widget_remove_tick_callback(GTK_WIDGET(view), capture.tick);
  capture.tick = 0;
  const char* path = std::getenv("QUIVET_PROBE_SHOT");
  if (path && *path) {
    if (GdkPixbuf* pixels = grab_screen(view)) {
      if (gdk_pixbuf_save(pixels, path, "png", nullptr, nullptr)) marks.shot = path;
      g_object_unref(pixels);
    }
  }
  std::vector<std::pair<double, Grid>>().swap(capture.frames);
  write_result(capture.page);
}

void compare_frames(WebKitWebView* view) {
  if (!capture.have_expected || marks.done) return;
  for (const auto& [at, grid] : capture.frames) {
    ++marks.frames_compared;
    if (matches(grid, capture.expected)) {
      finish(view, at);
      return;
    }
  }
  capture.frames.clear();
}

gboolean on_tick(GtkWidget* widget, GdkFrameClock*, gpointer) {
  auto* view = WEBKIT_WEB_VIEW(widget);
  if (marks.done) return G_SOURCE_REMOVE;
  if (GdkPixbuf* pixels = grab_screen(view)) {
    capture.frames.emplace_back(now_ms(), sample_pixbuf(pixels));
    g_object_unref(pixels);
  }
  compare_frames(view);
  if (!marks.done && now_ms() - marks.mark_seen > 10000) finish(view, 0);  // never matched
  if (marks.done) {
    capture.tick = 0;
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

void on_snapshot(GObject* source, GAsyncResult* result, gpointer) {
  auto* view = WEBKIT_WEB_VIEW(source);
  cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(view, result, nullptr);
  if (surface) {
    capture.expected = sample_surface(surface);
    cairo_surface_destroy(surface);
  }
  capture.have_expected = true;
  compare_frames(view);
}

void poll(WebKitWebView* view);

gboolean poll_again(gpointer data) {
  poll(WEBKIT_WEB_VIEW(data));
  return G_SOURCE_REMOVE;
}

void on_page_answer(GObject* source, GAsyncResult* result, gpointer) {
  auto* view = WEBKIT_WEB_VIEW(source);
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(view, result, nullptr);
  std::string page;
  if (value && jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    page = text;
    g_free(text);
  }
  if (value) g_object_unref(value);
  if (page.empty()) {
    g_timeout_add(10, poll_again, view);
    return;
  }
  marks.mark_seen = now_ms();
  capture.page = page;
  if (GdkPixbuf* pixels = grab_screen(view)) {
    capture.frames.emplace_back(marks.mark_seen, sample_pixbuf(pixels));
    g_object_unref(pixels);
  }
  capture.tick = gtk_widget_add_tick_callback(GTK_WIDGET(view), on_tick, nullptr, nullptr);
  webkit_web_view_get_snapshot(view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
                               on_snapshot, nullptr);
}

void poll(WebKitWebView* view) {
  webkit_web_view_evaluate_javascript(view, kPageQuery, -1, nullptr, nullptr, nullptr, on_page_answer, nullptr);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_COMMITTED && marks.committed == 0) marks.committed = now_ms();
  if (event == WEBKIT_LOAD_FINISHED && marks.finished == 0) marks.finished = now_ms();
  if (event == WEBKIT_LOAD_COMMITTED && !marks.polling) {
    marks.polling = true;
    poll(view);
  }
}

// The page's messages before the mark, by the name of what they ask for (a bridge message is an
// object whose "call" is JSON text with a "cmd" field; anything else is named "?").
void on_message(WebKitUserContentManager*, JSCValue* value, gpointer) {
  if (marks.mark_seen != 0 || marks.bridge.size() > 20000) return;
  std::string message;
  JSCValue* call = jsc_value_is_object(value) ? jsc_value_object_get_property(value, "call") : nullptr;
  JSCValue* text_value = call ? call : value;
  if (jsc_value_is_string(text_value)) {
    char* text = jsc_value_to_string(text_value);
    message = text ? text : "";
    g_free(text);
  }
  if (call) g_object_unref(call);
  std::string name = "?";
  const std::string key = "\"cmd\":\"";
  size_t at = message.find(key);
  if (at != std::string::npos) {
    size_t start = at + key.size();
    size_t end = message.find('"', start);
    name = message.substr(start, end == std::string::npos ? std::string::npos : end - start);
  }
  char when[32];
  std::snprintf(when, sizeof when, "%.1f", now_ms());
  if (!marks.bridge.empty()) marks.bridge += ",";
  marks.bridge += std::string("[") + when + "," + json_text(name) + "]";
}

// In a diagnostic launch: stretches of more than 50 ms during which the program's main loop
// could not run a 10 ms timer, until the mark (the loop that also draws the web view's frames).
double g_last_beat = 0;

gboolean main_beat(gpointer) {
  double now = now_ms();
  if (now - g_last_beat > 50 && marks.main_busy.size() < 20000) {
    char stretch[64];
    std::snprintf(stretch, sizeof stretch, "%s[%.1f,%.1f]", marks.main_busy.empty() ? "" : ",", g_last_beat,
                  now - g_last_beat);
    marks.main_busy += stretch;
  }
  g_last_beat = now;
  return marks.mark_seen == 0 ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

void start_main_heartbeat() {
  g_last_beat = now_ms();
  g_timeout_add(10, main_beat, nullptr);
}

}  // namespace

extern "C" {

gboolean gtk_init_check(int* argc, char*** argv) {
  if (marks.gtk_init_begin == 0) marks.gtk_init_begin = now_ms();
  gboolean ok = next<gboolean (*)(int*, char***)>("gtk_init_check")(argc, argv);
  marks.gtk_init_end = now_ms();
  return ok;
}

void gtk_init(int* argc, char*** argv) {
  if (marks.gtk_init_begin == 0) marks.gtk_init_begin = now_ms();
  next<void (*)(int*, char***)>("gtk_init")(argc, argv);
  marks.gtk_init_end = now_ms();
}

void gtk_main() {
  if (marks.main_loop == 0) marks.main_loop = now_ms();
  const char* trace = std::getenv("QUIVET_PROBE_PAGE_TRACE");
  if (trace && std::strcmp(trace, "1") == 0) start_main_heartbeat();
  next<void (*)()>("gtk_main")();
}

gboolean webkit_user_content_manager_register_script_message_handler(WebKitUserContentManager* manager,
                                                                     const gchar* name) {
  gboolean ok = next<gboolean (*)(WebKitUserContentManager*, const gchar*)>(
      "webkit_user_content_manager_register_script_message_handler")(manager, name);
  const char* trace = std::getenv("QUIVET_PROBE_PAGE_TRACE");
  if (trace && std::strcmp(trace, "1") == 0) {
    WebKitUserScript* script = webkit_user_script_new(kPageTrace, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
  }
  // Experiments (QUIVET_PROBE_USER_CSS): a user style sheet, to see what a cut of the page's
  // styles would save.
  const char* css = std::getenv("QUIVET_PROBE_USER_CSS");
  if (css && *css) {
    WebKitUserStyleSheet* sheet = webkit_user_style_sheet_new(css, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                              WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
    webkit_user_content_manager_add_style_sheet(manager, sheet);
    webkit_user_style_sheet_unref(sheet);
  }
  // Connected first, so that the probe sees each message as it arrives, before the program.
  std::string signal = std::string("script-message-received::") + name;
  g_signal_connect(manager, signal.c_str(), G_CALLBACK(+[](WebKitUserContentManager* m, WebKitJavascriptResult* r,
                                                             gpointer) {
                     on_message(m, webkit_javascript_result_get_js_value(r), nullptr);
                   }),
                   nullptr);
  return ok;
}

// The program's answers and events to the page before the mark.
void webkit_web_view_evaluate_javascript(WebKitWebView* view, const char* script, gssize length, const char* world,
                                         const char* source_uri, GCancellable* cancellable,
                                         GAsyncReadyCallback callback, gpointer data) {
  if (marks.mark_seen == 0 && callback != on_page_answer) {
    ++marks.program_to_page;
    marks.last_program_to_page = now_ms();
  }
  next<void (*)(WebKitWebView*, const char*, gssize, const char*, const char*, GCancellable*, GAsyncReadyCallback,
                gpointer)>("webkit_web_view_evaluate_javascript")(view, script, length, world, source_uri, cancellable,
                                                                  callback, data);
}

// quivet hands its answers and events to the page as a function's arguments.
void webkit_web_view_call_async_javascript_function(WebKitWebView* view, const char* body, gssize length,
                                                    GVariant* arguments, const char* world, const char* source_uri,
                                                    GCancellable* cancellable, GAsyncReadyCallback callback,
                                                    gpointer data) {
  if (marks.mark_seen == 0) {
    ++marks.program_to_page;
    marks.last_program_to_page = now_ms();
  }
  next<void (*)(WebKitWebView*, const char*, gssize, GVariant*, const char*, const char*, GCancellable*,
                GAsyncReadyCallback, gpointer)>("webkit_web_view_call_async_javascript_function")(
      view, body, length, arguments, world, source_uri, cancellable, callback, data);
}

void webkit_web_view_load_uri(WebKitWebView* view, const gchar* uri) {
  if (marks.load_uri == 0) {
    marks.load_uri = now_ms();
    read_threads();
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  }
  next<void (*)(WebKitWebView*, const gchar*)>("webkit_web_view_load_uri")(view, uri);
}
}
