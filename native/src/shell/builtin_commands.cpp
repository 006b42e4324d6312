/*
 * Answers the page's built-in shell commands: a plugin and command name are looked up in one
 * constant table, and the row found names the handler to run. A handler reads its arguments from
 * the call, asks GTK, GDK, WebKitGTK or the path helpers, and resolves or rejects the call's
 * reply. Local helpers such as take_number and take_resource reject the reply themselves on bad
 * input, so a handler that gets nothing back from them must return without answering again.
 * Images, menus and trays live in one process-wide table under numeric ids, which the page
 * receives on creation and passes back in later calls. Where several rows share a handler, it
 * tells them apart by the command name.
 */
#include "shell/builtin_commands.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "command_call/args.hpp"
#include "quivet/json_writer.hpp"
#include "shell/path_commands.hpp"
#include "quivet/strict_json.hpp"

namespace quivet {

namespace {

using Json = nlohmann::json;

// ---- replies and arguments

void answer(WindowCommand& command, const Json& value) { command.call.reply->resolve(json::compact(value)); }
void answer_null(WindowCommand& command) { command.call.reply->resolve("null"); }
void refuse(WindowCommand& command, const std::string& message) { command.call.reply->reject(message); }

// Finds an argument without judging its type. A failed lookup gives null, so callers treat it like
// a missing key.
const json::Value* argument(WindowCommand& command, std::string_view key) {
  auto found = args::member(command.call, key);
  return found ? *found : nullptr;
}

// Folds the three ways a parsed value can hold a number into a double; text, null and other kinds
// give nothing. Whole numbers above 2^53 can lose their last digits here, so this suits
// coordinates and positions, while resource ids are read as integers.
std::optional<double> number_of(const json::Value* value) {
  if (!value) return std::nullopt;
  switch (value->kind) {
    case json::Value::Kind::Unsigned: return static_cast<double>(value->unsigned_number);
    case json::Value::Kind::Signed: return static_cast<double>(value->signed_number);
    case json::Value::Kind::Float: return value->float_number;
    default: return std::nullopt;
  }
}

// A required number argument, refused with the wrappers' wording.
std::optional<double> take_number(WindowCommand& command, std::string_view key) {
  const json::Value* value = argument(command, key);
  if (auto number = number_of(value)) return number;
  auto& call = command.call;
  // The reason tells a wrong type apart from a missing key. The call is answered right here, so a
  // caller that gets nothing back has only to return.
  std::string reason = value ? "invalid type: expected a number"
                             : "command " + call.name + " missing required key " + std::string(key);
  refuse(command, args::argument_error(call, key, reason).message);
  return std::nullopt;
}

// The bytes of an argument sent as an array of numbers 0..255.
std::optional<std::vector<uint8_t>> take_bytes(WindowCommand& command, std::string_view key) {
  const json::Value* value = argument(command, key);
  auto& call = command.call;
  // A missing argument and one of another kind are both refused, with different reasons. An empty
  // array passes and gives an empty vector.
  if (!value || value->kind != json::Value::Kind::Array) {
    refuse(command, args::argument_error(call, key, value ? "invalid type: expected a sequence of bytes"
                                                          : "command " + call.name + " missing required key " +
                                                                std::string(key))
                        .message);
    return std::nullopt;
  }
  std::vector<uint8_t> bytes;
  bytes.reserve(value->items.size());
  for (const auto& item : value->items) {
    // One bad element refuses the whole array: [0, 255] passes, [0, 256] does not. A number held
    // as Signed or Float is refused too, even when its value would fit, so the cast below cannot
    // change a value.
    if (item.kind != json::Value::Kind::Unsigned || item.unsigned_number > 255) {
      refuse(command, args::argument_error(call, key, "invalid value: expected a byte").message);
      return std::nullopt;
    }
    bytes.push_back(static_cast<uint8_t>(item.unsigned_number));
  }
  return bytes;
}

// ---- the window's geometry, in physical pixels as the page expects them

GtkWindow* gtk_window_of(WindowCommand& command) { return GTK_WINDOW(command.window->window); }
// A GTK widget has no surface until it is realized, so this can be null and callers check it
// before handing it to GDK.
GdkWindow* surface_of(WindowCommand& command) { return gtk_widget_get_window(command.window->window); }
int scale_of(WindowCommand& command) { return gtk_widget_get_scale_factor(command.window->window); }

// GDK measures in logical pixels, so each coordinate is multiplied by the scale: (10, 20) at scale
// 2 becomes x 40 / 2 * 2 = 20 and y 40.
Json position(int x, int y, int scale) { return {{"x", x * scale}, {"y", y * scale}}; }
Json size(int width, int height, int scale) { return {{"width", width * scale}, {"height", height * scale}}; }

// A null monitor gives JSON null, so callers can pass on what GDK returned without a check of
// their own. The monitor's own scale is used and not the window's: an area of 1280x720 at scale 2
// is reported as 2560x1440.
Json monitor_record(GdkMonitor* monitor) {
  if (!monitor) return nullptr;
  GdkRectangle area{}, work{};
  gdk_monitor_get_geometry(monitor, &area);
  gdk_monitor_get_workarea(monitor, &work);
  int scale = gdk_monitor_get_scale_factor(monitor);
  const char* model = gdk_monitor_get_model(monitor);
  // GDK does not know the model of every monitor; the name is then null rather than an empty text.
  return {{"name", model ? Json(model) : Json(nullptr)},
          {"size", size(area.width, area.height, scale)},
          {"position", position(area.x, area.y, scale)},
          {"workArea", {{"position", position(work.x, work.y, scale)}, {"size", size(work.width, work.height, scale)}}},
          {"scaleFactor", static_cast<double>(scale)}};
}

// A window without a surface counts as having no flag set, so has_state answers false for it.
GdkWindowState state_of(WindowCommand& command) {
  GdkWindow* surface = surface_of(command);
  return surface ? gdk_window_get_state(surface) : GdkWindowState(0);
}

// The origin is where the window's own surface starts on the screen, inside any frame the window
// manager draws. Without a surface the answer is 0, 0.
void inner_position(WindowCommand& command) {
  int x = 0, y = 0;
  if (GdkWindow* surface = surface_of(command)) gdk_window_get_origin(surface, &x, &y);
  answer(command, position(x, y, scale_of(command)));
}

// Unlike inner_position this includes the window manager's frame. The zeroed rectangle is the
// answer while there is no surface.
void outer_position(WindowCommand& command) {
  GdkRectangle frame{};
  if (GdkWindow* surface = surface_of(command)) gdk_window_get_frame_extents(surface, &frame);
  answer(command, position(frame.x, frame.y, scale_of(command)));
}

// Measures the web view when there is one, so other widgets in the window do not count; otherwise
// the window's own allocation stands in.
void inner_size(WindowCommand& command) {
  GtkWidget* content = command.window->view ? GTK_WIDGET(command.window->view) : command.window->window;
  answer(command, size(gtk_widget_get_allocated_width(content), gtk_widget_get_allocated_height(content),
                       scale_of(command)));
}

void outer_size(WindowCommand& command) {
  GdkRectangle frame{};
  if (GdkWindow* surface = surface_of(command)) gdk_window_get_frame_extents(surface, &frame);
  answer(command, size(frame.width, frame.height, scale_of(command)));
}

void scale_factor(WindowCommand& command) { answer(command, static_cast<double>(scale_of(command))); }

// The window's yes-or-no questions: a state flag of its surface, or a GTK getter.
template <GdkWindowState Flag>
void has_state(WindowCommand& command) {
  // The comparison makes a real bool of the masked flags, so the page receives true or false and
  // not the flag's number.
  answer(command, (state_of(command) & Flag) != 0);
}
template <gboolean (*Get)(GtkWindow*)>
void window_says(WindowCommand& command) {
  // A gboolean is an int; without the comparison the JSON would hold 1 or 0 instead of true or
  // false.
  answer(command, Get(gtk_window_of(command)) != FALSE);
}
template <gboolean (*Get)(GtkWidget*)>
void widget_says(WindowCommand& command) {
  answer(command, Get(command.window->window) != FALSE);
}
// GTK offers no getter for this, so the answer is constant.
void is_minimizable(WindowCommand& command) { answer(command, true); }

void title(WindowCommand& command) {
  // GTK returns null while no title has been set, and a null pointer must not reach the JSON
  // string constructor.
  const char* text = gtk_window_get_title(gtk_window_of(command));
  answer(command, text ? text : "");
}

void theme(WindowCommand& command) {
  // g_object_get writes a whole gboolean through the pointer, so this variable must have that
  // type; a bool would be too small.
  gboolean dark = FALSE;
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
  answer(command, dark ? "dark" : "light");
}

void get_all_windows(WindowCommand& command) { answer(command, Json::array({command.window->label})); }

// Names of mobile systems' scenes and activities: none here.
void none(WindowCommand& command) { answer_null(command); }

void current_monitor(WindowCommand& command) {
  GdkWindow* surface = surface_of(command);
  // Without a surface GDK cannot be asked which monitor the window is on, so the page gets null.
  answer(command, surface ? monitor_record(gdk_display_get_monitor_at_window(gdk_display_get_default(), surface))
                          : Json(nullptr));
}

void primary_monitor(WindowCommand& command) {
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  // Some displays name no primary monitor, so the first one is used instead. With no monitors at
  // all the pointer stays null and monitor_record turns it into JSON null.
  if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  answer(command, monitor_record(monitor));
}

void available_monitors(WindowCommand& command) {
  GdkDisplay* display = gdk_display_get_default();
  Json all = Json::array();
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) all.push_back(monitor_record(gdk_display_get_monitor(display, i)));
  answer(command, all);
}

// The monitor whose area holds the point (physical pixels); null outside every monitor.
void monitor_from_point(WindowCommand& command) {
  // take_number has already answered when it gives nothing. Returning before y is read keeps a
  // call with two bad numbers from being answered twice.
  auto x = take_number(command, "x");
  if (!x) return;
  auto y = take_number(command, "y");
  if (!y) return;
  GdkDisplay* display = gdk_display_get_default();
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    GdkRectangle area{};
    gdk_monitor_get_geometry(monitor, &area);
    int scale = gdk_monitor_get_scale_factor(monitor);
    // Each rectangle is scaled by its monitor's own factor and is half open: the left and top
    // edges belong to it, the right and bottom ones do not. For a monitor at x 0, 1920 wide, scale
    // 1, the point 1919.5 is inside and 1920 is not, so two monitors side by side do not both
    // claim the border. The first match wins.
    if (*x >= area.x * scale && *x < (area.x + area.width) * scale && *y >= area.y * scale &&
        *y < (area.y + area.height) * scale)
      return answer(command, monitor_record(monitor));
  }
  answer_null(command);
}

