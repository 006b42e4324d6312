// Rules of the recursive inotify layer:
//  1. One inotify instance and one reader thread per watcher; releasing the watcher
//     wakes the thread through an eventfd, and the thread closes both descriptors and
//     drops the handler itself, so the releasing caller never waits.
//  2. Links are never followed: watches use IN_DONT_FOLLOW | IN_ONLYDIR, and walks
//     descend only into entries whose own type is a folder.
//  3. A folder created or moved in below a recursive root is watched at once, and what
//     it already holds is reported as created: files written before its watch existed
//     would otherwise go unseen.
//  4. A folder moved out (or away under a new name) loses its watches, which would
//     otherwise keep reporting under its old path.
//  5. The same folder reached twice (a bind mount) is watched once and not walked again.
//  6. Reaching the watch limit is logged once per watcher; the watches made so far stay.
//  7. A queue overflow rebuilds every watch on a fresh instance, reports folders that
//     vanished as removed, and asks the receiver to rescan the watched roots.
//  8. Every watched folder keeps the names it holds, so a name renamed onto one that
//     already existed (an atomic save) is reported as that entry modified, not as a
//     new entry: inotify reports no removal of the entry a rename replaces.
#include "watcher/folder_watcher.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "quivet/log.hpp"
#include "quivet/os_error.hpp"

namespace quivet::watcher {

namespace {

std::atomic<size_t> g_live_threads{0};

constexpr uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO |
                                IN_DONT_FOLLOW | IN_ONLYDIR | IN_EXCL_UNLINK;

Error watch_failure(int error) {
  Error failure = os_failure(error);
  // The system's text for ENOSPC speaks of disk space, which is not what ran out.
  if (error == ENOSPC) failure.message = "the system's limit of inotify watches is reached (os error 28)";
  return failure;
}

bool is_below_or_same(const std::filesystem::path& path, const std::filesystem::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (p == path.end() || *p != *f) return false;
  }
  return true;
}

FsEvent make_event(EventKind kind, ModifyKind modify, std::filesystem::path path,
                   RenameMode rename = RenameMode::Any) {
  FsEvent event;
  event.kind = kind;
  event.modify = modify;
  event.rename = rename;
  event.paths.push_back(std::move(path));
  return event;
}

}  // namespace

size_t live_watch_threads() { return g_live_threads.load(); }
void note_watch_thread_started() { g_live_threads.fetch_add(1); }
void note_watch_thread_ended() { g_live_threads.fetch_sub(1); }

struct FolderWatcher::Shared {
  struct Watch {
    std::filesystem::path path;
    bool recursive = false;
    // The folder's entries as far as events tell. A walk lists them as one block of names,
    // each ended by a NUL, which the first event about the folder turns into the set: most
    // folders of a vault never see an event, and a set costs an allocation per name.
    std::string listed;
    std::unordered_set<std::string> names;

    std::unordered_set<std::string>& known_names() {
      if (listed.empty()) return names;
      for (size_t at = 0; at < listed.size();) {
        const size_t end = listed.find('\0', at);
        names.emplace(listed, at, end - at);
        at = end + 1;
      }
      std::string().swap(listed);
      return names;
    }
  };
  struct Root {
    std::filesystem::path path;
    WatchMode mode;
  };

  std::mutex mutex;
  int inotify_fd = -1;
  int wake_fd = -1;
  std::atomic<bool> stopping{false};
  EventHandler handler;  // touched only by the reader thread once it runs
  WatcherOptions options;
  std::unordered_map<int, Watch> watches;
  std::vector<Root> roots;
  bool limit_logged = false;

  ~Shared() {
    if (inotify_fd >= 0) close(inotify_fd);
    if (wake_fd >= 0) close(wake_fd);
  }

  bool skipped(std::string_view name) const { return options.skip_folder && options.skip_folder(name); }

