#include "store/config.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <set>

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "quivet/atomic_file.hpp"
#include "quivet/json_writer.hpp"
#include "quivet/file_lock.hpp"
#include "quivet/log.hpp"
#include "quivet/text.hpp"

namespace quivet {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLogTarget = "quivet_lib::commands::config";
constexpr std::array<std::string_view, 2> kModeWords = {"edit", "readonly"};

// Every load-change-save of config.json goes through this lock: within the process, so
// a clone finishing on the pool and the page's save cannot interleave, and across
// processes through a lock file, so two running instances cannot either. Re-entrant so
// that a change made under update_config may itself save.
SaveLock& config_save_lock() {
  static SaveLock lock;
  return lock;
}

Result<VaultMode> read_vault_mode(const json::Decoder& decoder, const json::Value& value) {
  if (value.kind == json::Value::Kind::String) {
    QUIVET_ASSIGN_OR_RETURN(std::string word, decoder.variant(value, kModeWords));
    return word == "edit" ? VaultMode::Edit : VaultMode::Readonly;
  }
  if (value.kind != json::Value::Kind::Object) {
    // Text input names the enum itself; an already-parsed value names the two forms.
    return decoder.invalid_type(value, decoder.positions() ? "enum VaultMode" : "string or map");
  }
  if (value.members.size() != 1) return decoder.invalid_value(value, "map with a single key");
  const json::Member& member = value.members.front();
  json::Value key;
  key.kind = json::Value::Kind::String;
  key.string = member.key;
  key.end = member.key_end;
  QUIVET_ASSIGN_OR_RETURN(std::string word, decoder.variant(key, kModeWords));
  if (!member.value.is_null()) return decoder.invalid_type(member.value, "unit");
  return word == "edit" ? VaultMode::Edit : VaultMode::Readonly;
}

Result<Vault> read_vault(const json::Decoder& decoder, const json::Value& value) {
  Vault vault;
  auto text_into = [&](std::string& out) {
    return [&decoder, &out](const json::Value& v) -> Status {
      QUIVET_ASSIGN_OR_RETURN(out, decoder.string(v));
      return {};
    };
  };
  QUIVET_TRY(decoder.record(value, "struct Vault",
                            {{"id", true, text_into(vault.id)},
                             {"name", true, text_into(vault.name)},
                             {"path", true, text_into(vault.path)},
                             {"mode", true,
                              [&](const json::Value& v) -> Status {
                                QUIVET_ASSIGN_OR_RETURN(vault.mode, read_vault_mode(decoder, v));
                                return {};
                              }},
                             {"color", true, text_into(vault.color)}}));
  return vault;
}

Result<LastOpenedFile> read_last_opened_file(const json::Decoder& decoder, const json::Value& value) {
  LastOpenedFile file;
  QUIVET_TRY(decoder.record(value, "struct LastOpenedFile",
                            {{"vaultId", true,
                              [&](const json::Value& v) -> Status {
                                QUIVET_ASSIGN_OR_RETURN(file.vault_id, decoder.string(v));
                                return {};
                              }},
                             {"relativePath", true, [&](const json::Value& v) -> Status {
                                QUIVET_ASSIGN_OR_RETURN(file.relative_path, decoder.string(v));
                                return {};
                              }}}));
  return file;
}

Result<LegacySettings> read_legacy_settings(const json::Decoder& decoder, const json::Value& value) {
  LegacySettings settings;
  QUIVET_TRY(decoder.record(value, "struct Settings",
                            {{"autoSaveDelayMs", true,
                              [&](const json::Value& v) -> Status {
                                QUIVET_ASSIGN_OR_RETURN(settings.auto_save_delay_ms, decoder.u32(v));
                                return {};
                              }},
                             {"theme", true, [&](const json::Value& v) -> Status {
                                QUIVET_ASSIGN_OR_RETURN(settings.theme, decoder.string(v));
                                return {};
                              }}}));
  return settings;
}

Result<VaultState> read_vault_state(const json::Decoder& decoder, const json::Value& value) {
  VaultState state;
  QUIVET_TRY(decoder.record(value, "struct VaultState",
                            {{"expandedFolders", false, [&](const json::Value& v) -> Status {
                                QUIVET_ASSIGN_OR_RETURN(state.expanded_folders, decoder.strings(v));
                                return {};
                              }}}));
  return state;
}

Result<Config> read_config(const json::Decoder& decoder, const json::Value& value) {
  Config config;
  QUIVET_TRY(decoder.record(
      value, "struct Config",
      {{"version", true,
        [&](const json::Value& v) -> Status {
          QUIVET_ASSIGN_OR_RETURN(config.version, decoder.u32(v));
          return {};
        }},
       {"vaults", true,
        [&](const json::Value& v) -> Status {
          return decoder.sequence(v, "a sequence", [&](const json::Value& item) -> Status {
            QUIVET_ASSIGN_OR_RETURN(Vault vault, read_vault(decoder, item));
            config.vaults.push_back(std::move(vault));
            return {};
          });
        }},
       {"lastOpenedFile", false,
        [&](const json::Value& v) -> Status {
          if (v.is_null()) return {};
          QUIVET_ASSIGN_OR_RETURN(config.last_opened_file, read_last_opened_file(decoder, v));
          return {};
        }},
       {"settings", true,
        [&](const json::Value& v) -> Status {
          QUIVET_ASSIGN_OR_RETURN(config.settings, read_legacy_settings(decoder, v));
          return {};
        }},
       {"vaultStates", false, [&](const json::Value& v) -> Status {
          return decoder.map(v, "a map", [&](const std::string& key, const json::Value& item) -> Status {
            QUIVET_ASSIGN_OR_RETURN(VaultState state, read_vault_state(decoder, item));
            // A repeated vault id is no error: the later member wins.
            config.vault_states[key] = std::move(state);
            return {};
          });
        }}}));
  return config;
}

}  // namespace