void cursor_position(WindowCommand& command) {
  GdkDisplay* display = gdk_display_get_default();
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
  int x = 0, y = 0;
  // A seat can lack a pointer, for example with touch input only; the answer is then 0, 0.
  if (pointer) gdk_device_get_position(pointer, nullptr, &x, &y);
  answer(command, position(x, y, scale_of(command)));
}

// ---- web view

void get_all_webviews(WindowCommand& command) {
  // The braces nest as one list holding one element, whose two key and value pairs become an
  // object. The view and its window share one label.
  answer(command, Json::array({{{"label", command.window->label}, {"windowLabel", command.window->label}}}));
}

void webview_position(WindowCommand& command) {
  GtkAllocation area{};
  // An allocation is relative to the surrounding window and not to the screen. Without a view the
  // zeroed rectangle is answered.
  if (command.window->view) gtk_widget_get_allocation(GTK_WIDGET(command.window->view), &area);
  answer(command, position(area.x, area.y, scale_of(command)));
}

void webview_size(WindowCommand& command) {
  GtkAllocation area{};
  if (command.window->view) gtk_widget_get_allocation(GTK_WIDGET(command.window->view), &area);
  answer(command, size(area.width, area.height, scale_of(command)));
}

// The inspector opens only where the view was built with developer tools; elsewhere the
// request does nothing, as a release build's does.
void internal_toggle_devtools(WindowCommand& command) {
  WebKitWebView* view = command.window->view;
  if (view && webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(view))) {
    WebKitWebInspector* inspector = webkit_web_view_get_inspector(view);
    // The inspector has a web view of its own only while it is open, which is how the toggle knows
    // which way to go.
    if (webkit_web_inspector_get_web_view(inspector)) webkit_web_inspector_close(inspector);
    else webkit_web_inspector_show(inspector);
  }
  answer_null(command);
}

// ---- application

void app_name(WindowCommand& command) { answer(command, command.host.application_context().package.name); }
void app_identifier(WindowCommand& command) { answer(command, command.host.application_context().config.identifier); }

// The shell here is our own over WebKitGTK: its version is the web engine's.
void shell_version(WindowCommand& command) {
  // These functions report the library loaded at run time, where the header's version macros would
  // give the one compiled against.
  answer(command, std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) + "." +
                      std::to_string(webkit_get_micro_version()));
}

// Built from source, the program knows of no installer package it came in.
void bundle_type(WindowCommand& command) { answer_null(command); }
void supports_multiple_windows(WindowCommand& command) { answer(command, true); }
// Listeners of the system's back button, which desktop systems do not have.
void app_listener(WindowCommand& command) { answer_null(command); }

// ---- message dialog

