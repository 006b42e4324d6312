#include "quivet/file_lock.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace quivet {

SaveLock::Guard::Guard(SaveLock& lock, const std::filesystem::path& lock_file) : lock_(lock) {
  lock_.mutex_.lock();
  if (lock_.depth_++ > 0) return;
  // No folder yet means no file to protect yet; the lock file is never what creates it.
  // Any other failure to lock leaves only the in-process serialisation, which is what a
  // save had before; the save itself still reports its own errors.
  int fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) {
      ::close(fd);
      return;
    }
  }
  lock_.fd_ = fd;
}

SaveLock::Guard::~Guard() {
  if (--lock_.depth_ == 0 && lock_.fd_ >= 0) {
    // Closing releases the flock; the lock file stays for the next save.
    ::close(lock_.fd_);
    lock_.fd_ = -1;
  }
  lock_.mutex_.unlock();
}

std::filesystem::path lock_file_for(const std::filesystem::path& file) { return file.native() + ".lock"; }

}  // namespace quivet
