// GTK 3 + WebKitGTK 4.1 backend of the window shell: its windows and their events. Everything
// here runs on the event-loop (main) thread except the event sink and the folder picker, which
// hand their work to it with g_main_context_invoke. The bridge's ways in and out are the
// transport's (bridge_transport.hpp, bridge_webkit.cpp).
#include "shell/shell.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "dispatch/dispatcher.hpp"
#include "platform/handoffs.hpp"
#include "quivet/json_writer.hpp"
#include "quivet/random.hpp"
#include "runtime/shell_services.hpp"
#include "shell/boot_block.hpp"
#include "shell/bridge_protocol.hpp"
#include "shell/file_dialogs.hpp"
#include "shell/gtk_window.hpp"
#include "shell/page_bridge.hpp"
#include "shell/relaunch.hpp"
#include "shell/web_painting.hpp"
#include "shell/window_background.hpp"
#include "shell/window_commands.hpp"
#include "shell/window_icon.hpp"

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

// ---- memory of the web processes

// The interface is one page that fetches its code ahead and runs it later: the start's modules
// are preloaded while the first frame is drawn, the editor's files right after the first screen.
// A resource that no one uses yet is dead to the web view's memory cache, and the document
// viewer's model keeps no dead resource at all, so each of those files was fetched and unpacked
// again when its import came (a tenth of the page's start). The document browser's model keeps
// dead resources up to a bounded size (an eighth to a quarter of its capacity, released under
// memory pressure) and the notes' images from the web in a bounded disk cache; the page never
// navigates, so its back-forward page cache stays empty.
void apply_memory_settings(WebKitWebContext* context) {
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
}

}  // namespace

struct Shell::Impl : public platform::FolderPicker, public WindowService, public WindowHost {
  App& app;
  AppContext context;
  std::set<std::string, std::less<>> plugins;
  std::function<void(App&)> setup_hook;
  std::function<bool(CommandCall&)> invoke_handler;
  std::function<std::string(App&)> start_up_state;
  std::function<bool(App&, bool)> starts_light;
  // The last background the page set, kept for the next start's first frame.
  std::optional<RememberedBackground> background;
  WebKitWebContext* web_context = nullptr;
  std::string key;  // the bridge's, for this launch
  std::vector<std::shared_ptr<WindowRecord>> windows;
  bool automation = false;
  bool setup_done = false;
  bool loop_running = false;
  bool relaunch = false;
  bool traced_bridge = false;
  int exit_code = 0;

  explicit Impl(App& a) : app(a) {}

  ~Impl() override {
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
  const std::string& bridge_key() const override { return key; }
  void remember_background(WindowColour colour) override {
    if (background) background->remember(colour);
  }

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
    record->host = this;
    record->label = definition.label;

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    record->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                                "user-content-manager", content, "is-controlled-by-automation",
                                                controlled_by_automation, nullptr));
    connect_bridge(record, content);
    connect_pointer_recheck(record, content);
    std::string script = bridge_script(key);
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
    track_presses(*record);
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
    const WindowColour start = background && background->colour()
                                   ? *background->colour()
                                   : first_launch_background(starts_light && starts_light(app, system_prefers_dark()));
    (void)paint_window_background(*record, start);
    paint_view_background(*record, start);

    windows.push_back(record);
    gtk_widget_show_all(record->window);
    webkit_web_view_load_uri(record->view, app_url(definition).c_str());
    return record;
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
    auto* shell = static_cast<Impl*>(window->host);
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

  void run_call(const std::shared_ptr<WindowRecord>& window, BridgeMessage message) override {
    if (startup_trace() && !traced_bridge) {
      traced_bridge = true;
      std::fprintf(stderr, "startup: first-bridge-call %.3f\n", epoch_ms());
    }
    auto reply = bridge_reply(window, message.id);
    CommandCall call;
    call.name = message.cmd;
    call.payload = std::move(message.args);
    call.view = calling_view(window);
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

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* shell = static_cast<Impl*>(data);
    const char* path = webkit_uri_scheme_request_get_path(request);
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    BridgeRequest bridge = classify_bridge_request(path ? path : "", method ? method : "GET");
    if (bridge != BridgeRequest::None) {
      WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
      std::shared_ptr<WindowRecord> window;
      for (auto& one : shell->windows)
        if (one->alive && view && one->view == view) window = one;
      return answer_bridge_request(request, bridge, window);
    }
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
    // The page asks for its files in bursts (the start, the editor's code with the first note):
    // the compressed files are given back once a burst is over, not after each file, and so is
    // what the start freed (the unpacked files, the vault's scan and its reply), which stays in
    // the allocator's arenas until then.
    program_memory().after_burst([files = shell->context.files] { release_interface_pages(files); });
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
  impl->key = random_hex(32);
  const char* automation = std::getenv("QUIVET_AUTOMATION");
  impl->automation = automation && std::string_view(automation) == "1";

  // Local storage and the rest of the site data live in the user's data folder, so
  // the interface's stored state survives restarts.
  std::string data_dir = std::string(g_get_user_data_dir()) + "/" + impl->context.config.identifier + "/webview";
  std::string cache_dir = std::string(g_get_user_cache_dir()) + "/" + impl->context.config.identifier + "/webview";
  impl->background.emplace(std::filesystem::path(g_get_user_cache_dir()) / impl->context.config.identifier /
                           std::string(kRememberedBackgroundFile));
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
                           context, g_variant_new("(ss)", shell->key.c_str(), kAppOrigin));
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
  if (shell.background) shell.background->write();
  if (on_run_event) on_run_event(shell.app, RunEvent::Exit);

  for (auto& window : std::vector(shell.windows))
    if (window->alive) gtk_widget_destroy(window->window);
  if (shell.relaunch) {
    relaunch_program();
    return 0;
  }
  return shell.exit_code;
}

}  // namespace quivet
