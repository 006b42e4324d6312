#include "shell/app_context.hpp"

#include <charconv>
#include <stdexcept>

#include "shell/window_icon.hpp"

namespace quivet {

namespace {

// Scripts run only from the program's own files and the inline scripts whose hashes the
// served policy lists; commands travel over the web view's message handler, so
// connect-src needs no loopback origin of the shell.
constexpr const char* kPolicy =
    "default-src 'self'; img-src 'self' asset: data: blob: https:; style-src 'self' 'unsafe-inline'; "
    "font-src 'self' data:; script-src 'self'; connect-src 'self' ipc:";

unsigned parse_part(std::string_view text) {
  unsigned value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty())
    throw std::runtime_error("invalid version: " + std::string(text));
  return value;
}

}  // namespace

AppContext build_app_context(EmbeddedFileTable files) {
  AppContext context;
  ShellConfig& config = context.config;
  config.product_name = "Quivet";
  config.version = QUIVET_VERSION;
  config.identifier = "com.zelto.quivet";
  config.windows.push_back(WindowDefinition{});
  config.content_security_policy = kPolicy;
  config.dev_url = "http://localhost:1420/";
  config.frontend_dist = "../build";
  config.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                         "icons/icon.ico"};
  config.external_bin = {"binaries/quivet-cli"};
  // The release build supplies the update server and its signing key; without them the
  // updater has nothing to check against and stays off the network.
  nlohmann::json endpoints = nlohmann::json::array();
  if (std::string_view(QUIVET_UPDATE_ENDPOINT).size() > 0) endpoints.push_back(QUIVET_UPDATE_ENDPOINT);
  config.plugins = {{"updater", {{"endpoints", endpoints}, {"pubkey", QUIVET_UPDATE_PUBKEY}}}};

  PackageInfo& package = context.package;
  package.name = config.product_name;
  package.version = config.version;
  std::string_view version = config.version;
  size_t first = version.find('.');
  size_t second = first == std::string_view::npos ? first : version.find('.', first + 1);
  if (second == std::string_view::npos) throw std::runtime_error("invalid version: " + config.version);
  package.major = parse_part(version.substr(0, first));
  package.minor = parse_part(version.substr(first + 1, second - first - 1));
  package.patch = parse_part(version.substr(second + 1));
  package.authors = "Zelto";
  package.description = "Quivet \u2014 Markdown vaults hub";
  package.package_name = "quivet";

  context.files = files;
  context.default_window_icon = default_window_icon();
  context.permissions = resolve_permission_table();
  return context;
}

}  // namespace quivet
