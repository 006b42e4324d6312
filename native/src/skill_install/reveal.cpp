/*
 * Turns a path into a file URI and asks the file manager over the session bus first, then falls
 * back to opening the parent folder, with GLib errors copied into plain text on the way out.
 */
#include "skill_install/reveal.hpp"

#include <memory>
#include <string>

#include <gio/gio.h>

namespace quivet {

namespace {

struct GErrorDeleter {
  void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

// Takes ownership of the error and frees it on return, after the message is copied; null gives the
// fixed text.
std::string take_message(GError* raw) {
  ErrorPtr error(raw);
  return error ? std::string(error->message) : std::string("unknown error");
}

std::string file_uri(const std::filesystem::path& path) {
  char* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  if (!uri) return {};
  std::string text(uri);
  g_free(uri);
  return text;
}

Status show_items(const std::string& uri) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) return make_error(take_message(error));
  // The ^as format reads the array up to its null entry, so the terminator must stay.
  const char* uris[] = {uri.c_str(), nullptr};
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
      "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  g_object_unref(bus);
  if (!reply) return make_error(take_message(error));
  g_variant_unref(reply);
  return {};
}

}  // namespace

Status reveal_in_file_manager(const std::filesystem::path& file) {
  std::string uri = file_uri(file);
  if (uri.empty()) return make_error("not an absolute path: " + file.string());
  // The bus error, a 5000 ms timeout included, is dropped here; after this only the folder launch
  // can fail the call.
  if (show_items(uri)) return {};
  std::string folder = file_uri(file.parent_path());
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(folder.c_str(), nullptr, &error)) return make_error(take_message(error));
  return {};
}

}  // namespace quivet
