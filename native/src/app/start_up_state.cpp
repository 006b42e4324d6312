#include "app/start_up_state.hpp"

#include "appearance/user_themes.hpp"
#include "commands/platform.hpp"
#include "quivet/json_writer.hpp"
#include "store/config.hpp"
#include "store/settings.hpp"

namespace quivet {

std::string start_up_state(App& app) {
  // The loaders report what they could not use once per process; the page's own
  // config_load and settings_read pass those notices on, as they do without this state.
  std::string out = "{";
  auto member = [&out](std::string_view name, const std::string& value) {
    if (out.size() > 1) out += ',';
    out += '"';
    out += name;
    out += "\":";
    out += value;
  };
  if (auto config = load_config(app)) member("config", json::compact(config_to_json(*config)));
  auto settings = settings_read(app);
  if (settings) member("settings", user_settings_to_json(*settings));
  // Only the themes the settings' slots name, which the first screen may be painted in: the
  // folder may hold many large files, and the page lists them all through the bridge anyway.
  const AppearanceSettings appearance = settings ? settings->appearance : AppearanceSettings{};
  auto in_a_slot = [&appearance](std::string_view id) { return id == appearance.light_theme || id == appearance.dark_theme; };
  if (auto folder = themes_dir(app))
    member("userThemes", json::compact(user_themes_to_json(scan_user_themes(*folder, in_a_slot))));
  // The host system decides whether the page draws its own window controls.
  member("platform", json::compact(nlohmann::json(platform_os())));
  out += '}';
  return out;
}

bool starts_in_light_theme(const App& app, bool system_prefers_dark) {
  auto settings = settings_read(app);
  const std::string mode = settings ? settings->appearance.theme_mode : AppearanceSettings{}.theme_mode;
  return mode == "always-light" || (mode == "system" && !system_prefers_dark);
}

}  // namespace quivet
