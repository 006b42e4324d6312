// The pointer and the system's tooltip: the view looks at the pointer again when a title under it
// changes, and under automation the tooltip on screen goes to the page, which WebDriver cannot read.
#include "shell/gtk_window.hpp"

namespace quivet {

namespace {

struct TooltipWatch {
  std::weak_ptr<WindowRecord> window;
  std::optional<std::string> sent;
};

std::string label_text_in(GtkWidget* widget) {
  if (GTK_IS_LABEL(widget)) return gtk_label_get_text(GTK_LABEL(widget));
  if (!GTK_IS_CONTAINER(widget)) return {};
  std::string found;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  for (GList* child = children; child && found.empty(); child = child->next) found = label_text_in(GTK_WIDGET(child->data));
  g_list_free(children);
  return found;
}

std::string shown_tooltip() {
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

// The view hears the pointer where it already is, as a move: the page's hover and the
// tooltip are worked out again from what lies under it now.
void on_pointer_recheck(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer data) {
  auto window = static_cast<std::weak_ptr<WindowRecord>*>(data)->lock();
  if (!window || !window->alive || !page_bridge::on_origin(kAppOrigin, webkit_web_view_get_uri(window->view))) return;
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

}  // namespace

void watch_tooltip(const std::shared_ptr<WindowRecord>& record) {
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

void connect_pointer_recheck(const std::shared_ptr<WindowRecord>& window, WebKitUserContentManager* content) {
  webkit_user_content_manager_register_script_message_handler(content, "quivetPointer");
  g_signal_connect_data(content, "script-message-received::quivetPointer", G_CALLBACK(on_pointer_recheck),
                        new std::weak_ptr<WindowRecord>(window),
                        [](gpointer data, GClosure*) { delete static_cast<std::weak_ptr<WindowRecord>*>(data); },
                        GConnectFlags(0));
}

}  // namespace quivet
