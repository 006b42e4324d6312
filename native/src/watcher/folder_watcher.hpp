// The file-change notification service over inotify: one instance and one reader
// thread per watcher, recursive watches that follow new folders as they appear.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "quivet/result.hpp"

namespace quivet::watcher {

enum class EventKind { Any, Access, Create, Modify, Remove, Other };
enum class ModifyKind { Any, Data, Metadata, Rename, Other };
// Which side of a rename a path is: From (the name left), To (the name appeared), or Any
// when the backend cannot tell (both names of a rename in one event, for instance).
enum class RenameMode { Any, From, To };

// A queue overflow lost events: the receiver should treat everything below `paths`
// (the watched folders) as possibly changed. Folder means the folders' own entries,
// Tree everything below them.
enum class Rescan { None, Folder, Tree };

struct FsEvent {
  EventKind kind = EventKind::Any;
  ModifyKind modify = ModifyKind::Any;
  std::vector<std::filesystem::path> paths;
  Rescan rescan = Rescan::None;
  RenameMode rename = RenameMode::Any;  // Rename only
};

// Called on the watcher's reader thread, never concurrently with itself. Must not block.
using EventHandler = std::function<void(Result<FsEvent>)>;

enum class WatchMode { Recursive, NonRecursive };

struct WatcherOptions {
  // Folders with these names are not watched below a recursive root (their changes
  // would be dropped anyway); the folders themselves are still reported.
  std::function<bool(std::string_view name)> skip_folder;
  // For tests: the number of watches this watcher may hold before it behaves as if
  // the system's limit were reached. 0 means only the system's limit applies.
  size_t watch_limit = 0;
};

class FolderWatcher {
 public:
  // Opens the inotify instance and starts the reader thread.
  static Result<std::unique_ptr<FolderWatcher>> create(EventHandler handler, WatcherOptions options = {});

  // Releasing only signals the reader thread, which closes the instance and lets go
  // of the handler on its own; the caller never waits for it.
  ~FolderWatcher();
  FolderWatcher(const FolderWatcher&) = delete;
  FolderWatcher& operator=(const FolderWatcher&) = delete;

  // Watches `folder` (links are not followed). Recursive: every folder below it too,
  // and folders created or moved in later. Fails when `folder` itself cannot be watched;
  // folders below it that cannot be watched are skipped, and reaching the watch limit
  // is logged once and keeps the watches made so far.
  Status watch(const std::filesystem::path& folder, WatchMode mode);

  // Watches held now (for the benchmark and tests).
  size_t watch_count() const;

  struct Shared;

 private:
  explicit FolderWatcher(std::shared_ptr<Shared> shared);
  std::shared_ptr<Shared> shared_;
};

// Reader and batching threads of watches still running in this process.
size_t live_watch_threads();
void note_watch_thread_started();
void note_watch_thread_ended();

}  // namespace quivet::watcher
