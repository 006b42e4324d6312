/*
 * Turns paths into file URIs and passes them to GIO's default handler or, for revealing, to the
 * file manager over the session bus. The free functions choose a Handoffs through handoffs_of at
 * each call, so one registered later takes effect at once. SystemHandoffs holds no state, and when
 * the bus gives no answer it falls back from showing the item to opening its folder.
 */
#include "platform/reveal.hpp"

#include <gio/gio.h>

namespace quivet::platform {

namespace {

// A URI starts with a scheme: a letter, then letters, digits, "+", "-" or ".", then ":".
bool has_uri_scheme(const std::string& text) {
  if (text.empty() || !g_ascii_isalpha(text[0])) return false;
  // "mailto:x" passes at its colon, while "notes/a:b" fails at the slash, before the colon is
  // reached.
  for (size_t i = 1; i < text.size(); ++i) {
    char c = text[i];
    if (c == ':') return i > 1;  // one letter would be a drive, not a scheme
    if (!g_ascii_isalnum(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return false;
}

// Takes ownership of the error: the text is copied before the error is freed, so the caller must
// not touch it afterwards. show_items calls this just to free the error.
std::string take_message(GError* error, const char* fallback) {
  std::string message = error && error->message ? error->message : fallback;
  if (error) g_error_free(error);
  return message;
}

Result<std::string> file_uri(const std::filesystem::path& path) {
  std::error_code ec;
  // g_filename_to_uri refuses relative paths, hence the absolute form; if that cannot be had, the
  // path goes on as given and GLib decides.
  std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  if (ec) absolute = path;
  GError* error = nullptr;
  gchar* uri = g_filename_to_uri(absolute.c_str(), nullptr, &error);
  if (!uri) return make_error(ErrorKind::InvalidInput, take_message(error, "invalid path"));
  std::string out(uri);
  g_free(uri);
  return out;
}

class SystemHandoffs : public Handoffs {
 public:
  Status open_with_default_app(const std::string& path_or_uri) override {
    std::string uri;
    if (has_uri_scheme(path_or_uri)) {
      uri = path_or_uri;
    } else {
      QUIVET_ASSIGN_OR_RETURN(uri, file_uri(path_or_uri));
    }
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error))
      return make_error(ErrorKind::NoApplication, take_message(error, "no application handles this item"));
    return {};
  }

  Status reveal_in_file_manager(const std::filesystem::path& path) override {
    QUIVET_ASSIGN_OR_RETURN(std::string uri, file_uri(path));
    if (show_items(uri)) return {};
    // No file manager on the bus: open the folder that holds the item instead.
    std::filesystem::path parent = path.parent_path();
    // A bare name such as "a.txt" has an empty parent; "." then stands for the working directory,
    // which file_uri makes absolute.
    return open_with_default_app(parent.empty() ? std::string(".") : parent.string());
  }

 private:
  static bool show_items(const std::string& uri) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
      take_message(error, "");
      return false;
    }
    const gchar* uris[] = {uri.c_str(), nullptr};
    // Blocks the calling thread for up to 5000 ms. The call consumes the floating argument
    // variant, while the reply belongs to this function and is released below.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    g_object_unref(bus);
    if (!reply) {
      take_message(error, "");
      return false;
    }
    g_variant_unref(reply);
    return true;
  }
};

// The registry keeps its values as long as it lives, so the reference holds for the App's
// lifetime. The static is built once, on the first call that finds nothing registered.
Handoffs& handoffs_of(App& app) {
  if (Handoffs* registered = app.states().get<Handoffs>()) return *registered;
  static const std::shared_ptr<Handoffs> system = system_handoffs();
  return *system;
}

}  // namespace

std::shared_ptr<Handoffs> system_handoffs() { return std::make_shared<SystemHandoffs>(); }

Status reveal_in_file_manager(App& app, const std::filesystem::path& path) {
  return handoffs_of(app).reveal_in_file_manager(path);
}

Status open_with_default_app(App& app, const std::string& path_or_uri) {
  return handoffs_of(app).open_with_default_app(path_or_uri);
}

}  // namespace quivet::platform