Config default_config() { return Config{}; }

Result<fs::path> config_path(const App& app) {
  auto dir = app.config_dir();
  if (!dir) return make_error("Cannot resolve app config dir: " + dir.error());
  return *dir / "config.json";
}

Result<Config> parse_config(std::string_view text) {
  if (!text::is_valid_utf8(text))
    return make_error("stream did not contain valid UTF-8");
  QUIVET_ASSIGN_OR_RETURN(json::Value value, json::parse(text));
  return read_config(json::Decoder(json::Decoder::Positions::Include), value);
}

Result<Config> parse_config_arg(const json::Decoder& decoder, const json::Value& value) {
  return read_config(decoder, value);
}

Result<VaultMode> parse_vault_mode_arg(const json::Decoder& decoder, const json::Value& value) {
  return read_vault_mode(decoder, value);
}

std::string_view vault_mode_word(VaultMode mode) { return mode == VaultMode::Readonly ? "readonly" : "edit"; }

nlohmann::ordered_json vault_to_json(const Vault& vault) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["id"] = vault.id;
  out["name"] = vault.name;
  out["path"] = vault.path;
  out["mode"] = std::string(vault_mode_word(vault.mode));
  out["color"] = vault.color;
  return out;
}

nlohmann::ordered_json config_to_json(const Config& config) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["version"] = config.version;
  nlohmann::ordered_json vaults = nlohmann::ordered_json::array();
  for (const auto& vault : config.vaults) vaults.push_back(vault_to_json(vault));
  out["vaults"] = std::move(vaults);
  if (config.last_opened_file) {
    nlohmann::ordered_json file = nlohmann::ordered_json::object();
    file["vaultId"] = config.last_opened_file->vault_id;
    file["relativePath"] = config.last_opened_file->relative_path;
    out["lastOpenedFile"] = std::move(file);
  } else {
    out["lastOpenedFile"] = nullptr;
  }
  nlohmann::ordered_json settings = nlohmann::ordered_json::object();
  settings["autoSaveDelayMs"] = config.settings.auto_save_delay_ms;
  settings["theme"] = config.settings.theme;
  out["settings"] = std::move(settings);
  nlohmann::ordered_json states = nlohmann::ordered_json::object();
  for (const auto& [id, state] : config.vault_states) {
    nlohmann::ordered_json entry = nlohmann::ordered_json::object();
    entry["expandedFolders"] = state.expanded_folders;
    states[id] = std::move(entry);
  }
  out["vaultStates"] = std::move(states);
  return out;
}

