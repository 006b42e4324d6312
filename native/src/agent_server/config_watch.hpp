// What the serving threads are told of config.json: a count that moves whenever the file
// may have changed, so that a read can look its vault up in what the thread loaded last
// instead of looking at the file on every request.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>

#include <sys/types.h>

namespace quivet::watcher {
class FolderWatcher;
}

namespace quivet::agent_server {

class ConfigWatch {
 public:
  // Watches the folder of `config_file` for changes made by anyone else (another instance,
  // an editor); this process's own saves are counted by the configuration store. None when
  // the folder cannot be watched: the file is then looked at for every request.
  static std::shared_ptr<ConfigWatch> start(const std::filesystem::path& config_file);
  ~ConfigWatch();
  ConfigWatch(const ConfigWatch&) = delete;
  ConfigWatch& operator=(const ConfigWatch&) = delete;

  // Moves after every change seen so far; read it before loading the file.
  uint64_t generation() const;
  // Whether a count read before a load covers every change after it to `config_file` as it
  // stands now: the same file, in the very folder watched, and not a link (a change where
  // the link leads is not a change in the folder). Not for every request: it looks at the
  // folder. A folder moved away with the program running gives no event, so whoever keeps
  // a load on the strength of the count still asks this now and then.
  bool covers(const std::filesystem::path& config_file) const;

 private:
  struct Seen {
    std::atomic<uint64_t> changes{0};
    std::atomic<bool> failed{false};
  };
  ConfigWatch() = default;
  std::filesystem::path file_;
  dev_t folder_device_ = 0;
  ino_t folder_inode_ = 0;
  std::shared_ptr<Seen> seen_;
  std::unique_ptr<watcher::FolderWatcher> watcher_;
};

}  // namespace quivet::agent_server
