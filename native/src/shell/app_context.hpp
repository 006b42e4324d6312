// The constant configuration the window shell is built from: product, window "main",
// content security policy, package information, embedded interface files and the
// permission table. Built once, on the start-up thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/embedded_files.hpp"
#include "shell/permissions.hpp"

namespace quivet {

struct WindowDefinition {
  std::string label = "main";
  std::string url = "index.html";
  std::string title = "Quivet";
  int width = 1200;
  int height = 800;
  int min_width = 720;
  int min_height = 480;
  bool decorations = true;  // removed by the setup hook right after start
  bool drag_drop_enabled = false;
};

struct ShellConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowDefinition> windows;
  std::string content_security_policy;
  std::string dev_url;
  std::string frontend_dist;
  std::vector<std::string> bundle_icons;
  std::vector<std::string> external_bin;
  nlohmann::json plugins;
};

struct PackageInfo {
  std::string name;
  unsigned major = 0, minor = 0, patch = 0;
  std::string version;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct AppContext {
  ShellConfig config;
  PackageInfo package;
  EmbeddedFileTable files;
  // kWindowIconSize square, 8-bit RGBA, rows top to bottom; constant bytes, not a copy.
  std::span<const uint8_t> default_window_icon;
  CommandPermissionTable permissions;
};

// The application origin every page and command comes from.
inline constexpr const char* kAppOrigin = "quivet://localhost";

// Throws std::runtime_error when a constant does not parse (the start-up thread then
// fails and the program exits with 101).
AppContext build_app_context(EmbeddedFileTable files);

}  // namespace quivet