  enum class Added { New, Alias };
  // Adds one watch; the errno on failure. Caller holds the mutex.
  Result<Added> add_one(const std::filesystem::path& folder, bool recursive, int& error, int* watch_id = nullptr) {
    if (options.watch_limit != 0 && watches.size() >= options.watch_limit) {
      error = ENOSPC;
      return watch_failure(error);
    }
    int wd = inotify_add_watch(inotify_fd, folder.c_str(), kWatchMask);
    if (wd < 0) {
      error = errno;
      return watch_failure(error);
    }
    if (watch_id) *watch_id = wd;
    auto [slot, inserted] = watches.try_emplace(wd, Watch{folder, recursive, {}, {}});
    if (inserted) return Added::New;
    if (slot->second.path == folder) {
      slot->second.recursive = slot->second.recursive || recursive;
      return Added::New;
    }
    return Added::Alias;
  }

  void log_limit(const std::filesystem::path& folder) {
    if (limit_logged) return;
    limit_logged = true;
    logger("quivet_lib::watcher")
        ->warn("[watcher] the system's limit of inotify watches is reached at {}; changes in folders not "
               "yet watched are not reported (raise fs.inotify.max_user_watches)",
               folder.string());
  }

  // Watches `top` and every folder below it. Only the failure of `top` itself is an
  // error. With `created`, every entry found below `top` is appended to it.
  //
  // A vault holds about a hundred notes for every folder, so the walk does per note only
  // what it must: it lists the name (rule 8) and looks at the entry's type. A path is built
  // for folders, and for every entry only when `created` asks for them; an entry of unknown
  // type is asked about relative to its folder's descriptor.
  //
  // It reads folders with readdir directly rather than through the common folder listing:
  // that listing opens each folder a second time and keeps a record per entry, which made
  // this walk about a quarter slower on a 10,000-note vault, and the walk is all a watch's
  // start costs.
  Status add_tree(const std::filesystem::path& top, std::vector<std::filesystem::path>* created) {
    std::vector<std::string> pending{top.native()};
    bool first = true;
    while (!pending.empty()) {
      std::string folder = std::move(pending.back());
      pending.pop_back();
      int error = 0;
      int wd = -1;
      auto added = add_one(folder, true, error, &wd);
      bool is_top = first;
      first = false;
      if (!added) {
        if (error == ENOSPC) {
          log_limit(folder);
          if (is_top) return std::move(added).take_error();
          return {};
        }
        if (is_top) return std::move(added).take_error();
        continue;  // vanished or unreadable meanwhile
      }
      if (*added == Added::Alias) continue;
      DIR* listing = opendir(folder.c_str());
      if (!listing) continue;
      std::string& names = watches[wd].listed;
      const int folder_fd = dirfd(listing);
      const size_t prefix = folder.size();
      if (folder.empty() || folder.back() != '/') folder.push_back('/');
      while (dirent* entry = readdir(listing)) {
        const char* raw_name = entry->d_name;
        if (raw_name[0] == '.' && (raw_name[1] == '\0' || (raw_name[1] == '.' && raw_name[2] == '\0'))) continue;
        std::string_view name = raw_name;
        names.append(name).push_back('\0');
        bool is_folder = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN) {
          struct stat info;
          is_folder = fstatat(folder_fd, raw_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode);
        }
        const bool descend = is_folder && !skipped(name);
        if (!created && !descend) continue;
        std::string full;
        full.reserve(folder.size() + name.size());
        full.append(folder).append(name);
        if (created) created->emplace_back(full);
        if (descend) pending.push_back(std::move(full));
      }
      closedir(listing);
      folder.resize(prefix);
    }
    return {};
  }

  // Watches `folder` alone and remembers the names it holds.
  Status add_single(const std::filesystem::path& folder) {
    int error = 0;
    int wd = -1;
    auto added = add_one(folder, false, error, &wd);
    if (!added) {
      if (error == ENOSPC) log_limit(folder);
      return std::move(added).take_error();
    }
    if (*added == Added::Alias) return {};
    DIR* listing = opendir(folder.c_str());
    if (!listing) return {};
    std::string& names = watches[wd].listed;
    while (dirent* entry = readdir(listing)) {
      std::string_view name = entry->d_name;
      if (name != "." && name != "..") names.append(name).push_back('\0');
    }
    closedir(listing);
    return {};
  }

  void drop_tree(const std::filesystem::path& top) {
    for (auto it = watches.begin(); it != watches.end();) {
      if (is_below_or_same(it->second.path, top)) {
        inotify_rm_watch(inotify_fd, it->first);
        it = watches.erase(it);
      } else {
        ++it;
      }
    }
  }

  void process(const inotify_event& raw, std::vector<FsEvent>& out) {
    auto found = watches.find(raw.wd);
    if (found == watches.end()) return;  // a watch dropped meanwhile
    if (raw.mask & IN_IGNORED) {
      watches.erase(found);
      return;
    }
    if (raw.len == 0 || raw.name[0] == '\0') return;  // about the watched folder itself
    const bool recursive = found->second.recursive;
    std::string_view name = raw.name;
    std::filesystem::path full = found->second.path / raw.name;
    const bool is_folder = (raw.mask & IN_ISDIR) != 0;
    const bool follow = is_folder && recursive && !skipped(name);
    // The names are updated before anything below adds watches, which may move `found`.
    auto& names = found->second.known_names();
    bool replaced = false;
    if (raw.mask & (IN_CREATE | IN_MOVED_TO)) replaced = !names.emplace(name).second && (raw.mask & IN_MOVED_TO);
    if (raw.mask & (IN_DELETE | IN_MOVED_FROM)) names.erase(std::string(name));
    if (raw.mask & IN_CREATE) {
      out.push_back(make_event(EventKind::Create, ModifyKind::Any, full));
      if (follow) add_contents(full, out);
    }
    if (raw.mask & IN_MOVED_TO) {
      if (replaced) out.push_back(make_event(EventKind::Modify, ModifyKind::Data, full));
      else out.push_back(make_event(EventKind::Modify, ModifyKind::Rename, full, RenameMode::To));
      if (follow) add_contents(full, out);
    }
    if (raw.mask & IN_MOVED_FROM) {
      out.push_back(make_event(EventKind::Modify, ModifyKind::Rename, full, RenameMode::From));
      if (is_folder && recursive) drop_tree(full);
    }
    if (raw.mask & IN_DELETE) out.push_back(make_event(EventKind::Remove, ModifyKind::Any, full));
    if (raw.mask & IN_MODIFY) out.push_back(make_event(EventKind::Modify, ModifyKind::Data, full));
    if (raw.mask & IN_ATTRIB) out.push_back(make_event(EventKind::Modify, ModifyKind::Metadata, full));
  }

  void add_contents(const std::filesystem::path& folder, std::vector<FsEvent>& out) {
    FsEvent contents;
    contents.kind = EventKind::Create;
    (void)add_tree(folder, &contents.paths);
    if (!contents.paths.empty()) out.push_back(std::move(contents));
  }

  void rebuild_after_overflow(std::vector<FsEvent>& out) {
    std::set<std::filesystem::path> before;
    for (const auto& [wd, watch] : watches) before.insert(watch.path);
    int fresh = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fresh >= 0) {
      close(inotify_fd);
      inotify_fd = fresh;
    } else {
      for (const auto& [wd, watch] : watches) inotify_rm_watch(inotify_fd, wd);
    }
    watches.clear();
    limit_logged = false;
    FsEvent tree{EventKind::Other, ModifyKind::Any, {}, Rescan::Tree};
    FsEvent folders{EventKind::Other, ModifyKind::Any, {}, Rescan::Folder};
    for (const Root& root : roots) {
      if (root.mode == WatchMode::Recursive) {
        (void)add_tree(root.path, nullptr);
        tree.paths.push_back(root.path);
      } else {
        (void)add_single(root.path);
        folders.paths.push_back(root.path);
      }
    }
    FsEvent gone{EventKind::Remove, ModifyKind::Any, {}, Rescan::None};
    std::set<std::filesystem::path> after;
    for (const auto& [wd, watch] : watches) after.insert(watch.path);
    std::set_difference(before.begin(), before.end(), after.begin(), after.end(), std::back_inserter(gone.paths));
    if (!gone.paths.empty()) out.push_back(std::move(gone));
    if (!tree.paths.empty()) out.push_back(std::move(tree));
    if (!folders.paths.empty()) out.push_back(std::move(folders));
  }

  void run() {
    alignas(inotify_event) char buffer[64 * 1024];
    while (!stopping.load()) {
      pollfd fds[2] = {{inotify_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
      int ready = poll(fds, 2, -1);
      if (ready < 0) {
        if (errno == EINTR) continue;
        handler(os_failure(errno));
        break;
      }
      if (stopping.load()) break;
      if (!(fds[0].revents & POLLIN)) continue;
      std::vector<FsEvent> events;
      bool failed = false;
      {
        std::lock_guard lock(mutex);
        ssize_t length = read(inotify_fd, buffer, sizeof buffer);
        if (length < 0) {
          if (errno == EAGAIN || errno == EINTR) continue;
          handler(os_failure(errno));
          failed = true;
        }
        bool overflow = false;
        for (ssize_t offset = 0; offset < length && !failed;) {
          const auto* raw = reinterpret_cast<const inotify_event*>(buffer + offset);
          offset += static_cast<ssize_t>(sizeof(inotify_event) + raw->len);
          if (raw->mask & IN_Q_OVERFLOW) {
            overflow = true;
            continue;
          }
          process(*raw, events);
        }
        if (overflow) rebuild_after_overflow(events);
      }
      if (failed) break;
      for (FsEvent& event : events) {
        if (stopping.load()) break;
        handler(std::move(event));
      }
    }
    {
      std::lock_guard lock(mutex);
      // The eventfd stays open until the watcher object is gone too: its destructor
      // may still be signalling it.
      close(inotify_fd);
      inotify_fd = -1;
      watches.clear();
    }
    // Dropping the handler closes the receiving side's channel.
    handler = nullptr;
  }
};

FolderWatcher::FolderWatcher(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

Result<std::unique_ptr<FolderWatcher>> FolderWatcher::create(EventHandler handler, WatcherOptions options) {
  auto shared = std::make_shared<Shared>();
  shared->inotify_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (shared->inotify_fd < 0) return os_failure(errno);
  shared->wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (shared->wake_fd < 0) return os_failure(errno);
  shared->handler = std::move(handler);
  shared->options = std::move(options);
  note_watch_thread_started();
  try {
    std::thread([shared]() mutable {
      shared->run();
      shared.reset();
      note_watch_thread_ended();
    }).detach();
  } catch (const std::system_error& error) {
    logger("quivet_lib::watcher")->critical("[watcher] cannot start a thread: {}", error.what());
    std::abort();
  }
  return std::unique_ptr<FolderWatcher>(new FolderWatcher(std::move(shared)));
}

FolderWatcher::~FolderWatcher() {
  shared_->stopping.store(true);
  // No lock: the reader may be busy walking a large folder, and releasing must not wait.
  uint64_t one = 1;
  (void)!write(shared_->wake_fd, &one, sizeof one);
}

Status FolderWatcher::watch(const std::filesystem::path& folder, WatchMode mode) {
  std::lock_guard lock(shared_->mutex);
  if (shared_->inotify_fd < 0) return os_failure(EBADF);
  if (mode == WatchMode::Recursive) {
    QUIVET_TRY(shared_->add_tree(folder, nullptr));
  } else {
    QUIVET_TRY(shared_->add_single(folder));
  }
  shared_->roots.push_back({folder, mode});
  return {};
}

size_t FolderWatcher::watch_count() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->watches.size();
}

}  // namespace quivet::watcher
