#include "shell/window_commands.hpp"

#include <array>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "command_call/args.hpp"
#include "shell/builtin_commands.hpp"
#include "crash_reports/crash_reports.hpp"
#include "quivet/json_writer.hpp"
#include "shell/file_dialogs.hpp"
#include "shell/path_resolver.hpp"
#include "updater/commands.hpp"

namespace quivet {

namespace {

GtkWindow* gtk_window_of(WindowCommand& command) { return GTK_WINDOW(command.window->window); }

void is_maximized(WindowCommand& command) {
  command.call.reply->resolve(gtk_window_is_maximized(gtk_window_of(command)) ? "true" : "false");
}

void minimize(WindowCommand& command) {
  gtk_window_iconify(gtk_window_of(command));
  command.call.reply->resolve("null");
}

void toggle_maximize(WindowCommand& command) {
  GtkWindow* window = gtk_window_of(command);
  if (gtk_window_is_maximized(window)) gtk_window_unmaximize(window);
  else gtk_window_maximize(window);
  command.call.reply->resolve("null");
}

void close(WindowCommand& command) {
  command.call.reply->resolve("null");
  command.host.close_request(command.window);
}

void destroy(WindowCommand& command) {
  command.call.reply->resolve("null");
  // After the reply has been evaluated, outside the view's own signal handler.
  std::weak_ptr<WindowRecord> weak = command.window;
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer data) -> gboolean {
        if (auto target = static_cast<std::weak_ptr<WindowRecord>*>(data)->lock())
          if (target->alive) gtk_widget_destroy(target->window);
        return G_SOURCE_REMOVE;
      },
      new std::weak_ptr<WindowRecord>(weak), [](gpointer data) { delete static_cast<std::weak_ptr<WindowRecord>*>(data); });
}

gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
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

gboolean on_button_release(GtkWidget*, GdkEventButton* event, gpointer data) {
  if (event->button == GDK_BUTTON_PRIMARY) static_cast<WindowRecord*>(data)->press.held = false;
  return FALSE;
}

// The page asks for a move from its press handlers, more than once for one press when
// both the injected drag region and the page's own handler see it. One press starts at
// most one move, and only while its button is still down: a move started after the
// release would keep the window stuck to the pointer until the next click. A request
// that starts no move still succeeds; there is nothing for the page to report.
void start_dragging(WindowCommand& command) {
  auto& window = *command.window;
  auto& reply = *command.call.reply;
  auto& press = window.press;
  GdkWindow* surface = gtk_widget_get_window(window.window);
  if (!surface) return reply.reject("window is not shown");
  if (!press.held || press.moved || press.double_press || !press.device) return reply.resolve("null");
  GdkModifierType state = GdkModifierType(0);
  gdk_device_get_state(press.device, surface, nullptr, &state);
  if (!(state & GDK_BUTTON1_MASK)) {
    press.held = false;
    return reply.resolve("null");
  }
  press.moved = true;
  gdk_window_begin_move_drag_for_device(surface, press.device, GDK_BUTTON_PRIMARY, press.x_root, press.y_root,
                                        press.time);
  reply.resolve("null");
}

void set_theme(WindowCommand& command) {
  auto& call = command.call;
  auto theme = args::take_optional_text(call, "theme");
  if (!theme) return call.reply->reject(theme.error());
  const std::optional<std::string>& value = *theme;
  if (value && *value != "light" && *value != "dark")
    return call.reply->reject(
        args::argument_error(call, "theme", "unknown variant `" + *value + "`, expected `light` or `dark`").message);
  // The window draws no native frame here and its background follows the theme through
  // window_set_background_color, so the theme has nothing left to restyle. Above all it must
  // not change the process-wide GTK settings: the web view reads its system colour preference
  // from them, and "Follow system" would then follow this call instead of the desktop.
  call.reply->resolve("null");
}

