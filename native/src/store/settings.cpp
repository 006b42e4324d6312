/*
 * Turns JSON text or an already parsed JSON value into a UserSettings record and back, and loads
 * and saves that record on disk. Reading builds one table of fields per section and hands it to
 * the decoder; a field writes straight into the struct member it was bound to, over the default
 * already there. Writing goes through an ordered JSON tree and then the shared JSON writer, with a
 * number format of its own. Loading and ordinary saving share one lock and one backup path, while
 * an exclusive save uses neither.
 */
#include "store/settings.hpp"

#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "store/config.hpp"
#include "quivet/atomic_file.hpp"
#include "quivet/file_lock.hpp"
#include "quivet/json_writer.hpp"
#include "quivet/log.hpp"
#include "quivet/text.hpp"
#include "quivet/os_error.hpp"
#include "quivet/random.hpp"

namespace quivet {

namespace fs = std::filesystem;
using ordered_json = nlohmann::ordered_json;

namespace {

constexpr std::string_view kLogTarget = "quivet_lib::commands::settings";

// settings.json is saved under this lock by every thread of the process and, through
// a lock file, by every running instance, so two saves never interleave.
SaveLock& settings_save_lock() {
  // It has to be the same object on each call, because two lock objects would not exclude each
  // other. A function-local static is built once, on first use, even when threads race for it.
  static SaveLock lock;
  return lock;
}

// ---- Reading -------------------------------------------------------------------------

using Field = json::Decoder::Field;

// The returned field holds references to d and out, so both must outlive it. The readers below
// build their fields and pass them to record() within one call, which keeps that true.
Field text_field(const json::Decoder& d, std::string_view key, bool required, std::string& out) {
  return {key, required, [&d, &out](const json::Value& v) -> Status {
            QUIVET_ASSIGN_OR_RETURN(out, d.string(v));
            return {};
          }};
}

Field boolean_field(const json::Decoder& d, std::string_view key, bool required, bool& out) {
  return {key, required, [&d, &out](const json::Value& v) -> Status {
            QUIVET_ASSIGN_OR_RETURN(out, d.boolean(v));
            return {};
          }};
}

Field u32_field(const json::Decoder& d, std::string_view key, bool required, uint32_t& out) {
  return {key, required, [&d, &out](const json::Value& v) -> Status {
            QUIVET_ASSIGN_OR_RETURN(out, d.u32(v));
            return {};
          }};
}

// There is no required parameter: the floating-point settings are all optional, and a missing key
// leaves the default that out already holds.
Field f64_field(const json::Decoder& d, std::string_view key, double& out) {
  return {key, false, [&d, &out](const json::Value& v) -> Status {
            QUIVET_ASSIGN_OR_RETURN(out, d.floating(v, "f64"));
            return {};
          }};
}

// The legacy appearance keys: null reads as absent.
template <class T, class Read>
Field legacy_field(std::string_view key, std::optional<T>& out, Read read) {
  // out is held by reference, but read is copied into the closure. The converted value goes
  // through a local first, so the optional is assigned only after the read succeeded.
  return {key, false, [&out, read](const json::Value& v) -> Status {
            if (v.is_null()) {
              out.reset();
              return {};
            }
            QUIVET_ASSIGN_OR_RETURN(T value, read(v));
            out = std::move(value);
            return {};
          }};
}

// No key is required here, so an empty object gives the defaults. The appearance section itself is
// still mandatory in read_user_settings.
Status read_appearance(const json::Decoder& d, const json::Value& value, AppearanceSettings& a) {
  auto text = [&d](const json::Value& v) { return d.string(v); };
  auto u32 = [&d](const json::Value& v) { return d.u32(v); };
  auto f64 = [&d](const json::Value& v) { return d.floating(v, "f64"); };
  // The size has to match the rows. A new row without a larger number does not compile; a number
  // that is too large would leave empty fields at the end wherever the type permits it.
  const std::array<Field, 22> fields = {
      text_field(d, "themeMode", false, a.theme_mode),
      text_field(d, "lightTheme", false, a.light_theme),
      text_field(d, "darkTheme", false, a.dark_theme),
      legacy_field<std::string>("theme", a.theme, text),
      legacy_field<std::string>("editorFont", a.editor_font, text),
      legacy_field<uint32_t>("editorFontSize", a.editor_font_size, u32),
      legacy_field<double>("editorLineHeight", a.editor_line_height, f64),
      text_field(d, "editorFontFamily", false, a.editor_font_family),
      u32_field(d, "editorBodyFontSize", false, a.editor_body_font_size),
      f64_field(d, "editorBodyLineHeight", a.editor_body_line_height),
      u32_field(d, "editorH1FontSize", false, a.editor_h1_font_size),
      u32_field(d, "editorH2FontSize", false, a.editor_h2_font_size),
      u32_field(d, "editorH3FontSize", false, a.editor_h3_font_size),
      f64_field(d, "editorHeadingLineHeight", a.editor_heading_line_height),
      boolean_field(d, "editorColoredHeadings", false, a.editor_colored_headings),
      u32_field(d, "editorContentWidth", false, a.editor_content_width),
      text_field(d, "editorFloatingBarPosition", false, a.editor_floating_bar_position),
      boolean_field(d, "colorFolders", false, a.color_folders),
      u32_field(d, "editorBlockSpacing", false, a.editor_block_spacing),
      u32_field(d, "editorHeadingTopSpace", false, a.editor_heading_top_space),
      u32_field(d, "editorNestedIndent", false, a.editor_nested_indent),
      f64_field(d, "editorTypoScale", a.editor_typo_scale),
  };
  return d.record(value, "struct AppearanceSettings", fields);
}

// A section read into its own record, starting from its defaults.
template <class Section>
Field section_field(const json::Decoder& d, std::string_view key, bool required, Section& out,
                    Status (*read)(const json::Decoder&, const json::Value&, Section&)) {
  return {key, required, [&d, &out, read](const json::Value& v) -> Status {
            // Fields are written one by one, so a failed read can leave a half-filled record.
            // Reading into a local keeps that away from out, which changes only once the whole
            // section was accepted. For example, an editor section with just autosaveDelayMs 500
            // and spellCheck false gets openInSourceMode false from the struct's initialiser,
            // whatever out held before.
            Section section;
            QUIVET_TRY(read(d, v, section));
            out = std::move(section);
            return {};
          }};
}

// A section that is present must carry autosaveDelayMs and spellCheck, although both have defaults
// in the struct: an empty editor object is an error, not a request for the defaults.
Status read_editor(const json::Decoder& d, const json::Value& value, EditorSettings& s) {
  return d.record(value, "struct EditorSettings",
                  {u32_field(d, "autosaveDelayMs", true, s.autosave_delay_ms),
                   boolean_field(d, "spellCheck", true, s.spell_check),
                   boolean_field(d, "openInSourceMode", false, s.open_in_source_mode)});
}

Status read_source(const json::Decoder& d, const json::Value& value, SourceSettings& s) {
  return d.record(value, "struct SourceSettings", {text_field(d, "monoFont", true, s.mono_font)});
}

// Only confirmDelete is required. The two assets values fall back on "assets" and "sibling", and
// assetsLocation accepts whatever string it is given, without a check against known values.
Status read_files(const json::Decoder& d, const json::Value& value, FilesSettings& s) {
  return d.record(value, "struct FilesSettings",
                  {boolean_field(d, "confirmDelete", true, s.confirm_delete),
                   boolean_field(d, "watchExternalChanges", false, s.watch_external_changes),
                   text_field(d, "assetsDir", false, s.assets_dir),
                   text_field(d, "assetsLocation", false, s.assets_location)});
}

// The section may be missing from the file altogether, but once it is there it must hold
// hideNonMarkdown.
Status read_sidebar(const json::Decoder& d, const json::Value& value, SidebarSettings& s) {
  return d.record(value, "struct SidebarSettings",
                  {boolean_field(d, "hideNonMarkdown", true, s.hide_non_markdown),
                   boolean_field(d, "showFolderCounts", false, s.show_folder_counts)});
}

Status read_privacy(const json::Decoder& d, const json::Value& value, PrivacySettings& s) {
  return d.record(value, "struct PrivacySettings", {boolean_field(d, "crashReporting", false, s.crash_reporting)});
}

Status read_meta(const json::Decoder& d, const json::Value& value, MetaSettings& s) {
  return d.record(value, "struct MetaSettings",
                  {{"lastSeenChangelogVersion", false, [&d, &s](const json::Value& v) -> Status {
                      // Null and a missing key both end as an empty optional. The writer puts an
                      // empty one out as null, so this branch is what lets a saved file be read
                      // again.
                      if (v.is_null()) {
                        s.last_seen_changelog_version.reset();
                        return {};
                      }
                      QUIVET_ASSIGN_OR_RETURN(s.last_seen_changelog_version, d.string(v));
                      return {};
                    }}});
}

// A missing key leaves its switch off. The two are read independently, so allowWrite true with
// enabled false is accepted and stored as it is.
Status read_mcp(const json::Decoder& d, const json::Value& value, McpSettings& s) {
  return d.record(value, "struct McpSettings",
                  {boolean_field(d, "enabled", false, s.enabled), boolean_field(d, "allowWrite", false, s.allow_write)});
}

Status read_updates(const json::Decoder& d, const json::Value& value, UpdatesSettings& s) {
  return d.record(value, "struct UpdatesSettings", {boolean_field(d, "betaChannel", false, s.beta_channel)});
}

// The version and the first four sections must be present; the last five sections may be absent
// and then keep their defaults. The version is stored as read and compared with nothing, so a file
// that says 8 comes back as version 8 and is saved as 8 again.
Result<UserSettings> read_user_settings(const json::Decoder& d, const json::Value& value) {
  UserSettings s;
  // The fields refer to members of s, so s must be declared first and must not be moved until
  // record() has run. As in read_appearance, the array size has to follow the number of rows.
  const std::array<Field, 10> fields = {
      u32_field(d, "version", true, s.version),
      section_field<AppearanceSettings>(d, "appearance", true, s.appearance, read_appearance),
      section_field<EditorSettings>(d, "editor", true, s.editor, read_editor),
      section_field<SourceSettings>(d, "source", true, s.source, read_source),
      section_field<FilesSettings>(d, "files", true, s.files, read_files),
      section_field<SidebarSettings>(d, "sidebar", false, s.sidebar, read_sidebar),
      section_field<PrivacySettings>(d, "privacy", false, s.privacy, read_privacy),
      section_field<MetaSettings>(d, "meta", false, s.meta, read_meta),
      section_field<McpSettings>(d, "mcp", false, s.mcp, read_mcp),
      section_field<UpdatesSettings>(d, "updates", false, s.updates, read_updates),
  };
  QUIVET_TRY(d.record(value, "struct UserSettings", fields));
  return s;
}

// ---- Writing -------------------------------------------------------------------------

ordered_json appearance_to_json(const AppearanceSettings& a) {
  // ordered_json keeps insertion order, so the order of these assignments is the order of the keys
  // in the file. Moving a line moves the key in each file saved afterwards.
  ordered_json out = ordered_json::object();
  out["themeMode"] = a.theme_mode;
  out["lightTheme"] = a.light_theme;
  out["darkTheme"] = a.dark_theme;
  if (a.theme) out["theme"] = *a.theme;
  if (a.editor_font) out["editorFont"] = *a.editor_font;
  if (a.editor_font_size) out["editorFontSize"] = *a.editor_font_size;
  if (a.editor_line_height) out["editorLineHeight"] = *a.editor_line_height;
  out["editorFontFamily"] = a.editor_font_family;
  out["editorBodyFontSize"] = a.editor_body_font_size;
  out["editorBodyLineHeight"] = a.editor_body_line_height;
  out["editorH1FontSize"] = a.editor_h1_font_size;
  out["editorH2FontSize"] = a.editor_h2_font_size;
  out["editorH3FontSize"] = a.editor_h3_font_size;
  out["editorHeadingLineHeight"] = a.editor_heading_line_height;
  out["editorColoredHeadings"] = a.editor_colored_headings;
  out["editorContentWidth"] = a.editor_content_width;
  out["editorFloatingBarPosition"] = a.editor_floating_bar_position;
  out["colorFolders"] = a.color_folders;
  out["editorBlockSpacing"] = a.editor_block_spacing;
  out["editorHeadingTopSpace"] = a.editor_heading_top_space;
  out["editorNestedIndent"] = a.editor_nested_indent;
  out["editorTypoScale"] = a.editor_typo_scale;
  return out;
}

ordered_json settings_to_tree(const UserSettings& s) {
  ordered_json out = ordered_json::object();
  out["version"] = s.version;
  out["appearance"] = appearance_to_json(s.appearance);
  out["editor"] = ordered_json{{"autosaveDelayMs", s.editor.autosave_delay_ms},
                               {"spellCheck", s.editor.spell_check},
                               {"openInSourceMode", s.editor.open_in_source_mode}};
  // nlohmann takes a brace list as an object when each element is a two-item list that starts with
  // a string. Even this single pair therefore gives {"monoFont": "auto"} and not an array.
  out["source"] = ordered_json{{"monoFont", s.source.mono_font}};
  out["files"] = ordered_json{{"confirmDelete", s.files.confirm_delete},
                              {"watchExternalChanges", s.files.watch_external_changes},
                              {"assetsDir", s.files.assets_dir},
                              {"assetsLocation", s.files.assets_location}};
  out["sidebar"] = ordered_json{{"hideNonMarkdown", s.sidebar.hide_non_markdown},
                                {"showFolderCounts", s.sidebar.show_folder_counts}};
  out["privacy"] = ordered_json{{"crashReporting", s.privacy.crash_reporting}};
  ordered_json meta = ordered_json::object();
  // An empty value is still written, as null, so this key is in each saved file. The legacy
  // appearance keys are left out instead.
  if (s.meta.last_seen_changelog_version) meta["lastSeenChangelogVersion"] = *s.meta.last_seen_changelog_version;
  else meta["lastSeenChangelogVersion"] = nullptr;
  out["meta"] = std::move(meta);
  out["mcp"] = ordered_json{{"enabled", s.mcp.enabled}, {"allowWrite", s.mcp.allow_write}};
  out["updates"] = ordered_json{{"betaChannel", s.updates.beta_channel}};
  return out;
}

// ---- Files ---------------------------------------------------------------------------

fs::path sibling_with_extension(const fs::path& path, std::string_view extension) {
  fs::path out = path;
  // Only the last extension is replaced, and the dot is added when the argument has none. With
  // "json.bak", settings.json becomes settings.json.bak; with "json.tmp", an export called
  // prefs.txt gets prefs.json.tmp beside it.
  out.replace_extension(extension);
  return out;
}

// Both ways of saving pass these words, so a failed export and a failed ordinary save report in
// the same terms.
constexpr AtomicFailureWords kSaveWords{"Failed to create settings parent directory", "Failed to write settings tmp file",
                                       "Failed to atomically install settings at"};

// An export goes to a file of the user's: the temporary name beside it is created
// without ever opening what is already there (a fresh name is taken instead), and the
// file keeps its links, mode and owner, as a note does.
Status save_exclusive(const fs::path& path, std::string_view text) {
  return atomic_replace(path, text,
                        AtomicWriteOptions{.temporary = sibling_with_extension(path, "json.tmp"),
                                           .temporary_name = TemporaryName::FreshWhenTaken,
                                           .keep_mode = true,
                                           .follow_links = true,
                                           .rewrite_when_renaming_harms = true,
                                           .recovery_folder = rewrite_recovery_folder(),
                                           .words = kSaveWords});
}

}  // namespace

// FilesSettings calls these two functions in its member initialisers. Changing a string here
// changes both a fresh record and what a file without the key reads as.
std::string default_assets_dir() { return "assets"; }
std::string default_assets_location() { return "sibling"; }
UserSettings default_user_settings() { return UserSettings{}; }

Result<UserSettings> parse_user_settings(std::string_view text) {
  // Checked before parsing, so that a bad byte gives this message instead of whatever the JSON
  // parser would say about it.
  if (!text::is_valid_utf8(text)) return make_error("stream did not contain valid UTF-8");
  QUIVET_ASSIGN_OR_RETURN(json::Value value, json::parse(text));
  // The fields keep references to this temporary decoder. It lives until the end of the full
  // expression, which is after the last field was read.
  return read_user_settings(json::Decoder(json::Decoder::Positions::Include), value);
}

Result<UserSettings> parse_user_settings_value(const json::Decoder& decoder, const json::Value& value) {
  return read_user_settings(decoder, value);
}

// Takes the shortest digits that read back the same from std::to_chars, splits them into sign,
// digits and exponent, and lays them out again. The value is digits times 10^k, and kk says how
// many digits stand before the decimal point: 1.6 gives digits "16", kk 1 and k -1.
std::string format_settings_float(double number) {
  // JSON has no number for NaN or infinity. Leaving here also protects the code below, which
  // counts on finding an exponent in the text.
  if (!std::isfinite(number)) return "null";
  // The longest shortest form of a double has a sign, 17 digits, a point and an exponent such as
  // e-308, 24 characters in all. The buffer cannot run out, which is why ec is ignored.
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, number, std::chars_format::scientific);
  (void)ec;
  std::string_view scientific(buffer, static_cast<size_t>(end - buffer));
  std::string out;
  // Taking the sign off as text, not by comparing with zero, keeps that of negative zero, which
  // comes out as "-0.0".
  if (scientific.front() == '-') {
    out += '-';
    scientific.remove_prefix(1);
  }
  size_t e = scientific.find('e');
  std::string digits;
  for (char c : scientific.substr(0, e))
    if (c != '.') digits += c;
  int exponent = 0;
  std::string_view exponent_text = scientific.substr(e + 1);
  // std::to_chars writes a plus before exponents from zero up, and std::from_chars does not accept
  // one. Left in place, it would make the parse fail and leave exponent at 0, so that 3e+20 would
  // be written as 3.0.
  if (exponent_text.front() == '+') exponent_text.remove_prefix(1);
  std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);
  const int length = static_cast<int>(digits.size());
  const int kk = exponent + 1;  // 10^(kk-1) <= |number| < 10^kk
  const int k = kk - length;
  // Whole numbers below 1e16. 30 arrives as "3e+01": digits "3", kk 2, k 1, so one zero is added
  // and the result is "30.0".
  if (0 <= k && kk <= 16) {
    out += digits + std::string(static_cast<size_t>(k), '0') + ".0";
  } else if (0 < kk && kk <= 16) {
    // The point falls inside the digits: 1234.5 has digits "12345" and kk 4, which gives "1234"
    // and "5" around it.
    out += digits.substr(0, static_cast<size_t>(kk)) + "." + digits.substr(static_cast<size_t>(kk));
  } else if (-5 < kk && kk <= 0) {
    // Small values need -kk zeros after the point. 0.05 has kk -1 and becomes "0.05"; 0.00001 has
    // kk -4 and is the smallest power of ten written this way, since 0.000001 has kk -5 and goes
    // on to the exponent form.
    out += "0." + std::string(static_cast<size_t>(-kk), '0') + digits;
  } else if (length == 1) {
    // A single digit takes no point, so 1e16, with kk 17, is written "1e16".
    out += digits + "e" + std::to_string(kk - 1);
  } else {
    // Several digits get a point after the first: 1.5e17 has digits "15" and kk 18, giving
    // "1.5e17". The exponent carries neither a plus nor padding zeros.
    out += digits.substr(0, 1) + "." + digits.substr(1) + "e" + std::to_string(kk - 1);
  }
  return out;
}

