// settings.json: the user's preferences as one UserSettings record (schema 9), its
// strict reader, its writer, the loader that never fails and the atomic saver. The
// settings commands live in commands/settings.hpp.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/app.hpp"
#include "quivet/result.hpp"
#include "quivet/strict_json.hpp"

namespace quivet {

struct AppearanceSettings {
  std::string theme_mode = "system";
  std::string light_theme = "vardeck-light";
  std::string dark_theme = "vardeck-dark";
  // Kept from earlier schema versions so the interface can migrate them; written only
  // when they hold a value.
  std::optional<std::string> theme;
  std::optional<std::string> editor_font;
  std::optional<uint32_t> editor_font_size;
  std::optional<double> editor_line_height;
  std::string editor_font_family = "auto";
  uint32_t editor_body_font_size = 16;
  double editor_body_line_height = 1.6;
  uint32_t editor_h1_font_size = 30;
  uint32_t editor_h2_font_size = 24;
  uint32_t editor_h3_font_size = 20;
  double editor_heading_line_height = 1.3;
  bool editor_colored_headings = false;
  uint32_t editor_content_width = 60;
  std::string editor_floating_bar_position = "top";
  bool color_folders = false;
  uint32_t editor_block_spacing = 3;
  uint32_t editor_heading_top_space = 18;
  uint32_t editor_nested_indent = 24;
  double editor_typo_scale = 1.0;
  bool operator==(const AppearanceSettings&) const = default;
};

struct EditorSettings {
  uint32_t autosave_delay_ms = 1500;
  bool spell_check = true;
  bool open_in_source_mode = false;
  bool operator==(const EditorSettings&) const = default;
};

struct SourceSettings {
  std::string mono_font = "auto";
  bool operator==(const SourceSettings&) const = default;
};

std::string default_assets_dir();
std::string default_assets_location();

struct FilesSettings {
  bool confirm_delete = true;
  bool watch_external_changes = true;
  std::string assets_dir = default_assets_dir();
  // Free text: "sibling" and "vaultRoot" are what the interface understands.
  std::string assets_location = default_assets_location();
  bool operator==(const FilesSettings&) const = default;
};

struct SidebarSettings {
  bool hide_non_markdown = true;
  bool show_folder_counts = true;
  bool operator==(const SidebarSettings&) const = default;
};

struct PrivacySettings {
  bool crash_reporting = true;
  bool operator==(const PrivacySettings&) const = default;
};

struct MetaSettings {
  std::optional<std::string> last_seen_changelog_version;
  bool operator==(const MetaSettings&) const = default;
};

struct McpSettings {
  bool enabled = false;
  bool allow_write = false;
  bool operator==(const McpSettings&) const = default;
};

struct UpdatesSettings {
  bool beta_channel = false;
  bool operator==(const UpdatesSettings&) const = default;
};

struct UserSettings {
  uint32_t version = 9;
  AppearanceSettings appearance;
  EditorSettings editor;
  SourceSettings source;
  FilesSettings files;
  SidebarSettings sidebar;
  PrivacySettings privacy;
  MetaSettings meta;
  McpSettings mcp;
  UpdatesSettings updates;
  bool operator==(const UserSettings&) const = default;
};

UserSettings default_user_settings();

// Text of a settings file; messages end with " at line L column C".
Result<UserSettings> parse_user_settings(std::string_view text);
// An already-parsed value (the "settings" argument); messages carry no position.
Result<UserSettings> parse_user_settings_value(const json::Decoder& decoder, const json::Value& value);
inline Result<UserSettings> parse_settings_arg(const json::Decoder& decoder, const json::Value& value) {
  return parse_user_settings_value(decoder, value);
}

// The file form: two-space pretty JSON, keys in declaration order, no final line break.
std::string serialize_user_settings(const UserSettings& settings);
// The reply form: the same keys in the same order, compact.
std::string user_settings_to_json(const UserSettings& settings);
// A floating-point value as the settings writer spells it: the shortest text that
// reads back the same, whole values with ".0", exponent form outside 1e-5..1e16.
std::string format_settings_float(double number);

// "Cannot resolve app config dir: <error>" when the folder is unknown.
Result<std::filesystem::path> settings_path(const App& app);
UserSettings load_settings_from_path(const std::filesystem::path& path);

// How a save creates its temporary file: settings.json's own sibling is created or
// truncated; an export never touches an existing file, and takes a fresh name when
// the usual one is taken. An export keeps the chosen file's links, mode and owner.
enum class TemporaryFile { Reuse, Exclusive };
Status save_settings_to_path(const std::filesystem::path& path, const UserSettings& settings,
                             TemporaryFile temporary = TemporaryFile::Reuse);

// settings.json of the application: read with load_settings_from_path, saved with
// save_settings_to_path. Also what the host and the agent server read at start.
Result<UserSettings> settings_read(const App& app);
Status settings_write(const App& app, const UserSettings& settings);

}  // namespace quivet
