#include "platform/handoffs.hpp"

#include <cstdlib>
#include <string_view>

#include <gio/gio.h>

namespace quivet::platform {

namespace fs = std::filesystem;

namespace {

std::string take_message(GError* error) {
  std::string message = error && error->message ? error->message : "unknown error";
  if (error) g_error_free(error);
  return message;
}

std::string uri_for(const fs::path& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  char* uri = g_file_get_uri(file);
  std::string out = uri ? uri : "";
  g_free(uri);
  g_object_unref(file);
  return out;
}

Status launch_default(const std::string& uri) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return make_error(take_message(error));
  return {};
}

// org.freedesktop.FileManager1.ShowItems: the file manager opens the item's folder
// with the item selected.
Status show_items(const std::string& uri) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) return make_error(take_message(error));
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&uris, "s", uri.c_str());
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
      "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  g_object_unref(bus);
  if (!reply) return make_error(take_message(error));
  g_variant_unref(reply);
  return {};
}

Status spawn_detached(const std::string& program, const std::string& argument) {
  // GLib reaps the child through an intermediate process, so nothing waits for it.
  char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(argument.c_str()), nullptr};
  GError* error = nullptr;
  auto flags = static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDIN_FROM_DEV_NULL |
                                        G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL);
  if (!g_spawn_async(nullptr, argv, nullptr, flags, nullptr, nullptr, nullptr, &error))
    return make_error(take_message(error));
  return {};
}

class DesktopHandoffs : public Handoffs {
 public:
  Status open_path(const fs::path& path) override { return launch_default(uri_for(fs::absolute(path))); }

  Status reveal_path(const fs::path& path) override {
    fs::path absolute = fs::absolute(path);
    if (show_items(uri_for(absolute))) return {};
    // Without a file manager that answers on D-Bus, opening the folder is the next
    // best thing.
    fs::path parent = absolute.parent_path();
    return launch_default(uri_for(parent.empty() ? absolute : parent));
  }

  Status open_url(const std::string& url) override {
    const char* browser = std::getenv("BROWSER");
    if (browser && *browser) return spawn_detached(browser, url);
    return launch_default(url);
  }
};

}  // namespace

std::shared_ptr<Handoffs> system_handoffs() { return std::make_shared<DesktopHandoffs>(); }

Handoffs& handoffs(App& app) {
  if (Handoffs* registered = app.states().get<Handoffs>()) return *registered;
  static const std::shared_ptr<Handoffs> desktop = system_handoffs();
  return *desktop;
}

}  // namespace quivet::platform
