// What the GTK backend's files share: one window with its web view, the shell as the
// window commands see it, and the hop to the event-loop thread. GTK and WebKit types
// appear here, so only the backend includes it.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "runtime/app.hpp"
#include "shell/app_context.hpp"
#include "shell/bridge_protocol.hpp"
#include "shell/shell.hpp"

namespace quivet {

// Runs `work` on the event-loop thread (at once when already on it).
void on_main_thread(std::function<void()> work);

// One window with its single web view. Shared with reply channels, which may outlive
// the window: `alive` (touched on the main thread only) tells them it is gone.
struct WindowRecord {
  Shell::Impl* shell = nullptr;
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  GtkCssProvider* background = nullptr;
  std::map<std::string, int> listeners;
  int width = 0;
  int height = 0;
  bool alive = true;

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
  void emit(const std::string& event, const std::string& payload) { evaluate(dispatch_script(event, payload)); }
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
