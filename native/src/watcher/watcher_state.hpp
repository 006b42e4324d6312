// The folder watch of the open vault: the managed WatcherState (generation, target,
// active watcher), the change records sent to the page, and the batching thread that
// turns a watcher's events into disk-changed events.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/app.hpp"
#include "watcher/event_channel.hpp"
#include "watcher/folder_watcher.hpp"

namespace quivet {

struct WatchTarget {
  enum class Kind { None, ListedFolders, WholeVault };
  Kind kind = Kind::None;
  std::string vault_id;
  std::vector<std::string> rel_dirs;  // ListedFolders only, exactly as requested
  bool operator==(const WatchTarget&) const = default;
};

// Every operation takes the mutex for its own update only.
class WatcherState {
 public:
  WatcherState() = default;
  ~WatcherState();
  WatcherState(const WatcherState&) = delete;
  WatcherState& operator=(const WatcherState&) = delete;

  // Refused (false, nothing changes) when min_generation is below the generation;
  // otherwise the generation becomes min_generation + 1.
  bool begin_generation(uint64_t min_generation);
  uint64_t generation() const;
  void set_target(WatchTarget target);
  WatchTarget target() const;
  // Releases the stored watcher (without waiting for its threads) and keeps `watcher`.
  void replace_watcher(std::unique_ptr<watcher::FolderWatcher> watcher);
  bool watching() const;

 private:
  mutable std::mutex mutex_;
  std::unique_ptr<watcher::FolderWatcher> watcher_;
  WatchTarget target_;
  uint64_t generation_ = 0;
};

enum class ChangeKind { Modified, Created, Removed };
std::string_view change_kind_word(ChangeKind kind);

struct Change {
  std::string relative_path;
  ChangeKind kind;
  bool operator==(const Change&) const = default;
};

struct PendingChange {
  std::filesystem::path path;  // absolute, as the watcher reported it
  ChangeKind kind;
};

// Paths below `canonical_root`, relative and "/"-joined, one Change per path at its
// first position. Its kind compares the path before and after the batch: removed when
// its last change removed it, created when its first change created it, modified
// otherwise, whatever happened in between. Dropped: paths outside the root, the root
// itself, and paths with an ignored or atomic-write temporary component.
std::vector<Change> collect_changes(const std::vector<PendingChange>& entries,
                                    const std::filesystem::path& canonical_root);

nlohmann::ordered_json disk_changed_json(const std::string& vault_id, uint64_t generation,
                                         const std::vector<Change>& changes);

// A batch is sent after this long without a new event...
inline constexpr std::chrono::milliseconds kQuietPeriod{250};
// ...or at the latest this long after its first change, so a folder that never goes
// quiet still reports.
inline constexpr std::chrono::milliseconds kLongestBatch{2000};

// Appends the changes one watcher event stands for (none for access and other kinds).
// The name a rename left counts as removed and the name it arrived at as created; when
// the event does not say which side a path is, it is created when it exists now and
// removed otherwise. A rescan
// request reports every Markdown file below its folders as modified and every other
// entry as created, so the page re-checks its notes and refreshes its tree.
void record_event(const watcher::FsEvent& event, std::vector<PendingChange>& batch);

// Empties the batch into one disk-changed event, unless no change is left.
void emit_disk_changed(std::vector<PendingChange>& batch, const std::filesystem::path& canonical_root,
                       const std::string& vault_id, uint64_t generation, const App& app);

struct BatcherSetup {
  App* app = nullptr;  // outlives the thread: the application lives as long as the process
  std::string vault_id;
  uint64_t generation = 0;
  std::filesystem::path canonical_root;
};

// The batching thread's body: runs until the channel closes, then flushes once more.
void run_change_batcher(watcher::Receiver<watcher::FsEvent> events, BatcherSetup setup);
// Starts run_change_batcher on a thread of its own, detached.
void start_change_batcher(watcher::Receiver<watcher::FsEvent> events, BatcherSetup setup);

}  // namespace quivet
