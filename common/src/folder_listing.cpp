/*
 * Lists the entries of an already opened folder, without "." and "..", each typed as folder, file
 * or other. list_into collects them and returns 0 or an errno value; list_folder_at turns a
 * failure into an Error, so a half-read list does not reach the caller.
 */
#include "quivet/folder_listing.hpp"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "quivet/os_error.hpp"

namespace quivet {

namespace {

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

EntryType type_of(unsigned char type) {
  return type == DT_DIR ? EntryType::Folder : type == DT_REG ? EntryType::File : EntryType::Other;
}

}  // namespace

namespace {

int list_into(int folder, std::vector<FolderEntry>& out) {
  // A listing of its own, so the caller's descriptor keeps its offset and may be path-only.
  int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  std::unique_ptr<DIR, DirCloser> dir(::fdopendir(fd));
  if (!dir) {
    int failure = errno;
    ::close(fd);
    return failure;
  }
  while (true) {
    // readdir returns null both at the end and on failure; only errno, cleared here, tells them
    // apart.
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (!entry) return errno;
    std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    unsigned char type = entry->d_type;
    // Some file systems leave the type unknown; a link is not followed, so it becomes Other.
    if (type == DT_UNKNOWN) {
      struct stat info;
      if (::fstatat(folder, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
        // Deleted since readdir saw it.
        if (errno == ENOENT) continue;
        return errno;
      }
      type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISREG(info.st_mode) ? DT_REG : DT_LNK;
    }
    out.push_back({std::string(name), type_of(type)});
  }
}

}  // namespace

Result<std::vector<FolderEntry>> list_folder_at(int folder) {
  std::vector<FolderEntry> entries;
  if (int failure = list_into(folder, entries)) return os_failure(failure);
  return entries;
}

}  // namespace quivet