void listen(WindowCommand& command) {
  auto& call = command.call;
  auto& window = *command.window;
  auto event = args::take_text(call, "event");
  if (!event) return call.reply->reject(event.error());
  if (call.name == "listen") {
    auto handler = args::take_u64(call, "handler");
    if (!handler) return call.reply->reject(handler.error());
    ++window.listeners[*event];
    return call.reply->resolve(std::to_string(*handler));
  }
  auto id = args::take_u64(call, "eventId");
  if (!id) return call.reply->reject(id.error());
  auto found = window.listeners.find(*event);
  if (found != window.listeners.end() && --found->second <= 0) window.listeners.erase(found);
  call.reply->resolve("null");
}

// A page's event goes the same way as the native side's: to every listening page.
void emit(WindowCommand& command) {
  auto& call = command.call;
  auto event = args::take_text(call, "event");
  if (!event) return call.reply->reject(event.error());
  nlohmann::json payload = nullptr;
  if (const auto* arguments = std::get_if<json::Value>(&call.payload))
    if (const json::Value* value = arguments->find("payload")) payload = json::to_nlohmann(*value);
  command.host.application().emit(*event, payload);
  call.reply->resolve("null");
}

void version(WindowCommand& command) {
  command.call.reply->resolve(json::compact(nlohmann::json(command.host.application_context().package.version)));
}

void resolve_directory(WindowCommand& command) {
  auto& call = command.call;
  auto directory = args::take_text(call, "directory");
  if (!directory) return call.reply->reject(directory.error());
  auto path = resolve_directory(*directory, command.host.application(),
                                command.host.application_context().config.identifier);
  if (!path) return call.reply->reject(path.error());
  call.reply->resolve(json::compact(nlohmann::json(*path)));
}

void file_dialog(WindowCommand& command) { show_file_dialog(gtk_window_of(command), command.call); }

void restart(WindowCommand& command) {
  command.call.reply->resolve("null");
  command.host.restart();
}

void crash_report(WindowCommand& command) { crash_reports::run_crash_report_command(command.call); }

void updater_command(WindowCommand& command) {
  const AppContext& context = command.host.application_context();
  auto found = context.config.plugins.find("updater");
  updater::run_updater_command(command.call, found == context.config.plugins.end() ? nlohmann::json() : *found,
                               context.package.version);
}

const std::array<WindowCommandRow, 18> kRows = {{
    {"window", "is_maximized", CommandMode::Loop, is_maximized},
    {"window", "minimize", CommandMode::Loop, minimize},
    {"window", "toggle_maximize", CommandMode::Loop, toggle_maximize},
    {"window", "internal_toggle_maximize", CommandMode::Loop, toggle_maximize},
    {"window", "close", CommandMode::Loop, close},
    {"window", "destroy", CommandMode::Loop, destroy},
    {"window", "start_dragging", CommandMode::Loop, start_dragging},
    {"window", "set_theme", CommandMode::Loop, set_theme},
    {"event", "listen", CommandMode::Loop, listen},
    {"event", "unlisten", CommandMode::Loop, listen},
    {"event", "emit", CommandMode::Loop, emit},
    {"app", "version", CommandMode::Loop, version},
    {"path", "resolve_directory", CommandMode::Loop, resolve_directory},
    {"dialog", "open", CommandMode::Loop, file_dialog},
    {"dialog", "save", CommandMode::Loop, file_dialog},
    {"process", "restart", CommandMode::Loop, restart},
    {"sentry", "", CommandMode::Loop, crash_report},
    {"updater", "", CommandMode::Loop, updater_command},
}};

}  // namespace

const WindowCommandRow* find_window_command(std::string_view plugin, std::string_view command) {
  for (const auto& row : kRows)
    if (row.plugin == plugin && (row.command.empty() || row.command == command)) return &row;
  return find_builtin_command(plugin, command);
}

void track_presses(WindowRecord& window) {
  g_signal_connect(window.view, "button-press-event", G_CALLBACK(on_button_press), &window);
  g_signal_connect(window.view, "button-release-event", G_CALLBACK(on_button_release), &window);
}

}  // namespace quivet
