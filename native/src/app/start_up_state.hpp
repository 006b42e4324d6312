// What the interface's first screen shows, read at once for the entry page: the vault
// registry, the user settings, the user theme files its slots name and the host system, each
// exactly as its command (config_load, settings_read, list_user_themes, platform_os) would
// answer it.
#pragma once

#include <string>

#include "runtime/app.hpp"

namespace quivet {

// A JSON object {config, settings, userThemes, platform}; a part that cannot be read is left out,
// and the page asks the bridge for it as it always does. userThemes holds only the files of the
// themes in the light and dark slots: every theme comes through the bridge's listing later.
std::string start_up_state(App& app);

// Whether the settings start the interface in a light theme, as the page's pre-paint decides
// when it has no cached theme: "always-light", or "system" on a system that prefers light.
// Unreadable settings count as their defaults ("system").
bool starts_in_light_theme(const App& app, bool system_prefers_dark);

}  // namespace quivet
