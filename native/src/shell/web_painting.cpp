/*
 * Judges from the environment and the DRI folder whether OpenGL would run in software, and turns
 * that into two answers: paint on the CPU, and leave compositing off. Both rest on
 * paints_in_software and differ only in the variables that overrule it. Folder and environment are
 * parameters, bound to the real process only in the last two functions.
 */
#include "shell/web_painting.hpp"

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

namespace quivet {

namespace {

constexpr const char* kCpuRendering = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";

bool has_render_node(const std::string& dri_folder) {
  DIR* folder = ::opendir(dri_folder.c_str());
  if (!folder) return false;
  bool found = false;
  while (dirent* entry = ::readdir(folder)) {
    if (std::string_view(entry->d_name).rfind("renderD", 0) != 0) continue;
    std::string path = dri_folder + "/" + entry->d_name;
    // A node this user may not open counts as absent, and the scan goes on to the next entry.
    if (::access(path.c_str(), R_OK | W_OK) == 0) {
      found = true;
      break;
    }
  }
  ::closedir(folder);
  return found;
}

bool paints_in_software(const std::string& dri_folder, const EnvironmentLookup& environment) {
  const char* software = environment("LIBGL_ALWAYS_SOFTWARE");
  if (software && *software && std::string_view(software) != "0") return true;
  if (const char* driver = environment("GALLIUM_DRIVER")) {
    std::string_view name(driver);
    if (name == "llvmpipe" || name == "softpipe" || name == "swrast") return true;
  }
  return !has_render_node(dri_folder);
}

const char* process_environment(const char* name) { return std::getenv(name); }

}  // namespace

bool web_painting_on_cpu(const std::string& dri_folder, const EnvironmentLookup& environment) {
  if (environment(kCpuRendering)) return false;
  return paints_in_software(dri_folder, environment);
}

bool web_compositing_off(const std::string& dri_folder, const EnvironmentLookup& environment) {
  if (environment("WEBKIT_DISABLE_COMPOSITING_MODE") || environment("WEBKIT_FORCE_COMPOSITING_MODE")) return false;
  return paints_in_software(dri_folder, environment);
}

bool web_compositing_off() {
  // Worked out at the first call and kept, so later changes to the environment have no effect.
  static const bool off = web_compositing_off("/dev/dri", process_environment);
  return off;
}

void choose_web_painting() {
  if (web_painting_on_cpu("/dev/dri", process_environment)) ::setenv(kCpuRendering, "1", 0);
}

}  // namespace quivet