std::string serialize_config(const Config& config) {
  return json::indented(config_to_json(config), json::WriteOptions{2});
}

namespace {

fs::path config_backup_path(const fs::path& path) {
  fs::path backup = path;
  backup.replace_extension("json.bak");
  return backup;
}

bool usable_config_text(std::string_view text) { return parse_config(text).ok(); }

// Writes the backup of an unusable file with the file's own permission bits: it holds
// the same vault paths.
Status write_backup(const fs::path& path, const fs::path& backup, std::string_view text) {
  AtomicWriteOptions options;
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) options.mode = info.st_mode & 0777;
  return atomic_replace(backup, text, options);
}

std::mutex& notices_lock() {
  static std::mutex lock;
  return lock;
}
std::vector<ConfigFileNotice>& pending_notices() {
  static std::vector<ConfigFileNotice> pending;
  return pending;
}
std::set<std::string>& reported_notices() {
  static std::set<std::string> reported;
  return reported;
}

}  // namespace

void report_config_file_problem(ConfigFileNotice notice) {
  std::lock_guard lock(notices_lock());
  if (!reported_notices().insert(notice.message).second) return;
  pending_notices().push_back(std::move(notice));
}

void send_config_file_notices(const App& app) {
  std::vector<ConfigFileNotice> pending;
  {
    std::lock_guard lock(notices_lock());
    pending.swap(pending_notices());
  }
  for (const ConfigFileNotice& notice : pending) {
    nlohmann::json payload{{"message", notice.message}, {"kind", notice.kind}, {"file", notice.file}, {"error", notice.error}};
    if (!notice.copy.empty()) payload["copy"] = notice.copy;
    app.emit("config-file-notice", payload);
  }
}

ConfigFileNotice unusable_file_notice(const fs::path& path, std::string_view error, bool backed_up) {
  const std::string name = path.filename().string();
  if (backed_up)
    return {"unusable", name, std::string(error), fmt::format("{} could not be used ({}). It was copied to {}.bak; the defaults are in use until it is saved again.",
                       name, error, name)};
  return {"unusable-kept", name, std::string(error),
          fmt::format("{} could not be used ({}), and no copy of it could be kept. The defaults are in use; the file "
                      "stays as it is.",
                      name, error)};
}

ConfigFileNotice unreadable_file_notice(const fs::path& path, std::string_view error) {
  const std::string name = path.filename().string();
  return {"unreadable", name, std::string(error),
          fmt::format("{} could not be read ({}). The defaults are in use; the file stays as it is until it can be read.",
                      name, error)};
}

namespace {

// A file that exists but cannot be used is copied to `backup` before anything replaces it;
// fails with the backup's error when no copy could be kept. A missing or unreadable file
// passes (an unreadable one is never replaced).
Status keep_unusable_copy(const fs::path& path, const fs::path& backup,
                          const std::function<bool(std::string_view)>& usable) {
  auto text = read_file(path);
  if (!text || usable(*text)) return {};
  if (auto copy = read_file(backup); copy && *copy == *text) return {};
  if (Status written = write_backup(path, backup, *text); !written)
    return with_prefix(fmt::format("cannot keep a copy of it at {}: ", backup.string()), std::move(written).take_error());
  return {};
}

}  // namespace

