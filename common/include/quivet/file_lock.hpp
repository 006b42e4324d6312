// Serialising the load-change-save of one file across the threads of this process and
// across processes: a recursive mutex for the threads, flock on a lock file for the rest.
#pragma once

#include <filesystem>
#include <mutex>

namespace quivet {

class SaveLock {
 public:
  // Held for the lifetime of the guard. Re-entrant within a thread: only the outermost
  // guard takes the lock file, so a change that itself saves never waits for itself.
  class Guard {
   public:
    Guard(SaveLock& lock, const std::filesystem::path& lock_file);
    ~Guard();
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

   private:
    SaveLock& lock_;
  };

 private:
  std::recursive_mutex mutex_;
  int depth_ = 0;
  int fd_ = -1;
};

// The lock file beside `file`: its name with ".lock" appended.
std::filesystem::path lock_file_for(const std::filesystem::path& file);

}  // namespace quivet
