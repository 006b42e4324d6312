#include "agent_server/config_watch.hpp"

#include <sys/stat.h>

#include "store/config.hpp"
#include "watcher/folder_watcher.hpp"

namespace quivet::agent_server {

std::shared_ptr<ConfigWatch> ConfigWatch::start(const std::filesystem::path& config_file) {
  auto seen = std::make_shared<Seen>();
  const std::string name = config_file.filename().native();
  // The handler runs on the watcher's own thread, which may outlive this object.
  auto created = watcher::FolderWatcher::create([seen, name](Result<watcher::FsEvent> event) {
    if (!event) {
      seen->failed.store(true);
      seen->changes.fetch_add(1, std::memory_order_release);
      return;
    }
    // A lost queue may have held a change of the file.
    bool ours = event->rescan != watcher::Rescan::None;
    for (const auto& path : event->paths) ours = ours || path.filename().native() == name;
    if (ours) seen->changes.fetch_add(1, std::memory_order_release);
  });
  if (!created) return nullptr;
  struct stat folder {};
  if (::stat(config_file.parent_path().c_str(), &folder) != 0) return nullptr;
  if (!(*created)->watch(config_file.parent_path(), watcher::WatchMode::NonRecursive)) return nullptr;
  std::shared_ptr<ConfigWatch> watch(new ConfigWatch());
  watch->file_ = config_file;
  watch->folder_device_ = folder.st_dev;
  watch->folder_inode_ = folder.st_ino;
  watch->seen_ = std::move(seen);
  watch->watcher_ = std::move(created).value();
  return watch;
}

ConfigWatch::~ConfigWatch() = default;

uint64_t ConfigWatch::generation() const {
  return seen_->changes.load(std::memory_order_acquire) + config_saves();
}

bool ConfigWatch::covers(const std::filesystem::path& config_file) const {
  if (config_file != file_ || seen_->failed.load()) return false;
  // A folder removed or moved away (or a folder on its way) is not the one watched, nor is one
  // put in its place.
  if (watcher_->watch_count() == 0) return false;
  struct stat folder {};
  if (::stat(file_.parent_path().c_str(), &folder) != 0 || folder.st_dev != folder_device_ ||
      folder.st_ino != folder_inode_)
    return false;
  struct stat info {};
  return ::lstat(config_file.c_str(), &info) != 0 || !S_ISLNK(info.st_mode);
}

}  // namespace quivet::agent_server
