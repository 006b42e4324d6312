/*
 * Carries the user's settings between the page, the app's own store and files the user names.
 * Reading and writing use the store and then send its pending notices; export and import work on a
 * given path and leave the store alone. An import therefore only hands the parsed settings back,
 * and they are not saved until a write command brings them in. Two wrappers answer through
 * reply_settings, the others through args::run_now.
 */
#include "commands/settings_commands.hpp"

#include <array>
#include <filesystem>

#include <fmt/format.h>

#include "command_call/args.hpp"
#include "platform/reveal.hpp"
#include "quivet/atomic_file.hpp"
#include "quivet/os_error.hpp"
#include "quivet/text.hpp"
#include "store/config.hpp"

namespace quivet {

namespace fs = std::filesystem;

Status settings_export(const std::string& target_path, const UserSettings& settings) {
  // The path is checked before anything is written. A relative path is refused below because its
  // meaning would depend on the program's current directory.
  if (text::has_control_character(target_path)) return make_error(ErrorKind::InvalidInput, "Target path contains control characters");
  fs::path target(target_path);
  if (!target.is_absolute()) return make_error(ErrorKind::InvalidInput, "Target path must be absolute");
  return save_settings_to_path(target, settings, TemporaryFile::Exclusive);
}

Result<UserSettings> settings_import(const std::string& source_path) {
  // The system would read the path only up to a NUL, which names another file.
  if (source_path.find('\0') != std::string::npos) return make_error(ErrorKind::NotFound, "File not found: " + source_path);
  std::error_code ec;
  (void)fs::status(source_path, ec);
  // Whatever keeps the path from being examined is reported as NotFound, including a folder on the
  // way that denies access. A file that exists but cannot be read gets the "Failed to read"
  // message further down.
  if (ec) return make_error(ErrorKind::NotFound, "File not found: " + source_path);
  auto text = read_file(source_path);
  // Invalid UTF-8 is treated as a failed read, so it is refused before the settings parser sees
  // the text.
  if (text && !text::is_valid_utf8(*text)) text = make_error("stream did not contain valid UTF-8");
  if (!text) return with_prefix(fmt::format("Failed to read {}: ", source_path), std::move(text).take_error());
  auto parsed = parse_user_settings(*text);
  if (!parsed) return make_error("Invalid settings JSON: " + parsed.error());
  return parsed;
}

Status settings_config_folder_reveal(App& app) {
  auto dir = app.config_dir();
  if (!dir) return make_error("Cannot resolve app config dir: " + dir.error());
  std::error_code ec;
  (void)fs::status(*dir, ec);
  // The folder may not exist yet, and the desktop needs one to open, so it is created together
  // with its missing parents. The same ec is reused and afterwards holds the result of the
  // creation.
  if (ec) {
    fs::create_directories(*dir, ec);
    if (ec) return os_failure(ec, "Failed to create config dir: ");
  }
  auto opened = platform::open_with_default_app(app, dir->string());
  if (!opened) return make_error("Failed to open config folder: " + opened.error());
  return {};
}

namespace {

// Shared by read and import, so the page gets settings in the same JSON form from both, or the
// error text as a rejection.
void reply_settings(CommandCall& call, const Result<UserSettings>& settings) {
  if (!settings) return call.reply->reject(settings.error());
  call.reply->resolve(user_settings_to_json(*settings));
}

void wrap_settings_read(CommandCall&& call) {
  auto settings = settings_read(*call.app);
  // Sent before the result is looked at, so the notices go out even when the read failed, and
  // ahead of the reply.
  send_config_file_notices(*call.app);
  reply_settings(call, settings);
}

void wrap_settings_write(CommandCall&& call) {
  args::run_now(
      call,
      [](App* app, const UserSettings& settings) {
        // The outcome is held back while the notices are sent, so a failed save does not skip
        // them.
        Status saved = settings_write(*app, settings);
        send_config_file_notices(*app);
        return saved;
      },
      args::app(), args::record<UserSettings>("settings", parse_settings_arg));
}

void wrap_settings_export(CommandCall&& call) {
  args::run_now(
      call, [](const std::string& target, const UserSettings& settings) { return settings_export(target, settings); },
      args::text("targetPath"), args::record<UserSettings>("settings", parse_settings_arg));
}

void wrap_settings_import(CommandCall&& call) {
  // The argument is taken by hand because the answer goes through reply_settings and not through
  // run_now. A missing or wrong argument ends the call here.
  auto source = args::take_text(call, "sourcePath");
  if (!source) return call.reply->reject(source.error());
  reply_settings(call, settings_import(*source));
}

void wrap_settings_config_folder_reveal(CommandCall&& call) {
  args::run_now(call, [](App* app) { return settings_config_folder_reveal(*app); }, args::app());
}

const std::array<CommandRow, 5> kRows = {{
    {"settings_read", CommandMode::Loop, wrap_settings_read},
    {"settings_write", CommandMode::Loop, wrap_settings_write},
    {"settings_export", CommandMode::Loop, wrap_settings_export},
    {"settings_import", CommandMode::Loop, wrap_settings_import},
    {"settings_config_folder_reveal", CommandMode::Loop, wrap_settings_config_folder_reveal},
}};

}  // namespace

std::span<const CommandRow> settings_commands() { return kRows; }

}  // namespace quivet