void load_store_file(const StoreFile& file, const std::function<Status(std::string_view)>& parse) {
  const fs::path& path = file.path;
  const std::string_view what = file.what;
  std::error_code ec;
  (void)fs::status(path, ec);
  if (ec) return;
  auto log = logger(file.log_target);
  auto text = read_file(path);
  if (!text) {
    log->warn("{}: failed to read {} ({}) \u2014 falling back to defaults", what, path.string(), text.error());
    report_config_file_problem(unreadable_file_notice(path, text.error()));
    return;
  }
  // A byte that is not UTF-8 makes the file as unusable as malformed JSON: it is kept in
  // the backup before a save can replace it.
  const bool valid = text::is_valid_utf8(*text);
  Status parsed = valid ? parse(*text) : make_error("stream did not contain valid UTF-8");
  if (parsed) return;
  if (valid) {
    log->warn("{}: malformed JSON at {} ({}) \u2014 backing up to .bak and falling back to defaults", what,
              path.string(), parsed.error());
  } else {
    log->warn("{}: failed to read {} ({}) \u2014 falling back to defaults", what, path.string(), parsed.error());
  }
  SaveLock::Guard guard(file.lock, lock_file_for(path));
  Status backed_up = write_backup(path, file.backup, *text);
  if (!backed_up) log->warn("{}: failed to write .bak backup ({})", what, backed_up.error());
  report_config_file_problem(unusable_file_notice(path, parsed.error(), backed_up.ok()));
}

Config load_config_from_path(const fs::path& path) {
  Config config = default_config();
  load_store_file({path, config_backup_path(path), "config", kLogTarget, config_save_lock()},
                  [&config](std::string_view text) -> Status {
                    QUIVET_ASSIGN_OR_RETURN(config, parse_config(text));
                    return {};
                  });
  return config;
}

Status save_store_file(const StoreFile& file, std::string_view text,
                       const std::function<bool(std::string_view)>& usable, const AtomicFailureWords& words) {
  const fs::path& path = file.path;
  SaveLock::Guard lock(file.lock, lock_file_for(path));
  // What the file held survives in its backup before the save replaces it when it cannot be
  // used; without a backup the file stays.
  if (auto kept = keep_unusable_copy(path, file.backup, usable); !kept)
    return make_error(fmt::format("{} {}: {}", words.commit, path.string(), kept.error()));
  fs::path temporary = path;
  temporary.replace_extension("json.tmp");
  // A fresh temporary name for every save, so another instance's save never writes into
  // ours. The user may have narrowed who can read the file (the vault list, the settings);
  // a save keeps that. A file that cannot be read at all is never replaced: nothing of it
  // could be kept.
  return atomic_replace(path, text,
                        AtomicWriteOptions{
                            .temporary = temporary,
                            .temporary_name = TemporaryName::Fresh,
                            .keep_mode = true,
                            .keep_unreadable_target = true,
                            // A file the user linked elsewhere (a dotfiles folder) stays a link.
                            .follow_links = true,
                            .words = words});
}

namespace {

std::atomic<uint64_t> g_config_saves{0};

}  // namespace

Status save_config_to_path(const fs::path& path, const Config& config) {
  Status saved = save_store_file({path, config_backup_path(path), "config", kLogTarget, config_save_lock()},
                                 serialize_config(config), usable_config_text,
                                 {"Failed to create config parent directory", "Failed to write config temp file at",
                                  "Failed to commit config file at"});
  // Counted after the rename: a reader that loads before it and stores this count loads again.
  g_config_saves.fetch_add(1, std::memory_order_release);
  return saved;
}

uint64_t config_saves() { return g_config_saves.load(std::memory_order_acquire); }

