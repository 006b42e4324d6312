#include "platform/handoffs.hpp"

#include <cstdlib>

#include <glib.h>

#include "platform/reveal.hpp"

namespace quivet::platform {

namespace {

Status spawn_detached(const std::string& program, const std::string& argument) {
  // Without G_SPAWN_DO_NOT_REAP_CHILD GLib detaches the child through an intermediate
  // process, so nothing waits for it and no zombie is left.
  char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(argument.c_str()), nullptr};
  GError* error = nullptr;
  auto flags = static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDIN_FROM_DEV_NULL |
                                        G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL);
  if (!g_spawn_async(nullptr, argv, nullptr, flags, nullptr, nullptr, nullptr, &error)) {
    std::string message = error && error->message ? error->message : "could not start the browser";
    if (error) g_error_free(error);
    return make_error(message);
  }
  return {};
}

}  // namespace

Status open_in_browser(App& app, const std::string& url) {
  const char* browser = std::getenv("BROWSER");
  if (browser && *browser) return spawn_detached(browser, url);
  return open_with_default_app(app, url);
}

}  // namespace quivet::platform