// {message, title?, kind?: "info" | "warning" | "error", okButtonLabel?, cancelButtonLabel?}:
// a modal message box over the window, with a cancel button only when it is labelled.
// Answers true for the OK button, false when cancelled or closed.
void message(WindowCommand& command) {
  auto& call = command.call;
  // The text is the one argument that can refuse the call, and it is read before any widget is
  // created, so a refusal leaves no dialog behind.
  auto text = args::take_text(call, "message");
  if (!text) return refuse(command, text.error());
  // An option that is missing or of the wrong type both come back as nothing, so a malformed
  // option falls back to its default instead of refusing the dialog.
  auto option = [&](std::string_view key) -> std::optional<std::string> {
    auto value = args::take_optional_text(call, key);
    return value ? *value : std::nullopt;
  };
  auto kind = option("kind").value_or("info");
  // Unknown kinds end in the last case, so "question" would be shown as an info box.
  GtkMessageType type = kind == "error" ? GTK_MESSAGE_ERROR : kind == "warning" ? GTK_MESSAGE_WARNING : GTK_MESSAGE_INFO;
  // The page's text goes in through "%s" because the argument is a printf format: a percent sign
  // in the message would otherwise be read as a directive. GTK_BUTTONS_NONE leaves the buttons to
  // the calls below.
  GtkWidget* dialog = gtk_message_dialog_new(gtk_window_of(command), GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                             type, GTK_BUTTONS_NONE, "%s", text->c_str());
  if (auto title = option("title")) gtk_window_set_title(GTK_WINDOW(dialog), title->c_str());
  if (auto cancel = option("cancelButtonLabel")) gtk_dialog_add_button(GTK_DIALOG(dialog), cancel->c_str(), GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(dialog), option("okButtonLabel").value_or("OK").c_str(), GTK_RESPONSE_OK);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  // The command is answered from this handler, after the function has returned. The callback must
  // be a plain function pointer, so the lambda captures nothing and the reply channel travels as a
  // heap copy of its shared pointer, which keeps the channel alive until the user responds.
  // Closing the window gives another response code than OK and so answers false.
  g_signal_connect_data(
      dialog, "response",
      G_CALLBACK(+[](GtkDialog* shown, gint response, gpointer data) {
        (*static_cast<std::shared_ptr<ReplyChannel>*>(data))->resolve(response == GTK_RESPONSE_OK ? "true" : "false");
        // Destroying the dialog disconnects the handler, and the closure's notify function then
        // deletes the heap copy. The reply is resolved before this because it is reached through
        // that copy.
        gtk_widget_destroy(GTK_WIDGET(shown));
      }),
      new std::shared_ptr<ReplyChannel>(call.reply),
      [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<ReplyChannel>*>(data); }, GConnectFlags(0));
  // Showing does not wait for the user: control returns to the event loop at once and the page's
  // call stays pending.
  gtk_widget_show(dialog);
}

// ---- events

// Every listening page of the target; this program has the one window "main", so a target
// names it (a label, or an object with a label or of kind "Any"/"App") or nothing is sent.
void emit_to(WindowCommand& command) {
  auto& call = command.call;
  auto event = args::take_text(call, "event");
  if (!event) return refuse(command, event.error());
  const json::Value* target = argument(command, "target");
  bool reaches = false;
  // No target, or a null one, means everybody.
  if (!target || target->is_null()) reaches = true;
  else if (target->kind == json::Value::Kind::String) reaches = target->string == command.window->label;
  else if (target->is_object()) {
    const json::Value* label = target->find("label");
    const json::Value* kind = target->find("kind");
    // A label is examined after the kind and has the last word: {"kind": "Any"} alone reaches the
    // page, but with a label that is not this window's the event is dropped.
    if (kind && kind->kind == json::Value::Kind::String && (kind->string == "Any" || kind->string == "App")) reaches = true;
    if (label && label->kind == json::Value::Kind::String) reaches = label->string == command.window->label;
  }
  if (reaches) {
    // A missing payload is emitted as null, so listeners get a value in either case.
    Json payload = nullptr;
    if (const json::Value* value = argument(command, "payload")) payload = json::to_nlohmann(*value);
    command.host.application().emit(*event, payload);
  }
  // The answer is null whether or not the target matched, so the sender cannot tell an undelivered
  // event from a delivered one.
  answer_null(command);
}

// ---- paths

void with_path(WindowCommand& command, const std::function<void(const std::string&)>& body) {
  // Reads the `path` argument shared by the single-path commands and refuses the call when it
  // fails, in which case `body` does not run. The body runs before this returns, which lets the
  // callers' lambdas capture by reference.
  auto path = args::take_text(command.call, "path");
  if (!path) return refuse(command, path.error());
  body(*path);
}

// Turns a path helper's failure into a rejected reply and its text into a resolved one.
void answer_result(WindowCommand& command, const Result<std::string>& result) {
  if (!result) return refuse(command, result.error());
  answer(command, *result);
}

void basename(WindowCommand& command) {
  with_path(command, [&](const std::string& path) {
    // The suffix may be absent and is then handed on as an empty optional; the call is refused
    // only when reading it fails.
    auto extension = args::take_optional_text(command.call, "ext");
    if (!extension) return refuse(command, extension.error());
    answer_result(command, path_basename(path, *extension));
  });
}
void dirname(WindowCommand& command) {
  with_path(command, [&](const std::string& path) { answer_result(command, path_dirname(path)); });
}
void extname(WindowCommand& command) {
  with_path(command, [&](const std::string& path) { answer_result(command, path_extname(path)); });
}
void is_absolute(WindowCommand& command) {
  with_path(command, [&](const std::string& path) { answer(command, path_is_absolute(path)); });
}
void normalize(WindowCommand& command) {
  with_path(command, [&](const std::string& path) { answer(command, path_normalize(path)); });
}
void join(WindowCommand& command) {
  // Unlike the commands above, this one takes a list, so it cannot go through with_path.
  auto paths = args::take_texts(command.call, "paths");
  if (!paths) return refuse(command, paths.error());
  answer(command, path_join(*paths));
}
void resolve(WindowCommand& command) {
  auto paths = args::take_texts(command.call, "paths");
  if (!paths) return refuse(command, paths.error());
  answer(command, path_resolve(*paths));
}

// ---- resources: images, menu items and trays the page created, by resource id

struct ImageResource {
  int width = 0;
  int height = 0;
  // Holds width * height * 4 bytes with no padding between rows. Both ways of making an image keep
  // to this: image_new checks the length and image_from_pixbuf copies rows without their padding.
  std::vector<uint8_t> rgba;
};

// A menu, submenu or item. The records keep what the page set and answer it back; no
// native menu is drawn: the interface draws its menus itself and has no channel through
// which a native menu could report a choice.
struct MenuResource {
  std::string kind;  // "Menu", "Submenu", "MenuItem", "Predefined", "Check", "Icon"
  // The name the page knows the item by, separate from the numeric resource id that is the key in
  // the table. It is filled from a counter when the page gives none.
  std::string id;
  std::string text;
  bool enabled = true;
  bool checked = false;
  std::optional<std::string> accelerator;
  // The resource id of an image, checked when it is set. It does not keep the image alive, so the
  // id may outlast it.
  std::optional<uint32_t> icon;
  // Resource ids of the children, in menu order. They are ids and not pointers because the page
  // can close a child while it is still listed here, so readers look each one up and accept a
  // miss.
  std::vector<uint32_t> items;
};

