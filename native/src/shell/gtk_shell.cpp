// GTK 3 + WebKitGTK 4.1 backend of the window shell. Everything here runs on the
// event-loop (main) thread except ReplyChannel::send, the event sink and the folder
// picker, which hand their work to it with g_main_context_invoke.
#include "shell/shell.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <malloc.h>
#include <optional>
#include <unistd.h>
#include <set>
#include <thread>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "dispatch/dispatcher.hpp"
#include "platform/handoffs.hpp"
#include "quivet/atomic_file.hpp"
#include "quivet/json_writer.hpp"
#include "quivet/random.hpp"
#include "runtime/shell_services.hpp"
#include "shell/boot_block.hpp"
#include "shell/bridge_protocol.hpp"
#include "shell/file_dialogs.hpp"
#include "shell/gtk_window.hpp"
#include "shell/heap_give_back.hpp"
#include "shell/page_bridge.hpp"
#include "shell/sealed_text.hpp"
#include "shell/web_painting.hpp"
#include "shell/window_background.hpp"
#include "shell/window_commands.hpp"
#include "shell/window_icon.hpp"
#include "updater/commands.hpp"

namespace quivet {

void on_main_thread(std::function<void()> work) {
  auto* heap = new std::function<void()>(std::move(work));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

namespace {

// The program's one give-back of freed memory (heap_give_back.hpp), for the life of the process:
// a trim it has started may still run while the program ends.
HeapGiveBack& heap_give_back() {
  static auto* give_back = new HeapGiveBack({
      .trim = [] { malloc_trim(0); },
      // A note's text crossing the bridge passes through several buffers of its size here (the
      // file, its JSON, the form the web view takes, the web view's own copies). Each freed
      // buffer went straight back to the system, so the next came back as fresh pages, and
      // touching a fresh page costs more than the copy into it (several times more on a virtual
      // machine): most of the native side's time with a 4 MB note. While large texts cross,
      // freed memory stays in the heap for the next buffer.
      .keep_freed =
          [](bool keep) {
            if (keep) {
              mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
              mallopt(M_TRIM_THRESHOLD, 512 * 1024 * 1024);
            } else {
              // What the heap may keep from now on without a large text crossing: about what the
              // allocator settles on by itself once it has freed a buffer of a few megabytes.
              mallopt(M_TRIM_THRESHOLD, 8 * 1024 * 1024);
            }
          },
      // The trim takes 3-15 ms, which the main loop (it draws the page's frames) does not wait for.
      .run_apart = [](std::function<void()> work) { std::thread(std::move(work)).detach(); },
  });
  return *give_back;
}

}  // namespace

// A second after the last large text has crossed, its buffers are given back.
void hold_large_buffers() {
  static guint let_go = 0;
  heap_give_back().hold();
  if (let_go != 0) g_source_remove(let_go);
  let_go = g_timeout_add_seconds(
      1,
      [](gpointer) -> gboolean {
        let_go = 0;
        heap_give_back().let_go();
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

namespace {

constexpr const char* kCloseRequested = "window:close-requested";
constexpr const char* kResized = "window:resized";

std::string app_url(const WindowDefinition& window) { return std::string(kAppOrigin) + "/" + window.url; }

bool on_app_origin(const char* uri) { return page_bridge::on_origin(kAppOrigin, uri); }

// The folder of the program's extension of the web process: web-extensions/ beside the
// program (the build), or lib/quivet/web-extensions/ of its prefix (an installation).
std::optional<std::string> page_extension_folder() {
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  const std::filesystem::path beside = program.parent_path();
  for (const auto& folder : {beside / page_bridge::kFolder, beside.parent_path() / "lib" / "quivet" / page_bridge::kFolder})
    if (std::filesystem::is_regular_file(folder / page_bridge::kModule, error)) return folder.string();
  return std::nullopt;
}

// QUIVET_STARTUP_TRACE=1 (used by bench/startup) writes the wall-clock times of the
// first bridge call and of the page's first contentful paint to standard error.
bool startup_trace() {
  static const bool enabled = [] {
    const char* value = std::getenv("QUIVET_STARTUP_TRACE");
    return value && std::string_view(value) == "1";
  }();
  return enabled;
}

double epoch_ms() { return static_cast<double>(g_get_real_time()) / 1000.0; }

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
  static const char* kQuery =
      "(() => { const e = performance.getEntriesByName('first-contentful-paint')[0];"
      " return e ? performance.timeOrigin + e.startTime : 0; })()";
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

void on_load_traced(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  auto* poll = new PaintPoll{{}, 250};
  g_weak_ref_init(&poll->view, view);
  trace_first_paint(poll);
}

std::vector<std::string> process_arguments() {
  std::vector<std::string> arguments{"quivet"};
  gchar* contents = nullptr;
  gsize length = 0;
  if (!g_file_get_contents("/proc/self/cmdline", &contents, &length, nullptr)) return arguments;
  std::string all(contents, length);
  g_free(contents);
  arguments.clear();
  size_t start = 0;
  while (start < all.size()) {
    size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    arguments.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  if (arguments.empty()) arguments.push_back("quivet");
  return arguments;
}

// ---- memory of the web processes

// The interface is one page that never navigates: it needs no back-forward page cache and
// no memory cache keeping resources of closed notes (their images) for pages to come.
void apply_memory_settings(WebKitWebContext* context) {
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
}

}  // namespace

namespace {

Status paint_window_background(WindowRecord& window, WindowColour colour) {
  if (!window.background) {
    window.background = gtk_css_provider_new();
    gtk_style_context_add_provider(gtk_widget_get_style_context(window.window), GTK_STYLE_PROVIDER(window.background),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  char css[128];
  std::snprintf(css, sizeof css, "window { background-color: rgba(%u,%u,%u,%.4f); }", colour.r, colour.g, colour.b,
                colour.a / 255.0);
  GError* error = nullptr;
  if (!gtk_css_provider_load_from_data(window.background, css, -1, &error)) {
    std::string message = error ? error->message : "could not set the background colour";
    g_clear_error(&error);
    return make_error(message);
  }
  return {};
}

void paint_view_background(WindowRecord& window, WindowColour colour) {
  GdkRGBA rgba{colour.r / 255.0, colour.g / 255.0, colour.b / 255.0, colour.a / 255.0};
  webkit_web_view_set_background_color(window.view, &rgba);
}

// As the web view decides whether the page's system prefers a dark colour scheme.
bool system_prefers_dark() {
  gboolean prefer_dark = FALSE;
  gchar* theme_name = nullptr;
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name",
               &theme_name, nullptr);
  std::string_view name = theme_name ? theme_name : "";
  bool dark = prefer_dark || name.ends_with("-dark") || name.ends_with("-Dark") || name.ends_with(":dark");
  g_free(theme_name);
  return dark;
}

void remember_window_background(Shell::Impl* shell, WindowColour colour);

class BridgeReply : public ReplyChannel {
 public:
  BridgeReply(std::shared_ptr<WindowRecord> window, uint64_t id) : window_(std::move(window)), id_(id) {}

 protected:
  void send(bool ok, std::string json) override {
    on_main_thread([window = window_, id = id_, ok, json = std::move(json)]() mutable {
      window->settle(id, ok, std::move(json));
    });
  }
  void send_failure(std::string json, ErrorKind kind) override {
    on_main_thread([window = window_, id = id_, json = std::move(json), kind = std::string(error_kind_name(kind))]() mutable {
      window->settle(id, false, std::move(json), kind);
    });
  }
  void send_text(std::string text) override {
    on_main_thread([window = window_, id = id_, text = std::move(text)]() mutable {
      window->settle_text(id, std::move(text));
    });
  }

 private:
  std::shared_ptr<WindowRecord> window_;
  uint64_t id_;
};

class GtkCallingView : public CallingView {
 public:
  explicit GtkCallingView(std::shared_ptr<WindowRecord> window) : window_(std::move(window)) {}
  bool is_window_view() const override { return true; }

  Status set_window_background(uint8_t r, uint8_t g, uint8_t b, uint8_t a) override {
    if (!window_->alive) return make_error("window not found");
    const WindowColour colour{r, g, b, a};
    QUIVET_TRY(paint_window_background(*window_, colour));
    remember_window_background(window_->shell, colour);
    return {};
  }

  Status set_view_background(uint8_t r, uint8_t g, uint8_t b, uint8_t a) override {
    if (!window_->alive) return make_error("webview not found");
    paint_view_background(*window_, {r, g, b, a});
    return {};
  }

 private:
  std::shared_ptr<WindowRecord> window_;
};


}  // namespace

struct Shell::Impl : public platform::FolderPicker, public WindowService, public WindowHost {
  App& app;
  AppContext context;
  std::set<std::string, std::less<>> plugins;
  std::function<void(App&)> setup_hook;
  std::function<bool(CommandCall&)> invoke_handler;
  std::function<std::string(App&)> start_up_state;
  std::function<bool(App&, bool)> starts_light;
  // The last background the page set, kept for the next start's first frame (window_background.hpp).
  std::filesystem::path background_file;
  std::optional<WindowColour> remembered_background;
  bool background_unsaved = false;
  guint background_write_source = 0;
  guint release_pages_source = 0;
  WebKitWebContext* web_context = nullptr;
  std::string bridge_key;
  std::vector<std::shared_ptr<WindowRecord>> windows;
  bool automation = false;
  bool setup_done = false;
  bool loop_running = false;
  bool relaunch = false;
  bool traced_bridge = false;
  int exit_code = 0;

  explicit Impl(App& a) : app(a) {}

  ~Impl() override {
    if (background_write_source != 0) g_source_remove(background_write_source);
    if (release_pages_source != 0) g_source_remove(release_pages_source);
    app.set_event_sink(nullptr);
    app.set_exit_handler(nullptr);
  }

  // ---- services for the rest of the program
  // Shown on the event-loop thread while the calling task thread waits for the answer.
  std::optional<std::string> pick_folder() override { return pick_folder_and_wait(); }

  Status remove_decorations(std::string_view label) override {
    for (auto& window : windows)
      if (window->alive && window->label == label) {
        gtk_window_set_decorated(GTK_WINDOW(window->window), FALSE);
        return {};
      }
    return make_error("window not found");
  }

  bool close_all_windows() override {
    bool any = false;
    for (auto& window : std::vector(windows)) {
      any = any || window->alive;
      close_request(window);
    }
    return any;
  }

  // ---- what the window commands use
  App& application() override { return app; }
  const AppContext& application_context() const override { return context; }

  void restart() override {
    relaunch = true;
    request_exit(0);
  }

  // ---- events and exit
  void install_app_hooks() {
    app.set_event_sink([this](std::string_view event, const nlohmann::json& payload) {
      on_main_thread([this, event = std::string(event), text = json::compact(payload)] {
        for (auto& window : windows) window->emit(event, text);
      });
    });
    app.set_exit_handler([this](int code) {
      on_main_thread([this, code] { request_exit(code); });
      return true;
    });
  }

  void request_exit(int code) {
    exit_code = code;
    if (loop_running) {
      loop_running = false;
      gtk_main_quit();
    }
  }

  // ---- windows
  std::shared_ptr<WindowRecord> create_window(const WindowDefinition& definition, bool controlled_by_automation) {
    auto record = std::make_shared<WindowRecord>();
    record->shell = this;
    record->label = definition.label;

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    record->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                                "user-content-manager", content, "is-controlled-by-automation",
                                                controlled_by_automation, nullptr));
    webkit_user_content_manager_register_script_message_handler(content, "quivet");
    auto* weak = new std::weak_ptr<WindowRecord>(record);
    g_signal_connect_data(content, "script-message-received::quivet", G_CALLBACK(on_script_message), weak,
                          [](gpointer data, GClosure*) { delete static_cast<std::weak_ptr<WindowRecord>*>(data); },
                          GConnectFlags(0));
    g_signal_connect_data(record->view, "user-message-received", G_CALLBACK(on_page_message),
                          new std::weak_ptr<WindowRecord>(record),
                          [](gpointer data, GClosure*) { delete static_cast<std::weak_ptr<WindowRecord>*>(data); },
                          GConnectFlags(0));
    webkit_user_content_manager_register_script_message_handler(content, "quivetPointer");
    g_signal_connect_data(content, "script-message-received::quivetPointer", G_CALLBACK(on_pointer_recheck),
                          new std::weak_ptr<WindowRecord>(record),
                          [](gpointer data, GClosure*) { delete static_cast<std::weak_ptr<WindowRecord>*>(data); },
                          GConnectFlags(0));
    std::string script = bridge_script(bridge_key);
    std::string pattern = std::string(kAppOrigin) + "/*";
    const char* allow[] = {pattern.c_str(), nullptr};
    WebKitUserScript* user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    webkit_user_script_unref(user_script);
    g_object_unref(content);

    WebKitSettings* settings = webkit_web_view_get_settings(record->view);
#ifdef NDEBUG
    webkit_settings_set_enable_developer_extras(settings, FALSE);
#else
    webkit_settings_set_enable_developer_extras(settings, TRUE);
#endif
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    if (web_compositing_off())
      webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    g_signal_connect(record->view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(record->view, "create", G_CALLBACK(on_create), nullptr);
    if (startup_trace()) g_signal_connect(record->view, "load-changed", G_CALLBACK(on_load_traced), nullptr);

    record->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(record->window);
    gtk_window_set_title(window, definition.title.c_str());
    gtk_window_set_default_size(window, definition.width, definition.height);
    GdkGeometry limits{};
    limits.min_width = definition.min_width;
    limits.min_height = definition.min_height;
    gtk_window_set_geometry_hints(window, nullptr, &limits, GDK_HINT_MIN_SIZE);
    gtk_window_set_decorated(window, definition.decorations);
    if (GdkPixbuf* icon = window_icon()) {
      gtk_window_set_icon(window, icon);
      g_object_unref(icon);
    }
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(record->view));

    auto* for_window = new std::weak_ptr<WindowRecord>(record);
    g_signal_connect_data(record->window, "delete-event", G_CALLBACK(on_delete_event), for_window,
                          [](gpointer data, GClosure*) { delete static_cast<std::weak_ptr<WindowRecord>*>(data); },
                          GConnectFlags(0));
    g_signal_connect(record->window, "configure-event", G_CALLBACK(on_configure), record.get());
    g_signal_connect(record->view, "load-changed", G_CALLBACK(on_load_changed), record.get());
    // Connected before WebKit's own handlers run, so a press is known before the page
    // can ask to move the window for it.
    g_signal_connect(record->view, "button-press-event", G_CALLBACK(on_button_press), record.get());
    g_signal_connect(record->view, "button-release-event", G_CALLBACK(on_button_release), record.get());
    // A press the view hands back to GTK unused (the page never saw it: a dialog of the web view
    // had it) comes through the view's signal a second time and reaches the handler after
    // WebKit's; the first time WebKit stops the signal, so that handler sees only those.
    g_signal_connect(record->view, "key-press-event", G_CALLBACK(on_key_press), record.get());
    g_signal_connect_after(record->view, "key-press-event", G_CALLBACK(on_key_handed_back), record.get());
    g_signal_connect(record->window, "destroy", G_CALLBACK(on_destroy), record.get());
    // window.close() and the end of a WebDriver session arrive as the view's close.
    g_signal_connect_swapped(record->view, "close", G_CALLBACK(gtk_widget_destroy), record->window);

    if (automation) watch_tooltip(record);

    // The window's first frames, before the web process has drawn, are in the theme's background.
    const WindowColour start = start_background();
    (void)paint_window_background(*record, start);
    paint_view_background(*record, start);

    windows.push_back(record);
    gtk_widget_show_all(record->window);
    webkit_web_view_load_uri(record->view, app_url(definition).c_str());
    return record;
  }

  // ---- automation: the system's tooltip, which a WebDriver test cannot read. Under automation
  // only, the text of the tooltip on screen ("" when none is) goes to the page as the event
  // "automation:tooltip" whenever it changes; it is looked at ten times a second.
  struct TooltipWatch {
    std::weak_ptr<WindowRecord> window;
    std::optional<std::string> sent;
  };

  static std::string label_text_in(GtkWidget* widget) {
    if (GTK_IS_LABEL(widget)) return gtk_label_get_text(GTK_LABEL(widget));
    if (!GTK_IS_CONTAINER(widget)) return {};
    std::string found;
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* child = children; child && found.empty(); child = child->next) found = label_text_in(GTK_WIDGET(child->data));
    g_list_free(children);
    return found;
  }

  static std::string shown_tooltip() {
    std::string text;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* item = toplevels; item; item = item->next) {
      GtkWidget* widget = GTK_WIDGET(item->data);
      if (std::string_view(G_OBJECT_TYPE_NAME(widget)) != "GtkTooltipWindow" || !gtk_widget_get_mapped(widget)) continue;
      text = label_text_in(widget);
      break;
    }
    g_list_free(toplevels);
    return text;
  }

  static void watch_tooltip(const std::shared_ptr<WindowRecord>& record) {
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, 100,
        [](gpointer data) -> gboolean {
          auto* watch = static_cast<TooltipWatch*>(data);
          auto window = watch->window.lock();
          if (!window || !window->alive) return G_SOURCE_REMOVE;
          std::string text = shown_tooltip();
          if (watch->sent == text) return G_SOURCE_CONTINUE;
          window->emit("automation:tooltip", json::compact(nlohmann::json(text)));
          watch->sent = std::move(text);
          return G_SOURCE_CONTINUE;
        },
        new TooltipWatch{record, std::nullopt}, [](gpointer data) { delete static_cast<TooltipWatch*>(data); });
  }

  WindowColour start_background() {
    if (remembered_background) return *remembered_background;
    return first_launch_background(starts_light && starts_light(app, system_prefers_dark()));
  }

  void read_remembered_background() {
    std::ifstream in(background_file, std::ios::binary);
    char text[32];
    in.read(text, sizeof text);
    if (in.gcount() > 0) remembered_background = parse_remembered_background(std::string_view(text, in.gcount()));
  }

  // Written a second after the last change (a theme being edited changes it many times in a
  // row, and each write waits for the disk) and at exit.
  void remember_background(WindowColour colour) {
    if (remembered_background == colour || background_file.empty()) return;
    remembered_background = colour;
    background_unsaved = true;
    if (background_write_source != 0) return;
    background_write_source = g_timeout_add_seconds(
        1,
        [](gpointer data) -> gboolean {
          auto* shell = static_cast<Impl*>(data);
          shell->background_write_source = 0;
          shell->write_remembered_background();
          return G_SOURCE_REMOVE;
        },
        this);
  }

  // A cache: a colour that cannot be written only costs the next start its first frame's colour.
  void write_remembered_background() {
    if (!background_unsaved || !remembered_background) return;
    background_unsaved = false;
    if (auto failure = atomic_replace(background_file, remembered_background_text(*remembered_background)))
      std::fprintf(stderr, "quivet: could not remember the window background: %s\n", failure->os_error.c_str());
  }

  // The task switcher and the window list show this instead of a generic icon.
  GdkPixbuf* window_icon() const {
    const auto& pixels = context.default_window_icon;
    if (pixels.size() != size_t(kWindowIconSize) * kWindowIconSize * 4) return nullptr;
    return gdk_pixbuf_new_from_data(pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8, kWindowIconSize, kWindowIconSize,
                                    kWindowIconSize * 4, nullptr, nullptr);
  }

  void run_setup_once() {
    if (setup_done) return;
    setup_done = true;
    if (setup_hook) setup_hook(app);
  }

  // A close request: the page decides while it listens, otherwise the window goes.
  void close_request(const std::shared_ptr<WindowRecord>& window) override {
    if (!window->alive) return;
    if (page_hears_close(window)) return;
    gtk_widget_destroy(window->window);
  }

  static gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
    auto window = static_cast<std::weak_ptr<WindowRecord>*>(data)->lock();
    return window && page_hears_close(window);
  }

  // The page hears a close request once it has seen every key the window took before it. The
  // web view hands the page one key at a time, the next once the page is done with the last,
  // while a close (Alt+F4, a press on the page's close button) overtakes them: the keys typed
  // just before it would still be on their way when the page's flush saves the note. False
  // when the page does not listen.
  static bool page_hears_close(const std::shared_ptr<WindowRecord>& window) {
    auto found = window->listeners.find(kCloseRequested);
    if (found == window->listeners.end() || found->second <= 0) return false;
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&args, "{sv}", "keys", g_variant_new_double(static_cast<double>(window->keys_taken)));
    webkit_web_view_call_async_javascript_function(
        window->view, "return window.__QUIVET__ ? window.__QUIVET__.__keysSeen(keys) : null;", -1,
        g_variant_builder_end(&args), nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::weak_ptr<WindowRecord>> weak(static_cast<std::weak_ptr<WindowRecord>*>(data));
          // Whatever the page answered: a page that cannot say still hears the close.
          JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
          if (value) g_object_unref(value);
          auto window = weak->lock();
          if (window && window->alive) window->emit(kCloseRequested, "null");
        },
        new std::weak_ptr<WindowRecord>(window));
    return true;
  }

  static gboolean on_key_press(GtkWidget*, GdkEventKey*, gpointer data) {
    ++static_cast<WindowRecord*>(data)->keys_taken;
    return FALSE;
  }

  static gboolean on_key_handed_back(GtkWidget*, GdkEventKey*, gpointer data) {
    auto* window = static_cast<WindowRecord*>(data);
    if (window->keys_taken > 0) --window->keys_taken;
    return FALSE;
  }

  static gboolean on_configure(GtkWidget* widget, GdkEventConfigure* event, gpointer data) {
    auto* window = static_cast<WindowRecord*>(data);
    int scale = gtk_widget_get_scale_factor(widget);
    int width = event->width * scale;
    int height = event->height * scale;
    if (width != window->width || height != window->height) {
      window->width = width;
      window->height = height;
      window->emit(kResized, json::compact(nlohmann::json{{"width", width}, {"height", height}}));
    }
    return FALSE;
  }

  static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
    if (event->button != GDK_BUTTON_PRIMARY) return FALSE;
    auto& press = static_cast<WindowRecord*>(data)->press;
    if (event->type == GDK_2BUTTON_PRESS || event->type == GDK_3BUTTON_PRESS) {
      press.double_press = true;
      return FALSE;
    }
    if (event->type != GDK_BUTTON_PRESS) return FALSE;
    press = {};
    press.device = gdk_event_get_device(reinterpret_cast<GdkEvent*>(event));
    press.time = event->time;
    press.x_root = static_cast<int>(event->x_root);
    press.y_root = static_cast<int>(event->y_root);
    press.held = true;
    return FALSE;
  }

  static gboolean on_button_release(GtkWidget*, GdkEventButton* event, gpointer data) {
    if (event->button == GDK_BUTTON_PRIMARY) static_cast<WindowRecord*>(data)->press.held = false;
    return FALSE;
  }

  // A new document starts without listeners; counts left from the previous one would
  // hold close requests for a page that no longer answers them. Its script counts the keys
  // it sees from nought.
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    if (event != WEBKIT_LOAD_COMMITTED) return;
    static_cast<WindowRecord*>(data)->listeners.clear();
    static_cast<WindowRecord*>(data)->keys_taken = 0;
  }

  static void on_destroy(GtkWidget*, gpointer data) {
    auto* window = static_cast<WindowRecord*>(data);
    Impl* shell = window->shell;
    window->alive = false;
    window->view = nullptr;
    if (window->background) g_clear_object(&window->background);
    std::erase_if(shell->windows, [window](const auto& one) { return one.get() == window; });
    if (shell->windows.empty()) shell->request_exit(0);
  }

  // Only the application's own pages may be shown; web links go to the browser.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
      return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        (on_app_origin(uri) || g_strcmp0(uri, "about:blank") == 0 || g_str_has_prefix(uri, "about:srcdoc")))
      return FALSE;
    if (uri && (g_str_has_prefix(uri, "http://") || g_str_has_prefix(uri, "https://")) &&
        webkit_navigation_action_is_user_gesture(action)) {
      auto opened = platform::open_in_browser(static_cast<Impl*>(data)->app, uri);
      if (!opened) std::fprintf(stderr, "quivet: could not open %s: %s\n", uri, opened.error().c_str());
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

  // ---- the bridge
  // The page posts its envelope as an object {id, key, call}; as JSON text it is read too.
  static Result<BridgeMessage> read_bridge_message(JSCValue* value) {
    if (jsc_value_is_string(value)) {
      char* text = jsc_value_to_string(value);
      auto message = parse_bridge_message(text);
      g_free(text);
      return message;
    }
    if (!jsc_value_is_object(value) || jsc_value_is_array(value)) return make_error("bridge message is not an object");
    auto property = [value](const char* name) {
      return std::unique_ptr<JSCValue, decltype(&g_object_unref)>(jsc_value_object_get_property(value, name),
                                                                  g_object_unref);
    };
    auto id = property("id");
    const auto number = call_id_from_number(id && jsc_value_is_number(id.get()) ? jsc_value_to_double(id.get()) : -1);
    if (!number) return make_error("bridge message without id");
    auto key = property("key");
    if (!key || !jsc_value_is_string(key.get())) return make_error("bridge message without key");
    using Text = std::unique_ptr<char, decltype(&g_free)>;
    auto text_of = [](JSCValue* string) { return Text(jsc_value_to_string(string), g_free); };
    Text key_text = text_of(key.get());
    auto call = property("call");
    Text call_text(nullptr, g_free);
    if (call && jsc_value_is_string(call.get())) call_text = text_of(call.get());
    return bridge_message_from_parts(*number, key_text ? key_text.get() : "",
                                     call_text ? std::optional<std::string_view>(call_text.get()) : std::nullopt);
  }

  static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto window = static_cast<std::weak_ptr<WindowRecord>*>(data)->lock();
    if (!window || !window->alive) return;
    // The bridge answers the application's own pages only.
    if (!on_app_origin(webkit_web_view_get_uri(window->view))) return;
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    auto message = read_bridge_message(value);
    if (!message || message->key != window->shell->bridge_key) return;
    if (startup_trace() && !window->shell->traced_bridge) {
      window->shell->traced_bridge = true;
      std::fprintf(stderr, "startup: first-bridge-call %.3f\n", epoch_ms());
    }
    if (message->refusal) {
      BridgeReply(window, message->id).reject(*message->refusal);
      return;
    }
    window->shell->dispatch(window, std::move(message).value());
  }

  // From the program's extension of the web process (page_bridge.hpp), for the application's
  // own pages only and with this launch's key: the page attached, or a large call.
  static gboolean on_page_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
    auto window = static_cast<std::weak_ptr<WindowRecord>*>(data)->lock();
    if (!window || !window->alive || !on_app_origin(webkit_web_view_get_uri(window->view))) return FALSE;
    const char* name = webkit_user_message_get_name(message);
    GVariant* parameters = webkit_user_message_get_parameters(message);
    const std::string& key = window->shell->bridge_key;
    if (g_strcmp0(name, page_bridge::kReady) == 0) {
      if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE_STRING) ||
          key != g_variant_get_string(parameters, nullptr))
        return FALSE;
      window->page_attached = true;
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
    const std::optional<uint64_t> id = call_id_from_number(number);
    if (!sent_key || key != sent_key || !id) return FALSE;
    // From here on the call is taken and gets exactly one answer.
    hold_large_buffers();
    BridgeMessage call;
    size_t in_own_file = 0;
    if (shared) {
      // Copied out before anything is checked: the web process can write the buffer meanwhile.
      std::optional<std::string> text = window->copy_call(buffer, length);
      if (!text) {
        call.id = *id;
        call.refusal = "the call is not in the shared buffer";
      } else if (beside) {
        call = bridge_message_with_text(*id, key, *text, split, argument);
      } else if (!text::is_valid_utf8(*text)) {
        call.id = *id;
        call.refusal = "the text is not valid UTF-8";
      } else {
        call = bridge_message_from_parts(*id, key, *text);
      }
    } else {
      GUnixFDList* files = webkit_user_message_get_fd_list(message);
      const int fd = files && g_unix_fd_list_get_length(files) == 1 ? g_unix_fd_list_get(files, 0, nullptr) : -1;
      // With a text beside the JSON, each part's UTF-8 is checked on its own.
      auto sealed = fd >= 0 ? SealedText::open(fd, kLargestSealedText, beside ? Utf8Check::Skipped : Utf8Check::Required)
                            : Result<SealedText>(make_error("the call came without its text"));
      if (fd >= 0) close(fd);
      // Read (or refused) in place, and unmapped once its parts are out.
      if (sealed) {
        in_own_file = sealed->text().size();
        call = beside ? bridge_message_with_text(*id, key, sealed->text(), split, argument)
                      : bridge_message_from_parts(*id, key, sealed->text());
      } else {
        call.id = *id;
        call.refusal = sealed.error();
      }
    }
    webkit_user_message_send_reply(message, webkit_user_message_new(page_bridge::kTaken, nullptr));
    // The next call of this size goes in a shared buffer; made once this one is on its way.
    if (in_own_file > 0) {
      auto* offer = new std::pair<std::weak_ptr<WindowRecord>, size_t>(window, in_own_file);
      g_idle_add_full(
          G_PRIORITY_DEFAULT_IDLE,
          [](gpointer data) -> gboolean {
            auto* offer = static_cast<std::pair<std::weak_ptr<WindowRecord>, size_t>*>(data);
            if (auto window = offer->first.lock()) window->offer_call_buffer(offer->second);
            return G_SOURCE_REMOVE;
          },
          offer, [](gpointer data) { delete static_cast<std::pair<std::weak_ptr<WindowRecord>, size_t>*>(data); });
    }
    if (call.refusal) {
      BridgeReply(window, call.id).reject(*call.refusal);
      return TRUE;
    }
    window->shell->dispatch(window, std::move(call));
    return TRUE;
  }

  // The view hears the pointer where it already is, as a move: the page's hover and the
  // tooltip are worked out again from what lies under it now.
  static void on_pointer_recheck(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer data) {
    auto window = static_cast<std::weak_ptr<WindowRecord>*>(data)->lock();
    if (!window || !window->alive || !on_app_origin(webkit_web_view_get_uri(window->view))) return;
    GtkWidget* view = GTK_WIDGET(window->view);
    GdkWindow* surface = gtk_widget_get_window(view);
    if (!surface) return;
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(surface)));
    if (!pointer) return;
    double x = 0, y = 0;
    GdkModifierType state = GdkModifierType(0);
    gdk_window_get_device_position_double(surface, pointer, &x, &y, &state);
    if (x < 0 || y < 0 || x >= gdk_window_get_width(surface) || y >= gdk_window_get_height(surface)) return;
    // Not during a press: a move then would be a drag.
    if (state & (GDK_BUTTON1_MASK | GDK_BUTTON2_MASK | GDK_BUTTON3_MASK)) return;
    int root_x = 0, root_y = 0;
    gdk_window_get_root_coords(surface, static_cast<int>(x), static_cast<int>(y), &root_x, &root_y);
    GdkEvent* event = gdk_event_new(GDK_MOTION_NOTIFY);
    event->motion.window = GDK_WINDOW(g_object_ref(surface));
    event->motion.send_event = TRUE;
    event->motion.time = gtk_get_current_event_time();
    event->motion.x = x;
    event->motion.y = y;
    event->motion.x_root = root_x;
    event->motion.y_root = root_y;
    event->motion.state = state;
    gdk_event_set_device(event, pointer);
    gtk_widget_event(view, event);
    gdk_event_free(event);
  }

  void dispatch(const std::shared_ptr<WindowRecord>& window, BridgeMessage message) {
    auto reply = std::make_shared<BridgeReply>(window, message.id);
    CommandCall call;
    call.name = message.cmd;
    call.payload = std::move(message.args);
    call.view = std::make_shared<GtkCallingView>(window);
    call.reply = reply;
    call.app = &app;
    if (!call.name.starts_with("plugin:")) {
      if (!invoke_handler || !invoke_handler(call)) reply->reject(not_found_message(message.cmd));
      return;
    }
    if (!command_allowed(context.permissions, message.cmd, window->label, true)) {
      reply->reject(acl_refusal(message.cmd));
      return;
    }
    std::string_view plugin, command;
    split_plugin_command(message.cmd, plugin, command);
    call.name = std::string(command);
    if (!plugins.contains(plugin)) {
      reply->reject(not_found_message(command));
      return;
    }
    run_plugin_command(window, std::string(plugin), call);
  }

  void run_plugin_command(const std::shared_ptr<WindowRecord>& window, const std::string& plugin,
                          CommandCall& call) {
    const WindowCommandRow* row = find_window_command(plugin, call.name);
    if (!row) return call.reply->reject(not_found_message(call.name));
    WindowCommand command{*this, window, call};
    row->handler(command);
  }

  // ---- the scheme
  // The entry page carries what its first screen shows, read now, so that the page draws it
  // in its first frame; the page's bridge calls still follow and stay the reference.
  void hand_start_up_state(InterfaceResponse& response) {
    if (response.status != 200 || response.key != kEntryPageKey || !start_up_state) return;
    std::string state = start_up_state(app);
    if (!state.empty()) insert_boot_block(response.body, state);
  }

  // ---- the bridge's large calls, over the scheme (bridge_protocol.hpp)
  // An empty answer: the status alone says whether the call was taken.
  static void finish_request(WebKitURISchemeRequest* request, int status) {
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

  static std::optional<std::string> read_body(WebKitURISchemeRequest* request, SoupMessageHeaders* headers) {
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
  static std::optional<uint64_t> call_id(const char* text) {
    if (!text) return std::nullopt;
    const std::string_view digits(text);
    uint64_t id = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || id > kLargestCallId)
      return std::nullopt;
    return id;
  }

  void answer_bridge_request(WebKitURISchemeRequest* request, BridgeRequest bridge) {
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    std::shared_ptr<WindowRecord> window;
    for (auto& one : windows)
      if (one->alive && view && one->view == view) window = one;
    // As on the script-message path: the application's own page only, carrying this
    // launch's key, which only the injected script knows.
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    const char* key = headers ? soup_message_headers_get_one(headers, "X-Quivet-Key") : nullptr;
    if (!window || !on_app_origin(webkit_web_view_get_uri(view)) || !key || bridge_key != key)
      return finish_request(request, 403);
    if (bridge != BridgeRequest::Call) return finish_request(request, 404);
    std::optional<uint64_t> id = call_id(soup_message_headers_get_one(headers, "X-Quivet-Call"));
    if (!id) return finish_request(request, 400);
    hold_large_buffers();
    std::optional<std::string> call = read_body(request, headers);
    BridgeMessage message = bridge_message_from_parts(
        *id, key, call ? std::optional<std::string_view>(*call) : std::nullopt);
    call.reset();
    // Taken: the page sends the calls after this one once it hears so.
    finish_request(request, 204);
    if (message.refusal) return BridgeReply(window, message.id).reject(*message.refusal);
    dispatch(window, std::move(message));
  }

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* shell = static_cast<Impl*>(data);
    const char* path = webkit_uri_scheme_request_get_path(request);
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    BridgeRequest bridge = classify_bridge_request(path ? path : "", method ? method : "GET");
    if (bridge != BridgeRequest::None) return shell->answer_bridge_request(request, bridge);
    InterfaceResponse response = serve_interface_file(shell->context.files, shell->context.config.content_security_policy,
                                                      kAppOrigin, webkit_uri_scheme_request_get_uri(request));
    shell->hand_start_up_state(response);
    gsize size = response.body.size();
    // The stream owns the unpacked file: one copy, freed once the web view has read it.
    auto* owned = new std::vector<uint8_t>(std::move(response.body));
    GBytes* bytes = g_bytes_new_with_free_func(owned->data(), size,
                                               [](gpointer data) { delete static_cast<std::vector<uint8_t>*>(data); }, owned);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* reply = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(reply, static_cast<guint>(response.status),
                                          response.status == 200 ? "OK" : "Internal Server Error");
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : response.headers) {
      if (name == "Content-Type") webkit_uri_scheme_response_set_content_type(reply, value.c_str());
      soup_message_headers_append(headers, name.c_str(), value.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(reply, headers);
    webkit_uri_scheme_request_finish_with_response(request, reply);
    g_object_unref(reply);
    shell->release_interface_pages_soon();
  }

  // The page asks for its files in bursts (the start, the editor's code with the first note):
  // the compressed files are given back once a burst is over, not after each file.
  void release_interface_pages_soon() {
    if (release_pages_source != 0) return;
    release_pages_source = g_timeout_add_seconds(
        1,
        [](gpointer data) -> gboolean {
          auto* shell = static_cast<Impl*>(data);
          shell->release_pages_source = 0;
          release_interface_pages(shell->context.files);
          // The start-up's transient buffers (the unpacked files, the vault's scan and its
          // reply) are freed by now but stay in the allocator's arenas.
          heap_give_back().give_back();
          return G_SOURCE_REMOVE;
        },
        this);
  }

  // ---- automation (WebDriver)
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "quivet");
    webkit_application_info_set_version(info, 0, 2, 0);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), data);
  }

  static WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
    auto* shell = static_cast<Impl*>(data);
    auto window = shell->create_window(shell->context.config.windows.front(), true);
    shell->run_setup_once();
    return window->view;
  }
};

