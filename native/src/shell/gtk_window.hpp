// What the GTK backend's files share: one window with its web view and the wire its bridge
// transport sends through, the shell as the window commands see it, and the hop to the
// event-loop thread. GTK and WebKit types appear here, so only the backend includes it.
#pragma once

#include <algorithm>
#include <cstring>
#include <filesystem>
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
#include "shell/bridge_transport.hpp"
#include "shell/page_bridge.hpp"
#include "shell/sealed_text.hpp"
#include "shell/shell.hpp"
#include "shell/window_background.hpp"

namespace quivet {

// Runs `work` on the event-loop thread (at once when already on it).
void on_main_thread(std::function<void()> work);

class WindowHost;

// One window with its single web view, and the wire its bridge transport sends through
// (bridge_webkit.cpp). Shared with reply channels, which may outlive the window: `alive`
// (touched on the main thread only) tells them it is gone.
struct WindowRecord : PageWire, std::enable_shared_from_this<WindowRecord> {
  WindowHost* host = nullptr;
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
  BridgeTransport transport{*this, [] { program_memory().large_text_crossing(); }};
  guint let_go_of_buffers = 0;

  ~WindowRecord() override {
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

  void emit(const std::string& event, const std::string& payload) { transport.emit(event, payload); }

  bool open() const override { return alive && view; }
  void call_settle(uint64_t id, bool ok, std::string text, std::string_view kind) override;
  void call_dispatch(const std::string& event, const std::string& text) override;
  void evaluate(const std::string& script) override;
  void send_answer(const Answer& answer, int fd, std::optional<size_t> length,
                   std::function<void(bool delivered)> done) override;
  void send_call_buffer(uint64_t number, int fd, std::function<void(bool taken)> done) override;
  void keep_buffers_a_while() override;
};

// The bridge's ways in over WebKit (bridge_webkit.cpp): each reads a call's parts, has the
// transport make its message and hands it to the host, a refusal answered at once.
// Posted messages and the extension's messages of `window`'s view:
void connect_bridge(const std::shared_ptr<WindowRecord>& window, WebKitUserContentManager* content);
// A request for the bridge's folder of the program's scheme, from `window`'s view (null: from
// no window's view).
void answer_bridge_request(WebKitURISchemeRequest* request, BridgeRequest bridge,
                           const std::shared_ptr<WindowRecord>& window);
// The reply channel of call `id` from `window`'s page.
std::shared_ptr<ReplyChannel> bridge_reply(std::shared_ptr<WindowRecord> window, uint64_t id);

// ---- the window's background (gtk_background.cpp)
Status paint_window_background(WindowRecord& window, WindowColour colour);
void paint_view_background(WindowRecord& window, WindowColour colour);
// As the web view decides whether the page's system prefers a dark colour scheme.
bool system_prefers_dark();
// The window and view a call came from, for the commands that paint them.
std::shared_ptr<CallingView> calling_view(std::shared_ptr<WindowRecord> window);

// The last background the page set, kept in `file` for the next start's first frame.
class RememberedBackground {
 public:
  explicit RememberedBackground(std::filesystem::path file);
  RememberedBackground(const RememberedBackground&) = delete;
  RememberedBackground& operator=(const RememberedBackground&) = delete;
  ~RememberedBackground();
  const std::optional<WindowColour>& colour() const { return colour_; }
  void remember(WindowColour colour);
  // Writes a colour not written yet (at exit).
  void write();

 private:
  std::filesystem::path file_;
  std::optional<WindowColour> colour_;
  bool unsaved_ = false;
  guint write_source_ = 0;
};

// ---- the pointer and the system's tooltip (gtk_pointer.cpp)
// Under automation only, the text of the tooltip on screen ("" when none is) goes to the page as
// the event "automation:tooltip" whenever it changes; it is looked at ten times a second.
void watch_tooltip(const std::shared_ptr<WindowRecord>& window);
// The page's "quivetPointer" messages make the view hear the pointer where it is again.
void connect_pointer_recheck(const std::shared_ptr<WindowRecord>& window, WebKitUserContentManager* content);

// ---- QUIVET_STARTUP_TRACE=1 (gtk_startup_trace.cpp)
bool startup_trace();
double epoch_ms();
// Connected to a view's "load-changed": writes the page's first contentful paint once known.
void on_load_traced(WebKitWebView* view, WebKitLoadEvent event, gpointer);

// The shell as the window commands use it.
class WindowHost {
 public:
  virtual ~WindowHost() = default;
  virtual App& application() = 0;
  virtual const AppContext& application_context() const = 0;
  // A close request: the page decides while it listens, otherwise the window goes.
  virtual void close_request(const std::shared_ptr<WindowRecord>& window) = 0;
  // This launch's bridge key, which only the injected script knows.
  virtual const std::string& bridge_key() const = 0;
  // Runs a call from `window`'s page that the bridge took.
  virtual void run_call(const std::shared_ptr<WindowRecord>& window, BridgeMessage message) = 0;
  // The background the page set last, for the next start.
  virtual void remember_background(WindowColour colour) = 0;
  // Ends the event loop; the program then starts again with the same arguments.
  virtual void restart() = 0;
};

}  // namespace quivet