std::string serialize_user_settings(const UserSettings& settings) {
  std::string out;
  // nlohmann's own number form writes 1e+16 where the settings file keeps 1e16.
  json::append(out, settings_to_tree(settings), json::WriteOptions{2, format_settings_float});
  return out;
}

std::string user_settings_to_json(const UserSettings& settings) {
  std::string out;
  // An indent of -1 selects the compact form. Using the same tree and number format as the file
  // form keeps the two from drifting apart.
  json::append(out, settings_to_tree(settings), json::WriteOptions{-1, format_settings_float});
  return out;
}

Result<fs::path> settings_path(const App& app) {
  auto dir = app.config_dir();
  if (!dir) return make_error("Cannot resolve app config dir: " + dir.error());
  return *dir / "settings.json";
}

UserSettings load_settings_from_path(const fs::path& path) {
  UserSettings settings = default_user_settings();
  load_store_file({path, sibling_with_extension(path, "json.bak"), "settings", kLogTarget, settings_save_lock()},
                  [&settings](std::string_view text) -> Status {
                    // The text is parsed into a complete record before settings is replaced, so
                    // rejected text cannot leave a mixture of file values and defaults. The
                    // returned error tells load_store_file that this text was no good.
                    QUIVET_ASSIGN_OR_RETURN(settings, parse_user_settings(text));
                    return {};
                  });
  return settings;
}