// A tray icon's settings. Kept and answered, not shown: a tray icon needs the desktop's
// status notifier host, which this program does not talk to.
struct TrayResource {
  // Unique among the trays in the table, which tray_new enforces and tray_by_id relies on.
  std::string id;
  std::optional<uint32_t> icon;
  // The resource id of a menu; like the icon it is a reference that does not own its target.
  std::optional<uint32_t> menu;
  std::optional<std::string> tooltip;
  std::optional<std::string> title;
  std::optional<std::string> temp_dir;
  bool visible = true;
  bool icon_as_template = false;
  bool menu_on_left_click = true;
};

using Resource = std::variant<ImageResource, MenuResource, TrayResource>;

// Touched from the event-loop thread only, where every one of these commands runs.
struct Resources {
  // A std::map keeps its elements in place when others are added or erased. Handlers rely on this:
  // menu_add_items holds a pointer to its menu while it creates new items in the same table. A
  // vector or a hash map with open addressing would break that.
  std::map<uint32_t, Resource> table;
  // Ids start at 1 and closing a resource does not give its id back, so a stale id held by the
  // page does not come to mean a newer resource.
  uint32_t next = 1;
  // Supplies text ids for menu items and trays alike, and counts separately from the resource ids.
  uint64_t next_item_id = 1;
  // The menus last set by menu_set_as. They are ids too, so closing such a menu does not clear
  // them.
  std::optional<uint32_t> app_menu;
  std::optional<uint32_t> window_menu;

  uint32_t add(Resource resource) {
    table.emplace(next, std::move(resource));
    return next++;
  }
  template <class T>
  T* find(uint32_t rid) {
    // The type is part of the lookup: an id that exists but belongs to another sort of resource
    // gives null just like an unknown one, so an image command cannot reach a tray.
    auto found = table.find(rid);
    return found == table.end() ? nullptr : std::get_if<T>(&found->second);
  }
};

Resources& resources() {
  // Built on first use and shared by all commands for the life of the process.
  static Resources all;
  return all;
}

std::string invalid_resource(uint64_t rid) { return "resource id " + std::to_string(rid) + " is invalid"; }

template <class T>
T* take_resource(WindowCommand& command, std::string_view key = "rid", uint32_t* rid_out = nullptr) {
  // Finds the resource named by an argument and answers the call itself on failure. Null therefore
  // means already refused, and the caller only returns.
  auto rid = args::take_u64(command.call, key);
  if (!rid) {
    refuse(command, rid.error());
    return nullptr;
  }
  // The range is checked before the id is narrowed. Otherwise 4294967297 would wrap to 1 and
  // silently name a different resource.
  T* found = *rid <= UINT32_MAX ? resources().find<T>(static_cast<uint32_t>(*rid)) : nullptr;
  if (!found) refuse(command, invalid_resource(*rid));
  // Meaningful to the caller only when the returned pointer is not null.
  if (rid_out) *rid_out = static_cast<uint32_t>(*rid);
  return found;
}

// The image plugin's images: RGBA rows top to bottom.
std::optional<ImageResource> image_from_pixbuf(GdkPixbuf* pixbuf) {
  if (!pixbuf) return std::nullopt;
  // Both branches yield a reference this function owns, a further one to the same pixbuf or a new
  // copy with alpha, so the single unref below fits either. FALSE means that no colour is made
  // transparent: images without alpha become fully opaque.
  GdkPixbuf* rgba = gdk_pixbuf_get_has_alpha(pixbuf) ? GDK_PIXBUF(g_object_ref(pixbuf)) : gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0);
  ImageResource image;
  image.width = gdk_pixbuf_get_width(rgba);
  image.height = gdk_pixbuf_get_height(rgba);
  // Rows in a pixbuf may be padded, so one copy of the whole buffer would mix padding into the
  // pixels. For a width of 3, each row gives its first 12 bytes and the next row starts a full
  // stride further on.
  const int stride = gdk_pixbuf_get_rowstride(rgba);
  const guint8* pixels = gdk_pixbuf_read_pixels(rgba);
  // The first factor is widened so that the whole product is computed as size_t and not as int.
  image.rgba.reserve(static_cast<size_t>(image.width) * image.height * 4);
  for (int row = 0; row < image.height; ++row)
    image.rgba.insert(image.rgba.end(), pixels + static_cast<size_t>(row) * stride,
                      pixels + static_cast<size_t>(row) * stride + static_cast<size_t>(image.width) * 4);
  g_object_unref(rgba);
  return image;
}

void image_new(WindowCommand& command) {
  auto bytes = take_bytes(command, "rgba");
  if (!bytes) return;
  auto width = args::take_u64(command.call, "width");
  if (!width) return refuse(command, width.error());
  auto height = args::take_u64(command.call, "height");
  if (!height) return refuse(command, height.error());
  // The limit of 32768 on each side is tested first and keeps the product at 2^32 or less, which a
  // 64-bit number holds without overflow. The length must then match exactly: a 2x2 image needs 16
  // bytes, and 15 or 17 are refused.
  if (*width > 1u << 15 || *height > 1u << 15 || bytes->size() != *width * *height * 4)
    return refuse(command, "invalid image: " + std::to_string(bytes->size()) + " bytes for " + std::to_string(*width) +
                               "x" + std::to_string(*height) + " RGBA pixels");
  answer(command, resources().add(ImageResource{static_cast<int>(*width), static_cast<int>(*height), std::move(*bytes)}));
}

// The common end of both decoders. It takes over the pixbuf and the error and releases whichever
// it was given, so callers must not touch them afterwards.
void image_decoded(WindowCommand& command, GdkPixbuf* pixbuf, GError* error) {
  if (!pixbuf) {
    // The message is copied before the error that owns it is freed. A decoder can also yield no
    // picture and no error, which gets the general wording.
    std::string message = error ? error->message : "unsupported image";
    if (error) g_error_free(error);
    return refuse(command, "failed to decode image: " + message);
  }
  auto image = image_from_pixbuf(pixbuf);
  g_object_unref(pixbuf);
  // The optional is known to hold an image here, since image_from_pixbuf gives nothing only for a
  // null pixbuf.
  answer(command, resources().add(std::move(*image)));
}

