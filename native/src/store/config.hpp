// config.json: the vault registry, the last opened note, the legacy settings block
// and per-vault view state. Loading never fails (defaults, with a .bak copy of an
// unparsable file); saving is atomic and serialised within the process.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/app.hpp"
#include "quivet/atomic_file.hpp"
#include "quivet/result.hpp"
#include "quivet/strict_json.hpp"

namespace quivet {

enum class VaultMode { Edit, Readonly };

struct Vault {
  std::string id;
  std::string name;
  std::string path;
  VaultMode mode = VaultMode::Edit;
  std::string color;
  bool readonly() const { return mode == VaultMode::Readonly; }
};

struct LastOpenedFile {
  std::string vault_id;
  std::string relative_path;
};

struct LegacySettings {
  uint32_t auto_save_delay_ms = 1500;
  std::string theme = "system";
};

struct VaultState {
  std::vector<std::string> expanded_folders;
};

struct Config {
  uint32_t version = 1;
  std::vector<Vault> vaults;
  std::optional<LastOpenedFile> last_opened_file;
  LegacySettings settings;
  std::map<std::string, VaultState> vault_states;
};

Config default_config();

// "Cannot resolve app config dir: <error>" when the folder is unknown.
Result<std::filesystem::path> config_path(const App& app);

Config load_config_from_path(const std::filesystem::path& path);
Status save_config_to_path(const std::filesystem::path& path, const Config& config);
// How many saves of config.json this process has finished (each counted once it has
// returned, whether it succeeded or not). Whoever keeps what it loaded reads this before
// loading and loads again once it has moved: a save is then seen by every look begun after it.
uint64_t config_saves();

// True only for the names config.json and settings.json saves give their temporary files:
// "config.json." or "settings.json.", 8 lower-case hexadecimal digits, ".tmp".
bool is_store_temp_name(std::string_view name);
// Removes from the configuration folder every regular file with such a name whose last
// change is older than `min_age` (a younger one may belong to a save still running, in this
// instance or another); for config.json or settings.json linked elsewhere, also those beside
// the file the link leads to ("<its name>.", 8 hexadecimal digits, ".tmp"), unless the link
// chain is refused as a save refuses it. Best effort; returns how many were removed.
size_t remove_stale_store_temps(const std::filesystem::path& folder,
                                std::chrono::seconds min_age = std::chrono::seconds(60));

// config.json of the application, loaded with load_config_from_path; fails only when
// the configuration folder cannot be resolved.
Result<Config> load_config(const App& app);

Result<Config> parse_config(std::string_view text);
Result<Config> parse_config_arg(const json::Decoder& decoder, const json::Value& value);
Result<VaultMode> parse_vault_mode_arg(const json::Decoder& decoder, const json::Value& value);
std::string serialize_config(const Config& config);
nlohmann::ordered_json config_to_json(const Config& config);
nlohmann::ordered_json vault_to_json(const Vault& vault);
std::string_view vault_mode_word(VaultMode mode);

class SaveLock;

// How config.json and settings.json are loaded alike: a missing file leaves the defaults;
// one that cannot be read is reported and leaves them; one that is not UTF-8 or that
// `parse` refuses is copied to `backup` (under `lock`, the file's save lock), reported,
// and leaves them. `parse` stores what it read only when it succeeds. The log lines go to
// `log_target`, each opened by `what` ("config", "settings").
struct StoreFile {
  std::filesystem::path path;
  std::filesystem::path backup;
  std::string_view what;
  std::string_view log_target;
  SaveLock& lock;
};
void load_store_file(const StoreFile& file, const std::function<Status(std::string_view)>& parse);
// How they are saved alike: under `lock`, a file that `usable` refuses is first copied to
// `backup` (the save fails when no copy can be kept); then `text` replaces the file through a
// fresh temporary name, keeping its mode and following a link. A file that cannot be read is
// never replaced. `words` open each failure's text.
Status save_store_file(const StoreFile& file, std::string_view text,
                       const std::function<bool(std::string_view)>& usable, const AtomicFailureWords& words);

// What went wrong with config.json or settings.json, for the interface: each notice is sent
// once per process, as the event "config-file-notice" with {message, kind, file, error}, by the
// next config_load, config_save, settings_read or settings_write of the page. The interface
// words it in its own language from `kind` ("unusable": copied to .bak, "unusable-kept": no copy
// could be made, "unreadable"); `message` is the English text for anything that doesn't know it.
// The start-up restore of notes whose save was cut short tells the page the same way, with
// the kinds "rewrite-restored", "rewrite-completed" and "rewrite-kept" (whose `copy` says where
// the note's earlier text is kept); `file` is then the note's path.
struct ConfigFileNotice {
  std::string kind;
  std::string file;
  std::string error;
  std::string message;
  std::string copy = {};
};

void report_config_file_problem(ConfigFileNotice notice);
void send_config_file_notices(const App& app);
ConfigFileNotice unusable_file_notice(const std::filesystem::path& path, std::string_view error, bool backed_up);
ConfigFileNotice unreadable_file_notice(const std::filesystem::path& path, std::string_view error);

// Runs load-change-save while holding the config.json lock. The change's error text
// is returned unchanged and nothing is saved; a save failure returns its text.
Status update_config(const App& app, const std::function<Status(Config&)>& change);

}  // namespace quivet
