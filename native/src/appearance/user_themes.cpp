/*
 * Lists, writes and deletes the user's theme files in the "themes" folder under the configuration
 * directory, lists the installed font families, and offers both to the page as commands. Each
 * theme is one JSON file whose name without the extension is its id. The file functions take the
 * folder as an argument, and the command wrappers at the end find it through themes_dir. Writing
 * and deleting accept only ids that pass validate_theme_id, while the scan reads whatever names it
 * finds and filters by where the files really lie. Theme text is passed on as it stands; nothing
 * here parses it.
 */
#include "appearance/user_themes.hpp"

#include <algorithm>
#include <mutex>

#include <fontconfig/fontconfig.h>
#include <glib.h>

#include "command_call/args.hpp"
#include "platform/reveal.hpp"
#include "quivet/atomic_file.hpp"
#include "quivet/os_error.hpp"
#include "quivet/random.hpp"

namespace fs = std::filesystem;

namespace quivet {

Result<fs::path> themes_dir(const App& app) {
  QUIVET_ASSIGN_OR_RETURN(fs::path dir, app.config_dir());
  return dir / "themes";
}

// The id becomes a file name, so dots and slashes are refused along with everything else outside
// ASCII letters, digits and hyphens: "solar-2" passes, "../x" and an empty id fail.
Status validate_theme_id(std::string_view id) {
  bool valid = !id.empty() && std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
  if (!valid) return make_error("invalid theme id: " + std::string(id));
  return {};
}

namespace {

// Compares whole path components, so "/c/themes-old/a.json" is not inside "/c/themes" although the
// text begins alike. The folder itself does not count as inside. Nothing is resolved here, so both
// paths must already be canonical.
bool lies_inside(const fs::path& child, const fs::path& folder) {
  auto c = child.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++c)
    if (c == child.end() || *c != *f) return false;
  return c != child.end();
}

// A folder that already exists is a success, so callers need not look first.
Status create_folder(const fs::path& folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return os_failure(error);
  return {};
}

}  // namespace

// A folder that is missing or cannot be opened gives an empty list, not an error. An empty wanted
// function selects all themes. The order is that of the directory, which is unspecified.
std::vector<UserThemeFile> scan_user_themes(const fs::path& folder, const std::function<bool(std::string_view id)>& wanted) {
  std::vector<UserThemeFile> themes;
  std::error_code error;
  fs::directory_iterator entries(folder, error);
  if (error) return themes;
  fs::path root = fs::canonical(folder, error);
  if (error) return themes;
  for (auto it = entries; it != fs::directory_iterator(); it.increment(error)) {
    if (error) break;
    const fs::path& entry = it->path();
    std::string name = entry.filename().string();
    if (entry.extension() != ".json" || name == ".json") continue;
    // Cuts the five characters of ".json", so "dark.json" is asked about as "dark". Asking before
    // the path is resolved or the file read keeps unwanted themes cheap.
    if (wanted && !wanted(name.substr(0, name.size() - 5))) continue;
    std::error_code resolve_error;
    fs::path real = fs::canonical(entry, resolve_error);
    // A link that leads out of the themes folder is skipped, as is one whose target is missing. A
    // link to another file within the folder is kept under its own name.
    if (resolve_error || !lies_inside(real, root)) continue;
    std::string id = entry.stem().string();
    // Ids and texts end up in JSON, and nlohmann's default dump throws on invalid UTF-8, so one
    // bad file would cost the whole listing.
    if (!g_utf8_validate(id.data(), static_cast<gssize>(id.size()), nullptr)) continue;
    if (!fs::is_regular_file(real, resolve_error)) continue;
    std::uintmax_t size = fs::file_size(real, resolve_error);
    if (resolve_error) continue;
    // The size is taken before reading, so an oversized file is not loaded here. It stays in the
    // list with empty text and a reason, which lets the page show it as refused. A file of exactly
    // the limit is read.
    if (size > kMaxThemeFileBytes) {
      themes.push_back({std::move(id), {}, kThemeRefusedTooLarge});
      continue;
    }
    auto text = read_file(real);
    if (!text || !g_utf8_validate(text->data(), static_cast<gssize>(text->size()), nullptr)) continue;
    themes.push_back({std::move(id), std::move(*text), {}});
  }
  return themes;
}

Status write_theme_file(const fs::path& folder, std::string_view id, std::string_view json) {
  QUIVET_TRY(validate_theme_id(id));
  // The listing would refuse the file unread: a theme written here must list again.
  if (json.size() > kMaxThemeFileBytes)
    return make_error(ErrorKind::InvalidInput, "theme file too large: " + std::string(id) + ".json");
  QUIVET_TRY(create_folder(folder));
  // Through a temporary file, so a failed write never leaves half a theme behind.
  AtomicWriteOptions options;
  // The temporary file sits in the same folder, so replacing the theme never crosses file systems.
  // Its ".tmp" ending keeps scan_user_themes from listing it.
  options.temporary = folder / (".quivet-tmp-" + random_hex(8) + ".tmp");
  options.temporary_name = TemporaryName::ReplaceStale;
  return atomic_replace(folder / (std::string(id) + ".json"), json, options);
}