void image_from_bytes(WindowCommand& command) {
  auto bytes = take_bytes(command, "bytes");
  if (!bytes) return;
  GError* error = nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  GdkPixbuf* pixbuf = nullptr;
  // Closing tells the loader that the data is complete; a truncated picture may be reported only
  // at that point, so its result counts as much as the write's.
  if (gdk_pixbuf_loader_write(loader, bytes->data(), bytes->size(), &error) && gdk_pixbuf_loader_close(loader, &error)) {
    pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    // The loader owns the pixbuf it returns. The extra reference keeps the picture alive when the
    // loader is released below.
    if (pixbuf) g_object_ref(pixbuf);
  } else {
    // No error is collected here, so the first failure's message stays in `error` for the reply.
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
  image_decoded(command, pixbuf, error);
}

void image_from_path(WindowCommand& command) {
  auto path = args::take_text(command.call, "path");
  if (!path) return refuse(command, path.error());
  GError* error = nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(path->c_str(), &error);
  image_decoded(command, pixbuf, error);
}

void image_rgba(WindowCommand& command) {
  // A byte vector becomes a JSON array of numbers, the same shape that image_new accepts.
  if (auto* image = take_resource<ImageResource>(command)) answer(command, image->rgba);
}

void image_size(WindowCommand& command) {
  if (auto* image = take_resource<ImageResource>(command))
    answer(command, {{"width", image->width}, {"height", image->height}});
}

void resource_close(WindowCommand& command) {
  auto rid = args::take_u64(command.call, "rid");
  if (!rid) return refuse(command, rid.error());
  auto& all = resources();
  // Works for images, menus and trays alike. An erase count of 0 means the id was unknown, so
  // closing the same resource twice is refused the second time. Menus that list the id are left as
  // they are.
  if (*rid > UINT32_MAX || all.table.erase(static_cast<uint32_t>(*rid)) == 0) return refuse(command, invalid_resource(*rid));
  answer_null(command);
}

// ---- menus

constexpr std::array<std::string_view, 6> kMenuKinds = {"Menu", "Submenu", "MenuItem", "Predefined", "Check", "Icon"};

bool known_menu_kind(std::string_view kind) {
  for (auto known : kMenuKinds)
    if (known == kind) return true;
  return false;
}

// The form in which the menu commands hand an existing item to the page: resource id, text id,
// kind.
Json item_triple(uint32_t rid, const MenuResource& item) { return Json::array({rid, item.id, item.kind}); }

// A value that is not a string is treated as absent and gives the fallback, so wrongly typed
// options do not fail the creation.
std::string text_member(const json::Value& options, std::string_view key, std::string fallback = {}) {
  const json::Value* value = options.find(key);
  return value && value->kind == json::Value::Kind::String ? value->string : fallback;
}

// Only a JSON true or false counts; a number such as 1 gives the fallback.
bool flag_member(const json::Value& options, std::string_view key, bool fallback) {
  const json::Value* value = options.find(key);
  return value && value->kind == json::Value::Kind::Boolean ? value->boolean : fallback;
}

// A menu item from its options; nested items are created first. Fails with the page's text.
Result<uint32_t> create_menu_item(std::string kind, const json::Value* options);

// The children named by `items`: [rid, kind] pairs of existing items, or options of new ones.
Result<std::vector<uint32_t>> menu_children(const json::Value* items) {
  std::vector<uint32_t> children;
  // No list is the same as an empty one, which lets plain items without children use the same
  // path.
  if (!items || items->is_null()) return children;
  if (items->kind != json::Value::Kind::Array) return make_error("invalid menu items: expected a sequence");
  for (const auto& item : items->items) {
    if (item.kind == json::Value::Kind::Array && !item.items.empty() && item.items[0].kind == json::Value::Kind::Unsigned) {
      // Only the id is used from the pair; the kind beside it is not compared with the stored
      // item.
      uint64_t rid = item.items[0].unsigned_number;
      if (rid > UINT32_MAX || !resources().find<MenuResource>(static_cast<uint32_t>(rid)))
        return make_error(invalid_resource(rid));
      children.push_back(static_cast<uint32_t>(rid));
      continue;
    }
    if (!item.is_object()) return make_error("invalid menu item: expected [rid, kind] or item options");
    // New items carry no kind, so it is inferred from which keys are present, and the order
    // decides when there are several. The key's presence matters and not its value: {"text":
    // "Bold", "checked": false} becomes a Check. An item with both `items` and `checked` becomes a
    // Submenu.
    std::string kind = item.find("items") ? "Submenu" : item.find("checked") ? "Check" : item.find("item") ? "Predefined" : "MenuItem";
    // This calls back into create_menu_item, which calls menu_children for its own list, so nested
    // submenus are built to whatever depth the options have.
    QUIVET_ASSIGN_OR_RETURN(uint32_t rid, create_menu_item(kind, &item));
    children.push_back(rid);
  }
  return children;
}

Result<uint32_t> create_menu_item(std::string kind, const json::Value* options) {
  // The kind can come straight from the page, and later commands compare it as text, so unknown
  // ones must not enter the table.
  if (!known_menu_kind(kind)) return make_error("unknown menu item kind: " + kind);
  MenuResource item;
  item.kind = std::move(kind);
  // An empty object stands in when the options are absent or not an object. The lookups below then
  // find nothing and give their defaults, without a null check at each.
  static const json::Value kNoOptions = [] {
    json::Value empty;
    empty.kind = json::Value::Kind::Object;
    return empty;
  }();
  const json::Value& given = options && options->is_object() ? *options : kNoOptions;
  item.id = text_member(given, "id");
  if (item.id.empty()) item.id = std::to_string(resources().next_item_id++);
  item.text = text_member(given, "text");
  if (item.kind == "Predefined") {
    // A predefined item is given either as a string, "Copy", or as an object whose first key is
    // its name: {"About": {...}} gives the text "About". Either form replaces `text`.
    const json::Value* predefined = given.find("item");
    if (predefined && predefined->kind == json::Value::Kind::String) item.text = predefined->string;
    else if (predefined && predefined->is_object() && !predefined->members.empty()) item.text = predefined->members[0].key;
  }
  item.enabled = flag_member(given, "enabled", true);
  item.checked = flag_member(given, "checked", false);
  if (const json::Value* accelerator = given.find("accelerator"); accelerator && accelerator->kind == json::Value::Kind::String)
    item.accelerator = accelerator->string;
  // Children are stored before their parent. With an empty table, a submenu with two new items
  // gives them ids 1 and 2 and gets 3 itself.
  QUIVET_ASSIGN_OR_RETURN(item.items, menu_children(given.find("items")));
  return resources().add(std::move(item));
}

void menu_new(WindowCommand& command) {
  auto kind = args::take_text(command.call, "kind");
  if (!kind) return refuse(command, kind.error());
  auto rid = create_menu_item(*kind, argument(command, "options"));
  if (!rid) return refuse(command, rid.error());
  // The lookup cannot miss, because the item was stored just above and nothing has run in between.
  // The page needs the text id as well, since it may have been generated.
  answer(command, Json::array({*rid, resources().find<MenuResource>(*rid)->id}));
}

void menu_create_default(WindowCommand& command) {
  // Each record takes the next text id as it is made, but gets its resource id only when it is
  // added to the table.
  auto record = [](const char* kind, const char* text) {
    MenuResource item;
    item.kind = kind;
    item.id = std::to_string(resources().next_item_id++);
    item.text = text;
    return item;
  };
  const char* words[] = {"Undo", "Redo", "Separator", "Cut", "Copy", "Paste", "SelectAll"};
  MenuResource edit = record("Submenu", "Edit");
  // On a fresh table the seven entries get resource ids 1 to 7, the submenu 8 and the menu 9. The
  // text ids run in another order: the submenu's record is made first and has "1", the entries "2"
  // to "8", the menu "9". The answer is then [9, "9"].
  for (const char* word : words) edit.items.push_back(resources().add(record("Predefined", word)));
  MenuResource menu = record("Menu", "");
  menu.items.push_back(resources().add(std::move(edit)));
  // Copied first because the list below is evaluated from left to right: by the time the second
  // element is read, the menu has been moved into the table.
  std::string id = menu.id;
  answer(command, Json::array({resources().add(std::move(menu)), id}));
}

// The menu or submenu the call names, refused when it is an item without children.
MenuResource* take_container(WindowCommand& command) {
  auto* menu = take_resource<MenuResource>(command);
  // On a null menu take_resource has already answered, so only a found item of the wrong kind is
  // refused here.
  if (menu && menu->kind != "Menu" && menu->kind != "Submenu") {
    refuse(command, "menu item kind " + menu->kind + " has no items");
    return nullptr;
  }
  return menu;
}

void menu_add_items(WindowCommand& command) {
  auto* menu = take_container(command);
  if (!menu) return;
  // New items may be added to the table here, and `menu` stays valid because map elements do not
  // move.
  auto children = menu_children(argument(command, "items"));
  if (!children) return refuse(command, children.error());
  // Appending is the default; the two other commands that share this handler override the place by
  // name.
  size_t at = menu->items.size();
  if (command.call.name == "prepend") at = 0;
  if (command.call.name == "insert") {
    auto position = take_number(command, "position");
    if (!position) return;
    // Out-of-range positions are clamped instead of refused and fractions are cut off. In a menu
    // of 3 items, -2 means 0, 1.9 means 1 and 10 means 3, the end.
    at = std::min(menu->items.size(), static_cast<size_t>(std::max(0.0, *position)));
  }
  // The whole group goes in at one place, so the items keep the order the page gave them, also for
  // prepend.
  menu->items.insert(menu->items.begin() + static_cast<std::ptrdiff_t>(at), children->begin(), children->end());
  answer_null(command);
}

void menu_remove(WindowCommand& command) {
  auto* menu = take_container(command);
  if (!menu) return;
  const json::Value* item = argument(command, "item");
  if (!item || item->kind != json::Value::Kind::Array || item->items.empty() ||
      item->items[0].kind != json::Value::Kind::Unsigned)
    return refuse(command, args::argument_error(command.call, "item", "invalid type: expected [rid, kind]").message);
  uint64_t rid = item->items[0].unsigned_number;
  // Takes out every occurrence of the id, and finding none is no error. The item itself stays in
  // the table and can be added again until the page closes it.
  std::erase(menu->items, static_cast<uint32_t>(rid));
  answer_null(command);
}

void menu_remove_at(WindowCommand& command) {
  auto* menu = take_container(command);
  if (!menu) return;
  auto position = take_number(command, "position");
  if (!position) return;
  // Compared as doubles before the conversion to an index. An empty menu has no valid position, so
  // it too gives null.
  if (*position < 0 || *position >= static_cast<double>(menu->items.size())) return answer_null(command);
  auto at = menu->items.begin() + static_cast<std::ptrdiff_t>(*position);
  // Read before the erase, which invalidates the iterator.
  uint32_t rid = *at;
  menu->items.erase(at);
  auto* removed = resources().find<MenuResource>(rid);
  // The id may belong to an item the page has already closed. The entry is gone from the menu
  // either way, but there is nothing left to describe.
  answer(command, removed ? item_triple(rid, *removed) : Json(nullptr));
}

void menu_items(WindowCommand& command) {
  auto* menu = take_container(command);
  if (!menu) return;
  Json all = Json::array();
  // Children that have been closed are skipped, so the list can be shorter than the stored one,
  // and an index in the answer need not be the index that remove_at uses.
  for (uint32_t rid : menu->items)
    if (auto* item = resources().find<MenuResource>(rid)) all.push_back(item_triple(rid, *item));
  answer(command, all);
}

void menu_get(WindowCommand& command) {
  auto* menu = take_container(command);
  if (!menu) return;
  auto id = args::take_text(command.call, "id");
  if (!id) return refuse(command, id.error());
  // Looks at the direct children only, not inside submenus, and the first match wins.
  for (uint32_t rid : menu->items)
    if (auto* item = resources().find<MenuResource>(rid); item && item->id == *id) return answer(command, item_triple(rid, *item));
  answer_null(command);
}

// Recorded, never drawn (see MenuResource): the answer is the menu it replaced.
void menu_set_as(WindowCommand& command) {
  uint32_t rid = 0;
  auto* menu = take_resource<MenuResource>(command, "rid", &rid);
  if (!menu) return;
  // A reference, so the assignment below changes the chosen slot in the shared table.
  auto& slot = command.call.name == "set_as_app_menu" ? resources().app_menu : resources().window_menu;
  Json previous = nullptr;
  // The old value has to be read before it is overwritten. It stays null when the slot was empty
  // or its menu has been closed since.
  if (slot)
    if (auto* old = resources().find<MenuResource>(*slot)) previous = Json::array({*slot, old->id});
  slot = rid;
  answer(command, previous);
}

// The application menus of macOS only.
void menu_nsapp(WindowCommand& command) {
  // Nothing is recorded; the call still checks the id, so a bad one is refused as elsewhere.
  if (take_resource<MenuResource>(command)) answer_null(command);
}

void menu_popup(WindowCommand& command) {
  // Checks that the menu exists and can have items, then answers without showing anything.
  if (take_container(command)) answer_null(command);
}

// Stores the argument `key` in the item's `Member`; false when the argument was refused
// (the command is answered then).
template <auto Member, auto Take>
bool take_into(WindowCommand& command, MenuResource& item, std::string_view key) {
  // The member and the reader are template arguments, so each pairing becomes a plain function
  // that fits the `write` pointer in the property table.
  auto value = Take(command.call, key);
  if (!value) {
    refuse(command, value.error());
    return false;
  }
  // For the accelerator the value read is itself an optional, so an empty one clears the stored
  // shortcut.
  item.*Member = *value;
  return true;
}

template <auto Member>
Json read_member(const MenuResource& item) {
  return Json(item.*Member);
}

// An image resource, or none to take the icon away.
std::optional<std::optional<uint32_t>> take_icon(WindowCommand& command, std::string_view key);

bool take_icon_into(WindowCommand& command, MenuResource& item, std::string_view key) {
  auto icon = take_icon(command, key);
  // take_icon has answered already; false keeps the caller from answering again.
  if (!icon) return false;
  item.icon = *icon;
  return true;
}

// The item properties the interface reads and writes: the getter's name ("" for none),
// the setter's, and the setter's argument.
struct ItemProperty {
  std::string_view getter;
  std::string_view setter;
  std::string_view key;
  // Guards both the getter and the setter of the property.
  bool check_items_only;
  // Null where there is no getter, so it may be called only after the getter's name has matched.
  Json (*read)(const MenuResource&);
  // Returns false when it has already refused the call.
  bool (*write)(WindowCommand&, MenuResource&, std::string_view);
};

const ItemProperty kItemProperties[] = {
    {"text", "set_text", "text", false, read_member<&MenuResource::text>,
     take_into<&MenuResource::text, args::take_text>},
    {"is_enabled", "set_enabled", "enabled", false, read_member<&MenuResource::enabled>,
     take_into<&MenuResource::enabled, args::take_boolean>},
    {"is_checked", "set_checked", "checked", true, read_member<&MenuResource::checked>,
     take_into<&MenuResource::checked, args::take_boolean>},
    {"", "set_accelerator", "accelerator", false, nullptr,
     take_into<&MenuResource::accelerator, args::take_optional_text>},
    {"", "set_icon", "icon", false, nullptr, take_icon_into},
};

void menu_item_property(WindowCommand& command) {
  auto* item = take_resource<MenuResource>(command);
  if (!item) return;
  const std::string& name = command.call.name;
  // One row serves both a getter and its setter. Every command name routed to this handler must
  // appear in the property table, because a name without a match would leave the loop with no
  // reply sent.
  for (const ItemProperty& property : kItemProperties) {
    if (name != property.getter && name != property.setter) continue;
    if (property.check_items_only && item->kind != "Check")
      return refuse(command, "menu item kind " + item->kind + " cannot be checked");
    if (name == property.getter) return answer(command, property.read(*item));
    // The setter's failure is already answered, so only success is answered here.
    if (property.write(command, *item, property.key)) answer_null(command);
    return;
  }
}

std::optional<std::optional<uint32_t>> take_icon(WindowCommand& command, std::string_view key) {
  const json::Value* icon = argument(command, key);
  // The two layers mean different things: an empty outer optional says the call was refused, while
  // a filled outer one around an empty inner one says to remove the icon. This line returns the
  // second, so its explicit inner type matters; std::nullopt would mean a refusal.
  if (!icon || icon->is_null()) return std::optional<uint32_t>();
  // The range test comes before the cast, so a large id cannot wrap round to an existing image.
  if (icon->kind == json::Value::Kind::Unsigned && icon->unsigned_number <= UINT32_MAX &&
      resources().find<ImageResource>(static_cast<uint32_t>(icon->unsigned_number)))
    return std::optional<uint32_t>(static_cast<uint32_t>(icon->unsigned_number));
  refuse(command, args::argument_error(command.call, key, "invalid value: expected the id of an image").message);
  return std::nullopt;
}

// ---- trays

TrayResource* tray_by_id(const std::string& id, uint32_t* rid) {
  // The table is keyed by resource id, so a text id needs a walk through all entries, passing over
  // images and menus. The pointer refers into the table and is good until that tray is erased.
  for (auto& [key, resource] : resources().table)
    if (auto* tray = std::get_if<TrayResource>(&resource); tray && tray->id == id) {
      if (rid) *rid = key;
      return tray;
    }
  return nullptr;
}

void tray_new(WindowCommand& command) {
  TrayResource tray;
  const json::Value* options = argument(command, "options");
  if (options && options->is_object()) {
    tray.id = text_member(*options, "id");
    if (const json::Value* tooltip = options->find("tooltip"); tooltip && tooltip->kind == json::Value::Kind::String)
      tray.tooltip = tooltip->string;
    if (const json::Value* title = options->find("title"); title && title->kind == json::Value::Kind::String)
      tray.title = title->string;
    tray.icon_as_template = flag_member(*options, "iconAsTemplate", false);
    // The newer lookup order is nested: showMenuOnLeftClick wins, then menuOnLeftClick, then true.
    // {"menuOnLeftClick": false} alone gives false.
    tray.menu_on_left_click = flag_member(*options, "showMenuOnLeftClick", flag_member(*options, "menuOnLeftClick", true));
  }
  // The id is settled before the duplicate check, so a generated one is tested as well: it could
  // equal an id the page chose earlier.
  if (tray.id.empty()) tray.id = std::to_string(resources().next_item_id++);
  if (tray_by_id(tray.id, nullptr)) return refuse(command, "a tray with id " + tray.id + " already exists");
  // Kept aside because the tray is moved into the table before the answer's second element is
  // read.
  std::string id = tray.id;
  answer(command, Json::array({resources().add(std::move(tray)), id}));
}

void tray_get_by_id(WindowCommand& command) {
  auto id = args::take_text(command.call, "id");
  if (!id) return refuse(command, id.error());
  uint32_t rid = 0;
  // An unknown id is an ordinary answer, null, and not a refusal.
  answer(command, tray_by_id(*id, &rid) ? Json(rid) : Json(nullptr));
}

void tray_remove_by_id(WindowCommand& command) {
  auto id = args::take_text(command.call, "id");
  if (!id) return refuse(command, id.error());
  uint32_t rid = 0;
  // Removing a tray that does not exist succeeds quietly, unlike resources close with an unknown
  // id.
  if (tray_by_id(*id, &rid)) resources().table.erase(rid);
  answer_null(command);
}

void tray_set(WindowCommand& command) {
  auto* tray = take_resource<TrayResource>(command);
  if (!tray) return;
  const std::string& name = command.call.name;
  auto& call = command.call;
  if (name == "set_icon" || name == "set_icon_with_as_template") {
    auto icon = take_icon(command, "icon");
    // take_icon has answered by now; the stored icon is left unchanged.
    if (!icon) return;
    tray->icon = *icon;
    if (name == "set_icon_with_as_template") {
      auto as_template = args::take_boolean(call, "asTemplate");
      if (!as_template) return refuse(command, as_template.error());
      tray->icon_as_template = *as_template;
    }
  } else if (name == "set_menu") {
    const json::Value* menu = argument(command, "menu");
    // An absent or null menu detaches the present one; the menu resource itself is not closed.
    if (!menu || menu->is_null()) {
      tray->menu.reset();
    } else if (menu->kind == json::Value::Kind::Array && !menu->items.empty() &&
               menu->items[0].kind == json::Value::Kind::Unsigned &&
               resources().find<MenuResource>(static_cast<uint32_t>(menu->items[0].unsigned_number))) {
      tray->menu = static_cast<uint32_t>(menu->items[0].unsigned_number);
    } else {
      return refuse(command, args::argument_error(call, "menu", "invalid value: expected [rid, kind] of a menu").message);
    }
  } else if (name == "set_tooltip" || name == "set_title" || name == "set_temp_dir_path") {
    // These three differ only in the argument's key and the field it fills, and both are chosen by
    // the same name tests, which must stay in step. An empty value clears the field.
    std::string_view key = name == "set_tooltip" ? "tooltip" : name == "set_title" ? "title" : "path";
    auto text = args::take_optional_text(call, key);
    if (!text) return refuse(command, text.error());
    (name == "set_tooltip" ? tray->tooltip : name == "set_title" ? tray->title : tray->temp_dir) = *text;
  } else {
    // The branch for whatever name is left, with set_show_menu_on_left_click as the final case. A
    // new tray command needs its own test before this, or its call would be read as that setting.
    std::string_view key = name == "set_visible" ? "visible" : name == "set_icon_as_template" ? "asTemplate" : "onLeft";
    auto flag = args::take_boolean(call, key);
    if (!flag) return refuse(command, flag.error());
    (name == "set_visible" ? tray->visible : name == "set_icon_as_template" ? tray->icon_as_template
                                                                            : tray->menu_on_left_click) = *flag;
  }
  answer_null(command);
}

// Pairs each plugin and command with its handler. All rows use CommandMode::Loop, and that
// matters: handlers call GTK and share the resource table without a lock. Where several rows name
// the same handler, it compares the command name with literals, so renaming a row means changing
// the handler as well.
const WindowCommandRow kRows[] = {
    {"app", "name", CommandMode::Loop, app_name},
    {"app", "identifier", CommandMode::Loop, app_identifier},
    {"app", "shell_version", CommandMode::Loop, shell_version},
    {"app", "bundle_type", CommandMode::Loop, bundle_type},
    {"app", "register_listener", CommandMode::Loop, app_listener},
    {"app", "remove_listener", CommandMode::Loop, app_listener},
    {"app", "supports_multiple_windows", CommandMode::Loop, supports_multiple_windows},
    {"dialog", "message", CommandMode::Loop, message},
    {"event", "emit_to", CommandMode::Loop, emit_to},
    {"image", "new", CommandMode::Loop, image_new},
    {"image", "from_bytes", CommandMode::Loop, image_from_bytes},
    {"image", "from_path", CommandMode::Loop, image_from_path},
    {"image", "rgba", CommandMode::Loop, image_rgba},
    {"image", "size", CommandMode::Loop, image_size},
    {"resources", "close", CommandMode::Loop, resource_close},
    {"path", "basename", CommandMode::Loop, basename},
    {"path", "dirname", CommandMode::Loop, dirname},
    {"path", "extname", CommandMode::Loop, extname},
    {"path", "is_absolute", CommandMode::Loop, is_absolute},
    {"path", "join", CommandMode::Loop, join},
    {"path", "normalize", CommandMode::Loop, normalize},
    {"path", "resolve", CommandMode::Loop, resolve},
    {"menu", "new", CommandMode::Loop, menu_new},
    {"menu", "create_default", CommandMode::Loop, menu_create_default},
    {"menu", "append", CommandMode::Loop, menu_add_items},
    {"menu", "prepend", CommandMode::Loop, menu_add_items},
    {"menu", "insert", CommandMode::Loop, menu_add_items},
    {"menu", "remove", CommandMode::Loop, menu_remove},
    {"menu", "remove_at", CommandMode::Loop, menu_remove_at},
    {"menu", "items", CommandMode::Loop, menu_items},
    {"menu", "get", CommandMode::Loop, menu_get},
    {"menu", "popup", CommandMode::Loop, menu_popup},
    {"menu", "set_as_app_menu", CommandMode::Loop, menu_set_as},
    {"menu", "set_as_window_menu", CommandMode::Loop, menu_set_as},
    {"menu", "set_as_windows_menu_for_nsapp", CommandMode::Loop, menu_nsapp},
    {"menu", "set_as_help_menu_for_nsapp", CommandMode::Loop, menu_nsapp},
    {"menu", "text", CommandMode::Loop, menu_item_property},
    {"menu", "set_text", CommandMode::Loop, menu_item_property},
    {"menu", "is_enabled", CommandMode::Loop, menu_item_property},
    {"menu", "set_enabled", CommandMode::Loop, menu_item_property},
    {"menu", "is_checked", CommandMode::Loop, menu_item_property},
    {"menu", "set_checked", CommandMode::Loop, menu_item_property},
    {"menu", "set_accelerator", CommandMode::Loop, menu_item_property},
    {"menu", "set_icon", CommandMode::Loop, menu_item_property},
    {"tray", "new", CommandMode::Loop, tray_new},
    {"tray", "get_by_id", CommandMode::Loop, tray_get_by_id},
    {"tray", "remove_by_id", CommandMode::Loop, tray_remove_by_id},
    {"tray", "set_icon", CommandMode::Loop, tray_set},
    {"tray", "set_menu", CommandMode::Loop, tray_set},
    {"tray", "set_tooltip", CommandMode::Loop, tray_set},
    {"tray", "set_title", CommandMode::Loop, tray_set},
    {"tray", "set_visible", CommandMode::Loop, tray_set},
    {"tray", "set_temp_dir_path", CommandMode::Loop, tray_set},
    {"tray", "set_icon_as_template", CommandMode::Loop, tray_set},
    {"tray", "set_icon_with_as_template", CommandMode::Loop, tray_set},
    {"tray", "set_show_menu_on_left_click", CommandMode::Loop, tray_set},
    {"webview", "get_all_webviews", CommandMode::Loop, get_all_webviews},
    {"webview", "internal_toggle_devtools", CommandMode::Loop, internal_toggle_devtools},
    {"webview", "webview_position", CommandMode::Loop, webview_position},
    {"webview", "webview_size", CommandMode::Loop, webview_size},
    {"window", "activity_name", CommandMode::Loop, none},
    {"window", "scene_identifier", CommandMode::Loop, none},
    {"window", "available_monitors", CommandMode::Loop, available_monitors},
    {"window", "current_monitor", CommandMode::Loop, current_monitor},
    {"window", "primary_monitor", CommandMode::Loop, primary_monitor},
    {"window", "monitor_from_point", CommandMode::Loop, monitor_from_point},
    {"window", "cursor_position", CommandMode::Loop, cursor_position},
    {"window", "get_all_windows", CommandMode::Loop, get_all_windows},
    {"window", "inner_position", CommandMode::Loop, inner_position},
    {"window", "outer_position", CommandMode::Loop, outer_position},
    {"window", "inner_size", CommandMode::Loop, inner_size},
    {"window", "outer_size", CommandMode::Loop, outer_size},
    {"window", "scale_factor", CommandMode::Loop, scale_factor},
    {"window", "is_always_on_top", CommandMode::Loop, has_state<GDK_WINDOW_STATE_ABOVE>},
    {"window", "is_closable", CommandMode::Loop, window_says<gtk_window_get_deletable>},
    {"window", "is_decorated", CommandMode::Loop, window_says<gtk_window_get_decorated>},
    {"window", "is_enabled", CommandMode::Loop, widget_says<gtk_widget_get_sensitive>},
    {"window", "is_focused", CommandMode::Loop, window_says<gtk_window_is_active>},
    {"window", "is_fullscreen", CommandMode::Loop, has_state<GDK_WINDOW_STATE_FULLSCREEN>},
    // GTK has one switch for resizing and maximizing.
    {"window", "is_maximizable", CommandMode::Loop, window_says<gtk_window_get_resizable>},
    {"window", "is_minimizable", CommandMode::Loop, is_minimizable},
    {"window", "is_minimized", CommandMode::Loop, has_state<GDK_WINDOW_STATE_ICONIFIED>},
    {"window", "is_resizable", CommandMode::Loop, window_says<gtk_window_get_resizable>},
    {"window", "is_visible", CommandMode::Loop, widget_says<gtk_widget_get_visible>},
    {"window", "theme", CommandMode::Loop, theme},
    {"window", "title", CommandMode::Loop, title},
};

}  // namespace

// Walks the table and matches both names exactly, since a command such as "new" or "set_icon"
// occurs under several plugins. The row returned is static and needs no release; null means the
// command is not built in.
const WindowCommandRow* find_builtin_command(std::string_view plugin, std::string_view command) {
  for (const auto& row : kRows)
    if (row.plugin == plugin && row.command == command) return &row;
  return nullptr;
}

}  // namespace quivet
