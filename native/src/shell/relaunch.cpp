// The program started again with the arguments this process received (the process|restart
// command), once its event loop has ended.
#include "shell/relaunch.hpp"

#include <cstdio>
#include <string>
#include <vector>

#include <glib.h>

#include "updater/commands.hpp"

namespace quivet {

namespace {

std::vector<std::string> process_arguments() {
  std::vector<std::string> arguments{"quivet"};
  gchar* contents = nullptr;
  gsize length = 0;
  if (!g_file_get_contents("/proc/self/cmdline", &contents, &length, nullptr)) return arguments;
  std::string all(contents, length);
  g_free(contents);
  arguments.clear();
  size_t start = 0;
  while (start < all.size()) {
    size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    arguments.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  if (arguments.empty()) arguments.push_back("quivet");
  return arguments;
}

}  // namespace

void relaunch_program() {
  std::vector<std::string> arguments = process_arguments();
  // The path of the launch, which an installed update has replaced in place.
  if (!updater::launched_executable().empty()) arguments.front() = updater::launched_executable().string();
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  GError* error = nullptr;
  if (!g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &error)) {
    std::fprintf(stderr, "quivet: relaunch failed: %s\n", error ? error->message : "unknown error");
    g_clear_error(&error);
  }
}

}  // namespace quivet
