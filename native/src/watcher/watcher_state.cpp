#include "watcher/watcher_state.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "quivet/folder_listing.hpp"
#include "quivet/log.hpp"
#include "vault/text.hpp"
#include "vault/vault_paths.hpp"

namespace quivet {

namespace fs = std::filesystem;

WatcherState::~WatcherState() = default;

bool WatcherState::begin_generation(uint64_t min_generation) {
  std::lock_guard lock(mutex_);
  if (min_generation < generation_) return false;
  // The counter stays at its largest value rather than wrapping to 0, which would
  // let every stale request through again.
  generation_ = min_generation == std::numeric_limits<uint64_t>::max() ? min_generation : min_generation + 1;
  return true;
}

uint64_t WatcherState::generation() const {
  std::lock_guard lock(mutex_);
  return generation_;
}

void WatcherState::set_target(WatchTarget target) {
  std::lock_guard lock(mutex_);
  target_ = std::move(target);
}

WatchTarget WatcherState::target() const {
  std::lock_guard lock(mutex_);
  return target_;
}

void WatcherState::replace_watcher(std::unique_ptr<watcher::FolderWatcher> watcher) {
  std::lock_guard lock(mutex_);
  // Releasing only signals the watcher's thread, so holding the lock here is short.
  watcher_ = std::move(watcher);
}

bool WatcherState::watching() const {
  std::lock_guard lock(mutex_);
  return watcher_ != nullptr;
}

std::string_view change_kind_word(ChangeKind kind) {
  switch (kind) {
    case ChangeKind::Modified: return "modified";
    case ChangeKind::Created: return "created";
    case ChangeKind::Removed: return "removed";
  }
  return "modified";
}

namespace {

// The components of `path` below `root` as UTF-8 text; none when `path` is not below it.
std::optional<std::vector<std::string>> components_below(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (const auto& part : root) {
    if (part.empty()) continue;  // a trailing separator of the root
    if (p == path.end() || *p != part) return std::nullopt;
    ++p;
  }
  std::vector<std::string> parts;
  for (; p != path.end(); ++p) {
    if (p->empty()) continue;
    parts.push_back(text::to_utf8_lossy(p->native()));
  }
  return parts;
}

bool is_hidden_from_watch(std::string_view name) { return is_ignored_entry_name(name) || is_atomic_temp_name(name); }

// Everything below `top` (only its own entries unless `whole_tree`), never following
// links and never entering folders whose changes are not reported anyway.
void append_rescan(const fs::path& top, bool whole_tree, std::vector<PendingChange>& batch) {
  std::vector<fs::path> pending{top};
  while (!pending.empty()) {
    fs::path folder = std::move(pending.back());
    pending.pop_back();
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) continue;
    auto listing = list_folder_at(fd);
    ::close(fd);
    if (!listing) continue;
    for (const FolderEntry& entry : *listing) {
      if (is_hidden_from_watch(entry.name)) continue;
      fs::path full = folder / entry.name;
      bool is_folder = entry.type == EntryType::Folder;
      bool note = !is_folder && has_markdown_extension(entry.name);
      batch.push_back({full, note ? ChangeKind::Modified : ChangeKind::Created});
      if (is_folder && whole_tree) pending.push_back(std::move(full));
    }
  }
}

}  // namespace

namespace {

// A path's kind over a whole batch depends only on whether it existed before the batch
// (its first change was not a creation) and whether it exists after it (its last change
// was not a removal): a file created and then written is new, a note saved by renaming
// a temporary file over it, or deleted and written again, is modified.
ChangeKind merged_kind(ChangeKind first, ChangeKind last) {
  const bool existed_before = first != ChangeKind::Created;
  const bool exists_after = last != ChangeKind::Removed;
  if (!exists_after) return ChangeKind::Removed;
  return existed_before ? ChangeKind::Modified : ChangeKind::Created;
}

}  // namespace

std::vector<Change> collect_changes(const std::vector<PendingChange>& entries, const fs::path& canonical_root) {
  std::vector<Change> changes;
  std::vector<ChangeKind> first_kinds;
  std::unordered_map<std::string, size_t> position;
  for (const PendingChange& entry : entries) {
    auto parts = components_below(entry.path, canonical_root);
    if (!parts || parts->empty()) continue;
    bool hidden = false;
    std::string relative;
    for (const std::string& part : *parts) {
      if (is_hidden_from_watch(part)) hidden = true;
      if (!relative.empty()) relative += '/';
      relative += part;
    }
    if (hidden) continue;
    auto [slot, inserted] = position.try_emplace(relative, changes.size());
    if (inserted) {
      changes.push_back({std::move(relative), entry.kind});
      first_kinds.push_back(entry.kind);
    } else {
      changes[slot->second].kind = merged_kind(first_kinds[slot->second], entry.kind);
    }
  }
  return changes;
}

