// The window shell over GTK 3 and WebKitGTK: builder, plugins, hooks, window "main"
// with its web view, the quivet:// scheme, the command bridge and the event loop.
// Every GTK and WebKit call of the program lives under this folder.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "runtime/app.hpp"
#include "command_call/command_call.hpp"
#include "shell/app_context.hpp"

namespace quivet {

enum class RunEvent { Ready, Exit };

class Shell;

class ShellBuilder {
 public:
  explicit ShellBuilder(App& app);

  // Plugins answer the "plugin:<name>|..." commands; the built-in ones are always there.
  ShellBuilder& plugin(std::string name);
  ShellBuilder& setup(std::function<void(App&)> hook);
  ShellBuilder& invoke_handler(std::function<bool(CommandCall&)> handler);
  // The state the entry page carries for its first screen, as a JSON text, read each time
  // the page is served (see boot_block.hpp). Without it the page boots through the bridge.
  ShellBuilder& start_up_state(std::function<std::string(App&)> state);
  // Whether a window with no remembered background starts light (see window_background.hpp),
  // given whether the system prefers dark. Without it the window starts dark.
  ShellBuilder& starts_light(std::function<bool(App&, bool system_prefers_dark)> light);

  // Initialises GTK and the web context. Fails when no display can be opened.
  Result<std::unique_ptr<Shell>> build(AppContext context);

 private:
  App& app_;
  std::vector<std::string> plugins_;
  std::function<void(App&)> setup_;
  std::function<bool(CommandCall&)> invoke_handler_;
  std::function<std::string(App&)> start_up_state_;
  std::function<bool(App&, bool)> starts_light_;
};

class Shell {
 public:
  struct Impl;
  explicit Shell(std::unique_ptr<Impl> impl);
  ~Shell();

  // Runs the event loop until the last window is gone or an exit is requested, then
  // calls `on_run_event` with Exit, relaunches when asked and returns the exit code.
  int run(const std::function<void(App&, RunEvent)>& on_run_event);

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace quivet