namespace {

void remember_window_background(Shell::Impl* shell, WindowColour colour) {
  if (shell) shell->remember_background(colour);
}

}  // namespace

ShellBuilder::ShellBuilder(App& app) : app_(app) {}

ShellBuilder& ShellBuilder::plugin(std::string name) {
  plugins_.push_back(std::move(name));
  return *this;
}

ShellBuilder& ShellBuilder::setup(std::function<void(App&)> hook) {
  setup_ = std::move(hook);
  return *this;
}

ShellBuilder& ShellBuilder::invoke_handler(std::function<bool(CommandCall&)> handler) {
  invoke_handler_ = std::move(handler);
  return *this;
}

ShellBuilder& ShellBuilder::start_up_state(std::function<std::string(App&)> state) {
  start_up_state_ = std::move(state);
  return *this;
}

ShellBuilder& ShellBuilder::starts_light(std::function<bool(App&, bool)> light) {
  starts_light_ = std::move(light);
  return *this;
}

Result<std::unique_ptr<Shell>> ShellBuilder::build(AppContext context) {
  if (!gtk_init_check(nullptr, nullptr)) return make_error("failed to initialise GTK: cannot open display");
  auto impl = std::make_unique<Shell::Impl>(app_);
  impl->context = std::move(context);
  impl->setup_hook = std::move(setup_);
  impl->invoke_handler = std::move(invoke_handler_);
  impl->start_up_state = std::move(start_up_state_);
  impl->starts_light = std::move(starts_light_);
  for (const char* builtin : {"app", "event", "image", "menu", "path", "resources", "tray", "webview", "window"})
    impl->plugins.insert(builtin);
  for (auto& name : plugins_) impl->plugins.insert(name);
  impl->bridge_key = random_hex(32);
  const char* automation = std::getenv("QUIVET_AUTOMATION");
  impl->automation = automation && std::string_view(automation) == "1";

  // Local storage and the rest of the site data live in the user's data folder, so
  // the interface's stored state survives restarts.
  std::string data_dir = std::string(g_get_user_data_dir()) + "/" + impl->context.config.identifier + "/webview";
  std::string cache_dir = std::string(g_get_user_cache_dir()) + "/" + impl->context.config.identifier + "/webview";
  impl->background_file = std::filesystem::path(g_get_user_cache_dir()) / impl->context.config.identifier /
                          std::string(kRememberedBackgroundFile);
  impl->read_remembered_background();
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
  impl->web_context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  apply_memory_settings(impl->web_context);
  webkit_web_context_register_uri_scheme(impl->web_context, "quivet", Shell::Impl::on_scheme_request, impl.get(),
                                         nullptr);
  if (auto folder = page_extension_folder()) {
    webkit_web_context_set_web_extensions_directory(impl->web_context, folder->c_str());
    g_signal_connect(impl->web_context, "initialize-web-extensions",
                     G_CALLBACK(+[](WebKitWebContext* context, gpointer data) {
                       auto* shell = static_cast<Shell::Impl*>(data);
                       webkit_web_context_set_web_extensions_initialization_user_data(
                           context, g_variant_new("(ss)", shell->bridge_key.c_str(), kAppOrigin));
                     }),
                     impl.get());
  }
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl->web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "quivet");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "quivet");
  if (impl->automation) {
    webkit_web_context_set_automation_allowed(impl->web_context, TRUE);
    g_signal_connect(impl->web_context, "automation-started", G_CALLBACK(Shell::Impl::on_automation_started),
                     impl.get());
  }

  // The shell's services live as long as the shell; the registry only points at them.
  if (impl->plugins.contains("dialog") &&
      !app_.states().manage<platform::FolderPicker>(
          std::shared_ptr<platform::FolderPicker>(impl.get(), [](platform::FolderPicker*) {})))
    return make_error("state for type 'quivet::platform::FolderPicker' is already being managed");
  if (!app_.states().manage<WindowService>(std::shared_ptr<WindowService>(impl.get(), [](WindowService*) {})))
    return make_error("state for type 'quivet::WindowService' is already being managed");
  impl->install_app_hooks();
  return std::make_unique<Shell>(std::move(impl));
}