namespace {

// "<file>.", 8 lower-case hexadecimal digits, ".tmp": the fresh temporary names of a save of `file`.
bool is_temp_name_of(std::string_view name, std::string_view file) {
  if (name.size() != file.size() + 1 + 8 + 4 || !name.starts_with(file) || name[file.size()] != '.' ||
      !name.ends_with(".tmp"))
    return false;
  std::string_view digits = name.substr(file.size() + 1, 8);
  return std::all_of(digits.begin(), digits.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

size_t remove_stale_temps(const fs::path& folder, const std::function<bool(std::string_view)>& is_temp,
                          std::chrono::seconds min_age) {
  size_t removed = 0;
  const std::time_t now = std::time(nullptr);
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (!is_temp(it->path().filename().native())) continue;
    struct stat info {};
    if (::lstat(it->path().c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    if (now - info.st_mtime < min_age.count()) continue;
    if (::unlink(it->path().c_str()) == 0) ++removed;
  }
  return removed;
}

constexpr std::string_view kStoreFiles[] = {"config.json", "settings.json"};

}  // namespace

bool is_store_temp_name(std::string_view name) {
  return std::any_of(std::begin(kStoreFiles), std::end(kStoreFiles),
                     [name](std::string_view file) { return is_temp_name_of(name, file); });
}

size_t remove_stale_store_temps(const fs::path& folder, std::chrono::seconds min_age) {
  size_t removed = remove_stale_temps(folder, is_store_temp_name, min_age);
  // A save of a linked file writes its temporary beside the file the link leads to.
  for (std::string_view file : kStoreFiles) {
    const fs::path path = folder / file;
    auto target = resolve_link_chain(path);
    if (!target || *target == path) continue;
    const std::string name = target->filename().string();
    removed += remove_stale_temps(
        target->parent_path(), [&name](std::string_view entry) { return is_temp_name_of(entry, name); }, min_age);
  }
  return removed;
}

namespace {

// The last config.json parsed without trouble, with the identity and times of the file
// it came from. Every lookup still sees the current file: any change to a file moves
// its ctime, and a replacement is another file, so an unchanged stat means unchanged
// bytes — once the recorded ctime is older than the coarsest timestamp tick, so that
// a write within the same tick cannot keep it. Until then the bytes are read and
// compared, which still skips the parse.
struct LoadedConfig {
  fs::path path;
  dev_t device;
  ino_t inode;
  off_t size;
  timespec modified;
  timespec changed;
  bool settled;
  std::string text;
  Config config;
};

constexpr int64_t kSettleNanoseconds = 2'000'000'000;

std::mutex& loaded_config_lock() {
  static std::mutex lock;
  return lock;
}

std::shared_ptr<const LoadedConfig>& loaded_config() {
  static std::shared_ptr<const LoadedConfig> loaded;
  return loaded;
}

bool same_time(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

bool same_file(const LoadedConfig& loaded, const fs::path& path, const struct stat& info) {
  return loaded.path == path && loaded.device == info.st_dev && loaded.inode == info.st_ino &&
         loaded.size == info.st_size && same_time(loaded.modified, info.st_mtim) &&
         same_time(loaded.changed, info.st_ctim);
}

int64_t nanoseconds(const timespec& t) { return int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; }

}  // namespace

Result<Config> load_config(const App& app) {
  QUIVET_ASSIGN_OR_RETURN(fs::path path, config_path(app));
  // Taken before the stat: a change after it gets a later ctime than a settled one.
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  struct stat info;
  // Anything but a readable, well-formed regular file takes the full path with its
  // warnings and backup.
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return load_config_from_path(path);
  std::shared_ptr<const LoadedConfig> last;
  {
    std::lock_guard lock(loaded_config_lock());
    last = loaded_config();
  }
  if (last && last->settled && same_file(*last, path, info)) return last->config;

  auto text = read_file(path);
  if (!text) return load_config_from_path(path);
  Config config;
  if (last && last->path == path && last->text == *text) {
    config = last->config;
  } else {
    auto parsed = parse_config(*text);
    if (!parsed) return load_config_from_path(path);
    config = std::move(parsed).value();
  }
  bool settled = nanoseconds(now) - nanoseconds(info.st_ctim) > kSettleNanoseconds;
  auto loaded = std::make_shared<const LoadedConfig>(
      LoadedConfig{path, info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim, settled, std::move(*text), config});
  {
    std::lock_guard lock(loaded_config_lock());
    loaded_config() = std::move(loaded);
  }
  return config;
}

Status update_config(const App& app, const std::function<Status(Config&)>& change) {
  QUIVET_ASSIGN_OR_RETURN(fs::path path, config_path(app));
  SaveLock::Guard lock(config_save_lock(), lock_file_for(path));
  Config config = load_config_from_path(path);
  QUIVET_TRY(change(config));
  return save_config_to_path(path, config);
}

}  // namespace quivet
