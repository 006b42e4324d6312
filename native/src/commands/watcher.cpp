/*
 * Turns requests to watch a vault into a folder watcher whose events flow through a channel into
 * the change batcher. A request first claims a generation, then resolves the vault, prepares the
 * new watcher beside the old one and hands it to WatcherState once it is ready; the batcher starts
 * last, with the channel's receiving end. Stopping clears the target and the watcher. The wrappers
 * and rows at the end bind named command arguments to these functions.
 */
#include "commands/watcher.hpp"

#include <array>
#include <filesystem>
#include <memory>
#include <system_error>

#include "command_call/args.hpp"
#include "quivet/log.hpp"
#include "quivet/os_error.hpp"
#include "vault/vault_paths.hpp"

namespace quivet {

namespace fs = std::filesystem;

namespace {

auto log() { return logger("quivet_lib::commands::watcher"); }

// Compares whole path components, so a sibling with the same prefix does not pass: for root
// /v/notes, the path /v/notes/a is inside and /v/notes-old is not. Both paths must already be
// canonical, since ".." and links are not resolved here.
bool is_inside_or_same(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (const auto& part : root) {
    if (p == path.end() || *p != part) return false;
    ++p;
  }
  return true;
}

watcher::WatcherOptions watch_options() {
  watcher::WatcherOptions options;
  options.skip_folder = [](std::string_view name) { return is_ignored_entry_name(name); };
  return options;
}

}  // namespace

watcher::EventHandler forward_watch_event(watcher::Sender<watcher::FsEvent> sender) {
  // Copies of the returned handler share this one sender, so they feed the same channel.
  auto shared = std::make_shared<watcher::Sender<watcher::FsEvent>>(std::move(sender));
  return [shared](Result<watcher::FsEvent> event) {
    if (!event) return;
    shared->send(std::move(event).value());  // dropped once the batching thread has ended
  };
}

Result<uint64_t> watch_vault(App* app, WatcherState* state, const std::string& vault_id, uint64_t min_generation) {
  if (!state->begin_generation(min_generation)) return state->generation();
  const uint64_t generation = state->generation();
  QUIVET_ASSIGN_OR_RETURN(Vault vault, resolve_vault(*app, vault_id));

  std::error_code error;
  fs::path root = fs::canonical(vault.path, error);
  if (error) {
    log()->warn("[watcher] watch_vault: cannot canonicalize vault root '{}': {}", vault.path, os_error_text(error));
    return generation;
  }
  auto [sender, receiver] = watcher::make_channel<watcher::FsEvent>();
  auto created = watcher::FolderWatcher::create(forward_watch_event(std::move(sender)), watch_options());
  if (!created) {
    log()->warn("[watcher] watch_vault: failed to create filesystem watcher for vault '{}': {}", vault_id,
                created.error());
    return generation;
  }
  std::unique_ptr<watcher::FolderWatcher> folder_watcher = std::move(created).value();
  // The watch begins before the swap below, so a failure here leaves the earlier target and
  // watcher in place.
  if (auto watched = folder_watcher->watch(root, watcher::WatchMode::Recursive); !watched) {
    log()->warn("[watcher] watch_vault: could not watch {}: {}", root.string(), watched.error());
    return generation;  // the new watcher is released here
  }
  state->set_target({WatchTarget::Kind::WholeVault, vault_id, {}});
  state->replace_watcher(std::move(folder_watcher));
  start_change_batcher(std::move(receiver), {app, vault_id, generation, root});
  return generation;
}

Result<uint64_t> watch_paths(App* app, WatcherState* state, const std::string& vault_id,
                             const std::vector<std::string>& rel_dirs, uint64_t min_generation) {
  if (!state->begin_generation(min_generation)) return state->generation();
  const uint64_t generation = state->generation();
  QUIVET_ASSIGN_OR_RETURN(Vault vault, resolve_vault(*app, vault_id));

  std::error_code error;
  fs::path root = fs::canonical(vault.path, error);
  // Unlike in watch_vault, this failure goes back to the caller as an error, as does a failed
  // watcher creation below.
  if (error) return os_failure(error, "Cannot canonicalize vault root '" + vault.path + "': ");

  std::vector<fs::path> folders;
  for (const std::string& rel_dir : rel_dirs) {
    // Resolves ".." and links and fails on a folder that does not exist, which is then skipped.
    // The inside check must follow it: joining an absolute rel_dir replaces root altogether. An
    // empty rel_dir yields the vault root itself.
    fs::path folder = fs::canonical(root / rel_dir, error);
    if (error || !is_inside_or_same(folder, root)) continue;
    folders.push_back(std::move(folder));
  }

  auto [sender, receiver] = watcher::make_channel<watcher::FsEvent>();
  auto created = watcher::FolderWatcher::create(forward_watch_event(std::move(sender)), watch_options());
  if (!created) return make_error("Failed to create filesystem watcher: " + created.error());
  std::unique_ptr<watcher::FolderWatcher> folder_watcher = std::move(created).value();
  for (const fs::path& folder : folders) {
    // One folder that cannot be watched is only logged; the others still get their watches.
    if (auto watched = folder_watcher->watch(folder, watcher::WatchMode::NonRecursive); !watched)
      log()->warn("[watcher] warning: could not watch {}: {}", folder.string(), watched.error());
  }
  // The target keeps the list as requested, including folders that were dropped above.
  state->set_target({WatchTarget::Kind::ListedFolders, vault_id, rel_dirs});
  state->replace_watcher(std::move(folder_watcher));
  start_change_batcher(std::move(receiver), {app, vault_id, generation, root});
  return generation;
}

// Claims no generation, so the current one stays as it is.
void watch_stop(WatcherState* state) {
  state->set_target({});
  state->replace_watcher(nullptr);
}

namespace {

void wrap_watch_vault(CommandCall&& call) {
  // The argument readers stand in the parameter order of the called function; the quoted names are
  // the keys looked up in the call.
  args::run_now(call, watch_vault, args::app(), args::state<WatcherState>("state"), args::text("vaultId"),
                args::u64("minGeneration"));
}

void wrap_watch_paths(CommandCall&& call) {
  args::run_now(call, watch_paths, args::app(), args::state<WatcherState>("state"), args::text("vaultId"),
                args::texts("relDirs"), args::u64("minGeneration"));
}

void wrap_watch_stop(CommandCall&& call) { args::run_now(call, watch_stop, args::state<WatcherState>("state")); }

const std::array<CommandRow, 3> kRows = {{
    {"watch_vault", CommandMode::Loop, wrap_watch_vault},
    {"watch_paths", CommandMode::Loop, wrap_watch_paths},
    {"watch_stop", CommandMode::Loop, wrap_watch_stop},
}};

}  // namespace

std::span<const CommandRow> watcher_commands() { return kRows; }

}  // namespace quivet