Status save_settings_to_path(const fs::path& path, const UserSettings& settings, TemporaryFile temporary) {
  const std::string text = serialize_user_settings(settings);
  if (temporary == TemporaryFile::Exclusive) {
    // An export goes to a file of the user's: it takes no lock and leaves no lock file.
    return save_exclusive(path, text);
  }
  // Accepts exactly the text that a load would accept, so loading and saving cannot disagree about
  // whether a settings file is usable.
  auto usable = [](std::string_view current) { return text::is_valid_utf8(current) && parse_user_settings(current).ok(); };
  return save_store_file({path, sibling_with_extension(path, "json.bak"), "settings", kLogTarget, settings_save_lock()},
                         text, usable, kSaveWords);
}

Result<UserSettings> settings_read(const App& app) {
  // An error from this function means that the path could not be resolved. Trouble with the file
  // itself ends in default settings, not in an error.
  QUIVET_ASSIGN_OR_RETURN(fs::path path, settings_path(app));
  return load_settings_from_path(path);
}

Status settings_write(const App& app, const UserSettings& settings) {
  QUIVET_ASSIGN_OR_RETURN(fs::path path, settings_path(app));
  // The omitted argument is TemporaryFile::Reuse, so this save takes the lock and the backup path.
  return save_settings_to_path(path, settings);
}

}  // namespace quivet
