/*
 * Keeps the list of vaults in the configuration and answers the commands that add, create, clone,
 * change, remove and scan them. The record functions change a Config they are given and do not
 * save it; the wrappers run them inside update_config, which loads, locks and saves. Cloning is
 * the exception: git runs first, outside the lock, and the record is added once the folder exists.
 * A scan changes no record, but the first one of a writable vault in a run also clears leftover
 * temporary files.
 */
#include "commands/vaults.hpp"

#include <array>
#include <memory>
#include <mutex>
#include <set>
#include <sys/stat.h>

#include "command_call/args.hpp"
#include "platform/handoffs.hpp"
#include "quivet/os_error.hpp"
#include "quivet/random.hpp"
#include "vault/git_clone.hpp"
#include "vault/safe_write.hpp"
#include "vault/stale_temps.hpp"
#include "vault/text.hpp"
#include "vault/vault_paths.hpp"

namespace quivet {

namespace fs = std::filesystem;

namespace {

// UTF-8, LF endings, one final line feed each.
constexpr std::string_view kWelcome =
    "# Bienvenue dans Quivet\n"
    "\n"
    "Quivet est un éditeur Markdown pour développeurs : portable, lisible par les IA, ami du `git`.\n"
    "\n"
    "## Quelques points clés\n"
    "\n"
    "- Tes fichiers `.md` restent sur **ton disque**. Pas de base de données, pas de cloud propriétaire.\n"
    "- L'éditeur respecte **strictement** la syntaxe markdown — ce que tu vois est ce qui est écrit sur disque.\n"
    "- Un **vault** = un dossier. Tu peux le versionner avec `git` comme n'importe quel autre projet.\n";
constexpr std::string_view kSyntax =
    "# Syntaxe markdown\n"
    "\n"
    "## Titres\n"
    "\n"
    "`# H1`, `## H2`, `### H3`.\n"
    "\n"
    "## Inline\n"
    "\n"
    "**gras**, *italique*, `code`, [lien](https://example.com).\n"
    "\n"
    "## Listes\n"
    "\n"
    "- item\n"
    "- item\n"
    "  - sous-item\n"
    "\n"
    "1. ordonné\n"
    "2. ordonné\n"
    "\n"
    "## Code\n"
    "\n"
    "```ts\n"
    "const x = 42;\n"
    "```\n"
    "\n"
    "## Tableau\n"
    "\n"
    "| col1 | col2 |\n"
    "|------|------|\n"
    "| a    | b    |\n";
// The block between the dashes is real front matter, and the last paragraph tells the reader that
// this file has one, so the two must be changed together.
constexpr std::string_view kTips =
    "---\n"
    "title: Astuces Quivet\n"
    "tags: [tips, quivet]\n"
    "---\n"
    "\n"
    "# Astuces Quivet\n"
    "\n"
    "## Raccourcis dans l'éditeur\n"
    "\n"
    "- Tape `/` pour ouvrir la palette de blocs (slash menu).\n"
    "- Sélectionne du texte → une **barre flottante** apparaît (gras, italique, lien…).\n"
    "- Le toggle **Preview / Source** est en haut à droite de l'éditeur.\n"
    "\n"
    "## Frontmatter\n"
    "\n"
    "Quivet respecte le YAML en haut des fichiers — ce fichier en a un (les trois tirets ci-dessus). Il est rendu dans un bloc rétractable au-dessus du contenu.\n";
// Both views point at string literals, which live as long as the program, so nothing is owned or
// copied here.
struct SampleNote {
  std::string_view file_name;
  std::string_view content;
};
// The three French notes of a sample vault, in the order they are written.
constexpr std::array<SampleNote, 3> kSampleNotes = {{
    {"Bienvenue.md", kWelcome},
    {"Syntaxe markdown.md", kSyntax},
    {"Astuces Quivet.md", kTips},
}};

// c_str() ends at the first NUL, so without that test a path holding one would be judged by its
// first part alone. A link to a folder counts as a folder.
bool is_directory(const std::string& path) {
  struct stat info;
  return !text::contains_nul(path) && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// A link whose target is gone counts as absent here. The folder creation below does not take it
// over, because mkdir fails on any name that is in use.
bool exists_following_links(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

// "/home/a" and "notes" give "/home/a/notes", and "/" gives "/notes" without a doubled separator.
// An empty parent would place the name in the root folder, but the callers have already refused it
// through is_directory.
std::string join_onto(const std::string& parent, const std::string& name) {
  if (!parent.empty() && parent.back() == '/') return parent + name;
  return parent + "/" + name;
}

Error option_like(std::string_view url) {
  return make_error("Unsafe repository URL (looks like an option): " + std::string(url));
}

// ssh hands the host and the user to a command line of its own, where a leading "-"
// would read as an option.
bool starts_like_option(std::string_view part) {
  // A host may be an IPv6 address in brackets, so one opening bracket is skipped and "[-x" is
  // judged like "-x". An empty part is not an option.
  if (part.starts_with('[')) part.remove_prefix(1);
  return part.starts_with('-');
}

}  // namespace

// The id is drawn anew for each record and does not depend on the path or name, so two records of
// one folder can still be told apart.
Vault new_vault_record(std::string name, std::string path, VaultMode mode, std::string color) {
  Vault vault;
  vault.id = uuid_v4();
  vault.name = std::move(name);
  vault.path = std::move(path);
  vault.mode = mode;
  vault.color = std::move(color);
  return vault;
}

Result<Vault> add_existing_vault(Config& config, const std::string& name, const std::string& path, VaultMode mode,
                                 const std::string& color) {
  struct stat info;
  // The NUL test must come first, since stat would otherwise look at a shortened path. A
  // successful stat also fills info for the folder test below, which gives a file a different
  // error from a missing path.
  if (text::contains_nul(path) || ::stat(path.c_str(), &info) != 0)
    return make_error(ErrorKind::NotFound, "Path does not exist: " + path);
  if (!S_ISDIR(info.st_mode)) return make_error(ErrorKind::InvalidInput, "Path is not a directory: " + path);
  config.vaults.push_back(new_vault_record(name, path, mode, color));
  // Returns a copy, so the caller's vault does not depend on the vector, whose elements move when
  // it grows.
  return config.vaults.back();
}

// The tests of the parent, the name and the target come before mkdir, so a refusal by one of them
// leaves the disk as it was. The record is added last, so a folder that could not be made leaves
// no entry.
Result<Vault> create_vault_folder(Config& config, const std::string& parent_dir, const std::string& name,
                                  VaultMode mode, const std::string& color) {
  if (!is_directory(parent_dir)) return make_error(ErrorKind::InvalidInput, "Parent path is not a directory: " + parent_dir);
  std::string trimmed = text::trim(name);
  if (trimmed.empty()) return make_error(ErrorKind::InvalidInput, "Vault name cannot be empty");
  // The name must be a single path component. The backslash is refused too, although Linux allows
  // it in file names. "." and ".." pass this test but are stopped below, because parent/.. already
  // exists.
  if (trimmed.find_first_of("/\\") != std::string::npos) return make_error(ErrorKind::InvalidInput, "Vault name cannot contain path separators");
  if (text::contains_nul(trimmed)) return make_error(ErrorKind::InvalidInput, "Vault name cannot contain a NUL byte");
  std::string target = join_onto(parent_dir, trimmed);
  if (exists_following_links(target)) return make_error(ErrorKind::AlreadyExists, "A directory or file already exists at: " + target);
  // The process's umask narrows the mode: with 022 the folder gets 0755. If something takes the
  // name after the check above, mkdir fails, so an existing folder is not adopted.
  if (::mkdir(target.c_str(), 0777) != 0) return os_failure(errno, "Failed to create vault directory: ");
  if (!text::is_valid_utf8(target)) return make_error("Vault path is not valid UTF-8");
  config.vaults.push_back(new_vault_record(trimmed, target, mode, color));
  return config.vaults.back();
}

Result<Vault> create_sample_vault(Config& config, const std::string& parent_dir, const std::string& name,
                                  VaultMode mode, const std::string& color) {
  // The record is already in config when the notes are written. If a note fails, the error makes
  // change_registry save nothing, while the new folder and the notes written so far stay on disk.
  QUIVET_ASSIGN_OR_RETURN(Vault vault, create_vault_folder(config, parent_dir, name, mode, color));
  for (const SampleNote& note : kSampleNotes) {
    if (Status written = replace_file_atomically(fs::path(vault.path) / note.file_name, note.content); !written)
      return with_prefix("Failed to write sample file " + std::string(note.file_name) + ": ", std::move(written).take_error());
  }
  return vault;
}

Result<Vault> update_vault_record(Config& config, const std::string& id, const std::optional<std::string>& name,
                                  const std::optional<VaultMode>& mode) {
  // An absent option leaves its field alone, so a call with neither returns the record as it is.
  // The new name is stored as given, and the folder on disk is not renamed.
  for (Vault& vault : config.vaults) {
    if (vault.id != id) continue;
    if (name) vault.name = *name;
    if (mode) vault.mode = *mode;
    return vault;
  }
  return vault_not_found(id);
}

// Removes the record alone; the vault's folder and files stay on disk.
Status remove_vault_record(Config& config, const std::string& id) {
  for (auto it = config.vaults.begin(); it != config.vaults.end(); ++it) {
    if (it->id != id) continue;
    // Erasing invalidates the iterator, so the function has to return at once and not go on with
    // the loop.
    config.vaults.erase(it);
    return {};
  }
  return vault_not_found(id);
}

// Decides which addresses may reach git's command line: the ssh, https, http and git schemes, and
// the short form user@host:path. Others are refused, among them file addresses and plain local
// paths. Error messages quote the address as received, while the tests use the trimmed text.
Status check_repo_url(std::string_view url) {
  std::string trimmed = text::trim(url);
  if (trimmed.empty()) return make_error("Repository URL cannot be empty");
  // git itself would take such an argument for an option.
  if (trimmed.front() == '-') return option_like(url);
  auto unsupported = [&] { return make_error("Unsupported or unsafe repository URL: " + std::string(url)); };
  // git would stop reading the argument at a NUL byte.
  if (text::contains_nul(trimmed)) return unsupported();
  std::string lower = text::ascii_lower(trimmed);
  if (lower.starts_with("ssh://")) {
    std::string_view rest = std::string_view(trimmed).substr(6);
    std::string_view authority = rest.substr(0, rest.find('/'));
    // The last "@" divides the authority, so a user name that itself contains one stays whole.
    size_t at = authority.rfind('@');
    std::string_view user = at == std::string_view::npos ? std::string_view() : authority.substr(0, at);
    std::string_view host = at == std::string_view::npos ? authority : authority.substr(at + 1);
    if (starts_like_option(user) || starts_like_option(host)) return option_like(url);
    return {};
  }
  if (lower.starts_with("https://") || lower.starts_with("http://") || lower.starts_with("git://")) return {};
  size_t colon = trimmed.find(':');
  if (trimmed.find("://") == std::string::npos && colon != std::string::npos) {
    // Searching back from the first colon keeps an "@" in the path from being taken for the
    // divider. In "git@host:team/notes.git" the colon is at 8 and the "@" at 3, so the tested host
    // is the 4 characters from 4, "host". A user that starts with a dash was refused at the top.
    size_t at = trimmed.rfind('@', colon);
    if (at != std::string::npos) {
      if (starts_like_option(std::string_view(trimmed).substr(at + 1, colon - at - 1))) return option_like(url);
      return {};
    }
  }
  // Also reached by the short form without a user, such as "host:team/notes".
  return unsupported();
}

// Order matters: closing slashes go first, or ".git" would not be at the end.
// "git@host:team/notes.git/" loses its slash, then ".git", and the part after the last separator
// is "notes".
Result<std::string> vault_name_from_url(std::string_view url) {
  std::string name = text::trim(url);
  while (!name.empty() && name.back() == '/') name.pop_back();
  while (name.ends_with(".git")) name.resize(name.size() - 4);
  // The colon counts as a separator for the short form, where "git@host:notes" has no slash before
  // the name.
  size_t last = name.find_last_of("/:");
  if (last != std::string::npos) name = name.substr(last + 1);
  // The name becomes a folder below the chosen parent, so it must be one real component: "." would
  // mean the parent itself and ".." the folder above it. An address that is just ".git" ends up
  // empty here.
  if (name.empty() || name == "." || name == ".." || name.find_first_of("/\\") != std::string::npos ||
      text::contains_nul(name))
    return make_error("Cannot derive a vault name from URL: " + std::string(url));
  return name;
}

// Takes no Config, so it can run for as long as git needs without holding the configuration lock.
// The checks of the address, the name and the target come before git starts, and the record is
// built after it succeeds.
Result<Vault> clone_vault_repo(const std::string& parent_dir, const std::string& repo_url, VaultMode mode,
                               const std::string& color) {
  if (!is_directory(parent_dir)) return make_error(ErrorKind::InvalidInput, "Parent path is not a directory: " + parent_dir);
  // Trimmed once here, so the text that is checked is the very text git receives.
  std::string url = text::trim(repo_url);
  QUIVET_TRY(check_repo_url(url));
  QUIVET_ASSIGN_OR_RETURN(std::string name, vault_name_from_url(url));
  std::string target = join_onto(parent_dir, name);
  if (exists_following_links(target)) return make_error(ErrorKind::AlreadyExists, "A directory or file already exists at: " + target);
  auto outcome = run_git_clone(url, fs::path(target));
  // Two failures are kept apart: here git could not be run at all, while below it ran and reported
  // failure, and its error output becomes the message. That output may be in another encoding, so
  // it is converted with replacement characters.
  if (!outcome) return make_error("Failed to invoke git: " + outcome.error());
  if (!outcome->succeeded)
    return make_error("git clone failed: " + text::trim(text::to_utf8_lossy(outcome->standard_error)));
  if (!text::is_valid_utf8(target)) return make_error("Cloned path is not valid UTF-8");
  return new_vault_record(name, target, mode, color);
}

Result<Vault> vault_clone_git_blocking(App& app, const std::string& parent_dir, const std::string& repo_url,
                                       VaultMode mode, const std::string& color) {
  // Asked for its error alone: if the configuration's location is unknown, the command stops
  // before git downloads a repository that could not be recorded.
  QUIVET_TRY(config_path(app));
  QUIVET_ASSIGN_OR_RETURN(Vault vault, clone_vault_repo(parent_dir, repo_url, mode, color));
  // Read only now, so that what other commands saved while git ran is kept.
  QUIVET_TRY(update_config(app, [&](Config& config) -> Status {
    // Copied and not moved, because the same vault is returned below.
    config.vaults.push_back(vault);
    return {};
  }));
  return vault;
}

namespace {

// Load, change, save under the configuration lock; nothing is saved when the change fails.
template <class Change>
Result<nlohmann::ordered_json> change_registry(App& app, Change change) {
  // The callback given to update_config can return no more than a Status, so the changed vault
  // leaves through this variable. It is empty until the change succeeds, and a failure returns
  // before it is read.
  std::optional<Vault> changed;
  QUIVET_TRY(update_config(app, [&](Config& config) -> Status {
    auto result = change(config);
    if (!result) return std::move(result).take_error();
    changed = std::move(result).value();
    return {};
  }));
  return vault_to_json(*changed);
}

// The return type is deduced, so this helper and the next must stay defined above the wrappers
// that use them.
auto mode_arg(std::string_view key) { return args::record<VaultMode>(key, parse_vault_mode_arg); }
auto optional_mode_arg(std::string_view key) { return args::optional_record<VaultMode>(key, parse_vault_mode_arg); }

void wrap_vault_add(CommandCall&& call) {
  args::run_now(
      call,
      [](App* app, const std::string& name, const std::string& path, VaultMode mode, const std::string& color) {
        // The arguments are captured by reference, which holds because the change runs before
        // change_registry returns.
        return change_registry(*app, [&](Config& config) { return add_existing_vault(config, name, path, mode, color); });
      },
      args::app(), args::text("name"), args::text("path"), mode_arg("mode"), args::text("color"));
}

// Serves both the empty and the sample vault. The bodies take the parent folder before the name,
// whereas add_existing_vault takes the name before the path; as these are plain strings, a swap
// would still compile.
template <Result<Vault> (*Body)(Config&, const std::string&, const std::string&, VaultMode, const std::string&)>
void wrap_vault_create(CommandCall&& call) {
  args::run_now(
      call,
      [](App* app, const std::string& parent, const std::string& name, VaultMode mode, const std::string& color) {
        return change_registry(*app, [&](Config& config) { return Body(config, parent, name, mode, color); });
      },
      args::app(), args::text("parentDir"), args::text("name"), mode_arg("mode"), args::text("color"));
}

void wrap_vault_update(CommandCall&& call) {
  args::run_now(
      call,
      [](App* app, const std::string& id, const std::optional<std::string>& name, const std::optional<VaultMode>& mode) {
        return change_registry(*app, [&](Config& config) { return update_vault_record(config, id, name, mode); });
      },
      args::app(), args::text("id"), args::optional_text("name"), optional_mode_arg("mode"));
}

void wrap_vault_remove(CommandCall&& call) {
  args::run_now(
      call,
      [](App* app, const std::string& id) -> Status {
        // There is no vault to send back after a removal, so this uses update_config directly and
        // not change_registry.
        return update_config(*app, [&](Config& config) { return remove_vault_record(config, id); });
      },
      args::app(), args::text("id"));
}

void wrap_vault_clone_git(CommandCall&& call) {
  // git can run for a long time, so the clone goes to the pool, unlike the other registry
  // commands. The call is moved there and must not be used afterwards.
  args::run_in_pool(
      std::move(call), "Clone task panicked: ",
      [](App* app, const std::string& parent, const std::string& url, VaultMode mode,
         const std::string& color) -> Result<nlohmann::ordered_json> {
        QUIVET_ASSIGN_OR_RETURN(Vault vault, vault_clone_git_blocking(*app, parent, url, mode, color));
        return vault_to_json(vault);
      },
      args::app(), args::text("parentDir"), args::text("repoUrl"), mode_arg("mode"), args::text("color"));
}

void wrap_vault_pick_directory(CommandCall&& call) {
  args::run_in_task(
      std::move(call),
      [](App* app) -> std::optional<std::string> {
        // The window shell registers the picker; without a window there is nothing to show.
        auto* picker = app->states().get<platform::FolderPicker>();
        if (!picker) return std::nullopt;
        std::optional<std::string> chosen = picker->pick_folder();
        // A dialog closed without a choice gives the same empty answer as a missing picker, so the
        // page sees no error in either case.
        if (!chosen) return std::nullopt;
        // File names on Linux need not be UTF-8 but the reply must be, so bytes that do not fit
        // are replaced.
        return text::to_utf8_lossy(*chosen);
      },
      args::app());
}

// The vaults whose leftover temporary files were cleared in this run of the program.
struct ClearedVaults {
  std::mutex mutex;
  std::set<std::string> keys;
};

// The first listing of a vault in a run is its opening: the temporary files of saves
// killed since it was last used are removed then, once.
void clear_leftovers_on_open(App& app, const Vault& vault) {
  if (vault.readonly()) return;
  // This runs at each scan of a writable vault, so clearing once per run relies on manage keeping
  // an instance that is already registered.
  app.states().manage(std::make_shared<ClearedVaults>());
  auto* cleared = app.states().get<ClearedVaults>();
  {
    std::lock_guard lock(cleared->mutex);
    // The key holds the path as well as the id, so a vault whose record points to another folder
    // counts as new. It is entered before the clearing starts, so a second scan returns here even
    // if the first clearing is still going on.
    if (!cleared->keys.insert(vault.id + '\n' + vault.path).second) return;
  }
  // Runs after the lock is released, so file work in one vault does not hold up the check for
  // another.
  remove_stale_note_temps(vault);
}

void wrap_vault_scan(CommandCall&& call) {
  args::run_now(
      call,
      [](App* app, const std::string& vault_id, bool markdown_only) -> Result<nlohmann::ordered_json> {
        QUIVET_ASSIGN_OR_RETURN(Vault vault, resolve_vault(*app, vault_id));
        // Must come before the scan, so that the listing is made after the leftovers are removed.
        clear_leftovers_on_open(*app, vault);
        QUIVET_ASSIGN_OR_RETURN(FileEntry root, scan_vault(vault, markdown_only));
        return file_entry_to_json(root);
      },
      args::app(), args::text("vaultId"), args::boolean("markdownOnly"));
}

// Each mode matches how its wrapper runs: TaskAndPool for the clone in the pool, Task for the
// folder dialog, and Loop for those that use run_now.
const std::array<CommandRow, 8> kRows = {{
    {"vault_add", CommandMode::Loop, wrap_vault_add},
    {"vault_remove", CommandMode::Loop, wrap_vault_remove},
    {"vault_update", CommandMode::Loop, wrap_vault_update},
    {"vault_create", CommandMode::Loop, wrap_vault_create<create_vault_folder>},
    {"vault_create_sample", CommandMode::Loop, wrap_vault_create<create_sample_vault>},
    {"vault_clone_git", CommandMode::TaskAndPool, wrap_vault_clone_git},
    {"vault_pick_directory", CommandMode::Task, wrap_vault_pick_directory},
    {"vault_scan", CommandMode::Loop, wrap_vault_scan},
}};

}  // namespace

std::span<const CommandRow> vault_commands() { return kRows; }

}  // namespace quivet