Shell::Shell(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Shell::~Shell() = default;

int Shell::run(const std::function<void(App&, RunEvent)>& on_run_event) {
  Impl& shell = *impl_;
  // Ready: the windows of the configuration, then the setup hook. Under WebDriver the
  // driver asks for the window instead, and the hook runs once it exists.
  if (!shell.automation) {
    for (const auto& definition : shell.context.config.windows) shell.create_window(definition, false);
    shell.run_setup_once();
  }
  if (on_run_event) on_run_event(shell.app, RunEvent::Ready);
  shell.loop_running = true;
  gtk_main();
  shell.loop_running = false;
  shell.write_remembered_background();
  if (on_run_event) on_run_event(shell.app, RunEvent::Exit);

  for (auto& window : std::vector(shell.windows))
    if (window->alive) gtk_widget_destroy(window->window);
  if (shell.relaunch) {
    // The same executable with the arguments this process received.
    std::vector<std::string> arguments = process_arguments();
    // The path of the launch, which an installed update has replaced in place.
    if (!updater::launched_executable().empty()) arguments.front() = updater::launched_executable().string();
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    GError* error = nullptr;
    if (!g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &error)) {
      std::fprintf(stderr, "quivet: relaunch failed: %s\n", error ? error->message : "unknown error");
      g_clear_error(&error);
    }
    return 0;
  }
  return shell.exit_code;
}

}  // namespace quivet