// Works on the directory entry itself: when the theme is a link, the link goes and its target
// stays.
Status delete_theme_file(const fs::path& folder, std::string_view id) {
  QUIVET_TRY(validate_theme_id(id));
  fs::path file = folder / (std::string(id) + ".json");
  std::error_code error;
  (void)fs::symlink_status(file, error);
  // A missing file sets the error too, so deleting a theme that is already gone succeeds.
  if (error) return {};
  // remove returns false without an error when the file vanished after the check, which also
  // counts as deleted.
  if (!fs::remove(file, error) && error) return os_failure(error);
  return {};
}

nlohmann::ordered_json user_themes_to_json(const std::vector<UserThemeFile>& themes) {
  auto out = nlohmann::ordered_json::array();
  for (const auto& theme : themes) {
    nlohmann::ordered_json item = {{"id", theme.id}, {"json", theme.json}};
    if (!theme.refused.empty()) item["refused"] = theme.refused;
    out.push_back(std::move(item));
  }
  return out;
}

// The list is built on the first call and kept until the process ends, so the reference stays
// valid and fonts installed later do not appear. When Fontconfig cannot supply a list, the empty
// result is kept just the same.
const std::vector<std::string>& system_font_families() {
  static const std::vector<std::string> families = [] {
    std::vector<std::string> names;
    FcConfig* config = FcInitLoadConfigAndFonts();
    FcPattern* pattern = FcPatternCreate();
    FcObjectSet* fields = FcObjectSetBuild(FC_FAMILY, nullptr);
    FcFontSet* fonts = config && pattern && fields ? FcFontList(config, pattern, fields) : nullptr;
    for (int i = 0; fonts && i < fonts->nfont; ++i) {
      FcChar8* family = nullptr;
      // A font may carry its family name in several languages; the first is its own.
      if (FcPatternGetString(fonts->fonts[i], FC_FAMILY, 0, &family) == FcResultMatch && family)
        names.emplace_back(reinterpret_cast<const char*>(family));
    }
    // The family strings belong to the font set, so they had to be copied into names before this
    // point.
    if (fonts) FcFontSetDestroy(fonts);
    if (fields) FcObjectSetDestroy(fields);
    if (pattern) FcPatternDestroy(pattern);
    if (config) FcConfigDestroy(config);
    // unique drops only neighbouring duplicates, so the sort has to come first: B, A, B becomes A,
    // B, B and then A, B.
    std::stable_sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
  }();
  return families;
}

namespace {

void wrap_list_system_fonts(CommandCall&& call) {
  args::run_now(call, [] { return system_font_families(); });
}

void wrap_list_user_themes(CommandCall&& call) {
  args::run_now(
      call,
      [](App* app) -> Result<nlohmann::ordered_json> {
        QUIVET_ASSIGN_OR_RETURN(fs::path folder, themes_dir(*app));
        return user_themes_to_json(scan_user_themes(folder));
      },
      args::app());
}

void wrap_write_user_theme(CommandCall&& call) {
  args::run_now(
      call,
      [](App* app, const std::string& id, const std::string& json) -> Status {
        // write_theme_file checks the id again; checking here first reports a bad id even when the
        // configuration directory cannot be found.
        QUIVET_TRY(validate_theme_id(id));
        QUIVET_ASSIGN_OR_RETURN(fs::path folder, themes_dir(*app));
        return write_theme_file(folder, id, json);
      },
      args::app(), args::text("id"), args::text("json"));
}

void wrap_delete_user_theme(CommandCall&& call) {
  args::run_now(
      call,
      [](App* app, const std::string& id) -> Status {
        QUIVET_TRY(validate_theme_id(id));
        QUIVET_ASSIGN_OR_RETURN(fs::path folder, themes_dir(*app));
        return delete_theme_file(folder, id);
      },
      args::app(), args::text("id"));
}

void wrap_themes_folder_reveal(CommandCall&& call) {
  args::run_now(
      call,
      [](App* app) -> Status {
        QUIVET_ASSIGN_OR_RETURN(fs::path folder, themes_dir(*app));
        // The folder may not exist until a first theme is written, and there would be nothing to
        // open.
        QUIVET_TRY(create_folder(folder));
        auto opened = platform::open_with_default_app(*app, folder.string());
        if (opened) return {};
        // The kind goes with the text: the page words the failure in the user's language.
        Error failure = std::move(opened).take_error();
        failure.message = "Failed to open themes folder: " + failure.message;
        return failure;
      },
      args::app());
}

const CommandRow kRows[] = {
    {"list_system_fonts", CommandMode::Loop, wrap_list_system_fonts},
    {"list_user_themes", CommandMode::Loop, wrap_list_user_themes},
    {"write_user_theme", CommandMode::Loop, wrap_write_user_theme},
    {"delete_user_theme", CommandMode::Loop, wrap_delete_user_theme},
    {"themes_folder_reveal", CommandMode::Loop, wrap_themes_folder_reveal},
};

}  // namespace

// The span views a table with static storage, so it stays valid for the life of the program.
std::span<const CommandRow> appearance_commands() { return kRows; }

}  // namespace quivet