nlohmann::ordered_json disk_changed_json(const std::string& vault_id, uint64_t generation,
                                         const std::vector<Change>& changes) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const Change& change : changes) {
    list.push_back({{"relativePath", change.relative_path}, {"kind", change_kind_word(change.kind)}});
  }
  nlohmann::ordered_json payload;
  payload["vaultId"] = vault_id;
  payload["generation"] = generation;
  payload["changes"] = std::move(list);
  return payload;
}

void record_event(const watcher::FsEvent& event, std::vector<PendingChange>& batch) {
  using watcher::EventKind;
  if (event.rescan != watcher::Rescan::None) {
    for (const fs::path& top : event.paths) append_rescan(top, event.rescan == watcher::Rescan::Tree, batch);
    return;
  }
  for (const fs::path& path : event.paths) {
    switch (event.kind) {
      case EventKind::Create:
        batch.push_back({path, ChangeKind::Created});
        break;
      case EventKind::Remove:
        batch.push_back({path, ChangeKind::Removed});
        break;
      case EventKind::Modify:
        if (event.modify == watcher::ModifyKind::Rename && event.rename == watcher::RenameMode::From) {
          batch.push_back({path, ChangeKind::Removed});
        } else if (event.modify == watcher::ModifyKind::Rename && event.rename == watcher::RenameMode::To) {
          batch.push_back({path, ChangeKind::Created});
        } else if (event.modify == watcher::ModifyKind::Rename) {
          // The backend did not say which side: existence now decides.
          std::error_code error;
          bool present = fs::exists(path, error);  // follows links, as the page would
          batch.push_back({path, present ? ChangeKind::Created : ChangeKind::Removed});
        } else {
          batch.push_back({path, ChangeKind::Modified});
        }
        break;
      case EventKind::Any:
      case EventKind::Access:
      case EventKind::Other:
        break;
    }
  }
}

void emit_disk_changed(std::vector<PendingChange>& batch, const fs::path& canonical_root, const std::string& vault_id,
                       uint64_t generation, const App& app) {
  if (batch.empty()) return;
  std::vector<PendingChange> entries;
  entries.swap(batch);
  std::vector<Change> changes = collect_changes(entries, canonical_root);
  if (changes.empty()) return;
  app.emit("disk-changed", disk_changed_json(vault_id, generation, changes));
}

void run_change_batcher(watcher::Receiver<watcher::FsEvent> events, BatcherSetup setup) {
  using Clock = std::chrono::steady_clock;
  using Outcome = watcher::Receiver<watcher::FsEvent>::Outcome;
  std::vector<PendingChange> batch;
  bool holding = false;  // the batch has a change, first recorded at batch_start
  Clock::time_point batch_start{};
  auto flush = [&] {
    emit_disk_changed(batch, setup.canonical_root, setup.vault_id, setup.generation, *setup.app);
    holding = false;
  };
  for (;;) {
    Clock::duration wait = kQuietPeriod;
    if (holding) {
      Clock::duration left = batch_start + kLongestBatch - Clock::now();
      wait = std::clamp<Clock::duration>(left, Clock::duration::zero(), kQuietPeriod);
    }
    std::optional<watcher::FsEvent> event;
    switch (events.receive_for(wait, event)) {
      case Outcome::Value:
        record_event(*event, batch);
        if (!batch.empty() && !holding) {
          holding = true;
          batch_start = Clock::now();
        }
        if (holding && Clock::now() - batch_start >= kLongestBatch) flush();
        break;
      case Outcome::Timeout:
        flush();
        break;
      case Outcome::Closed:
        flush();
        return;
    }
  }
}

void start_change_batcher(watcher::Receiver<watcher::FsEvent> events, BatcherSetup setup) {
  watcher::note_watch_thread_started();
  try {
    std::thread([events = std::move(events), setup = std::move(setup)]() mutable {
      run_change_batcher(std::move(events), std::move(setup));
      watcher::note_watch_thread_ended();
    }).detach();
  } catch (const std::system_error& error) {
    logger("quivet_lib::commands::watcher")->critical("[watcher] cannot start the batching thread: {}", error.what());
    std::abort();
  }
}

}  // namespace quivet
