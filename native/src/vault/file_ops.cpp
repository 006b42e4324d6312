/*
 * Carries out changes and reads on entries below a vault folder by working from open folder
 * descriptors rather than from full path names. The usual path is to resolve the relative path
 * into a VaultEntry, open the folder that holds it, keep that descriptor in an OwnedFd, and then
 * act on the last name only with an *at call. Where a new name is needed, a stat first picks a
 * free one or gives a clear message, but the exclusive create or publish step decides, so EEXIST
 * there means trying the next name or failing. VaultEntry's opening calls return a descriptor or a
 * negative errno, so results are negated before beneath_error turns them into an Error. No state
 * is kept between calls.
 */
#include "vault/file_ops.hpp"

#include <cerrno>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "quivet/atomic_file.hpp"
#include "quivet/folder_listing.hpp"
#include "quivet/os_error.hpp"
#include "vault/base64.hpp"
#include "vault/beneath.hpp"
#include "vault/safe_write.hpp"
#include "vault/text.hpp"
#include "vault/vault_paths.hpp"

namespace quivet {

namespace fs = std::filesystem;

namespace {

// The empty Status is success. Callers wrap this in QUIVET_TRY, so a read-only vault ends the
// operation before anything is opened or created.
Status refuse_readonly(const Vault& vault) {
  if (vault.readonly()) return vault_readonly_error();
  return {};
}

std::string text_of(std::string_view view) { return std::string(view); }

}  // namespace

// Splits at the last dot only: "a.tar.gz" gives stem "a.tar" and extension "gz", while "README"
// has no extension at all. ".." needs its own test because its last dot is at index 1, which would
// otherwise give stem "." and an empty extension.
NameParts split_file_name(std::string_view name) {
  size_t dot = name.rfind('.');
  if (name == ".." || dot == std::string_view::npos || dot == 0) return {std::string(name), std::nullopt};
  return {std::string(name.substr(0, dot)), std::string(name.substr(dot + 1))};
}

Result<FileStat> stat_vault_file(const Vault& vault, std::string_view relative_path) {
  QUIVET_ASSIGN_OR_RETURN(VaultEntry entry, VaultEntry::resolve(vault, relative_path));
  // O_PATH needs no read permission on the entry itself, and fstat works on such a descriptor, so
  // an unreadable file can still be described.
  int fd = entry.open(O_PATH);
  if (fd < 0) return beneath_error(-fd, "");
  OwnedFd held(fd);
  struct stat info;
  if (::fstat(fd, &info) != 0) return os_failure(errno);
  FileStat out;
  out.size_bytes = S_ISDIR(info.st_mode) ? 0 : static_cast<uint64_t>(info.st_size);
  // Seconds and nanoseconds are joined by integer division, so 2 s and 345,678,901 ns give 2345
  // ms. A time before 1970 comes out negative and is raised to 0 on the next line.
  int64_t ms = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1'000'000;
  out.modified_ms = ms < 0 ? 0 : ms;
  return out;
}

Status create_vault_file(const Vault& vault, std::string_view relative_path) {
  QUIVET_TRY(refuse_readonly(vault));
  QUIVET_ASSIGN_OR_RETURN(VaultEntry entry, VaultEntry::resolve(vault, relative_path));
  std::string already = "File already exists: " + text_of(relative_path);
  struct stat info;
  // The vault folder has no name of its own to create, so it counts as already existing. A failed
  // stat is not reported here: a missing parent folder also lands in that case, and open_parent
  // below either makes it or returns the real error.
  if (entry.is_vault_folder() || entry.stat_no_follow(&info) == 0)
    return make_error(ErrorKind::AlreadyExists, already);
  int folder = entry.open_parent(true);
  if (folder < 0) return beneath_error(-folder, "Failed to create parent directory: ");
  OwnedFd held(folder);
  // Created only when absent, so an entry that appeared since the test is never emptied.
  int fd = ::openat(folder, entry.name().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  // If another process made the entry after the stat, O_EXCL gives EEXIST, which is reported with
  // this prefix rather than as the "File already exists" message above.
  if (fd < 0) return beneath_error(errno, "Failed to create " + text_of(relative_path) + ": ");
  ::close(fd);
  return {};
}

Status delete_vault_file(const Vault& vault, std::string_view relative_path) {
  QUIVET_TRY(refuse_readonly(vault));
  QUIVET_ASSIGN_OR_RETURN(VaultEntry entry, VaultEntry::resolve(vault, relative_path));
  std::string prefix = "Failed to delete " + text_of(relative_path) + ": ";
  // The vault folder has no last component to unlink, so it is refused with the errno for a folder
  // before open_parent is asked.
  if (entry.is_vault_folder()) return os_failure(EISDIR, prefix);
  // Missing folders are not made here, so deleting a file under an absent folder fails without
  // leaving new folders behind.
  int folder = entry.open_parent(false);
  if (folder < 0) return beneath_error(-folder, prefix);
  OwnedFd held(folder);
  // unlink never removes a folder.
  if (::unlinkat(folder, entry.name().c_str(), 0) != 0) return beneath_error(errno, prefix);
  return {};
}

// Moves a file or folder to a new path, making the new path's missing parent folders. An occupied
// target is refused unless it is the source itself under another name, and that one case takes a
// plain rename further down.
Status rename_vault_path(const Vault& vault, std::string_view old_path, std::string_view new_path) {
  QUIVET_TRY(refuse_readonly(vault));
  QUIVET_ASSIGN_OR_RETURN(VaultEntry from, VaultEntry::resolve(vault, old_path));
  QUIVET_ASSIGN_OR_RETURN(VaultEntry to, VaultEntry::resolve(vault, new_path));
  std::string prefix = "Failed to rename " + text_of(old_path) + " \u2192 " + text_of(new_path) + ": ";
  bool same_entry = false;
  struct stat to_info;
  if (to.stat_no_follow(&to_info) == 0) {
    // The same entry under another spelling (a case change on a folder that ignores case).
    // A second hard link to a file is another entry, which a rename would silently keep.
    struct stat from_info;
    // Equal device and inode numbers mean both paths reach one entry. The link count must then be
    // 1 for anything but a folder; a folder's own count is skipped because on many file systems it
    // grows with its subfolders and says nothing about second names.
    same_entry = !from.is_vault_folder() && !to.is_vault_folder() && from.stat_no_follow(&from_info) == 0 &&
                 from_info.st_dev == to_info.st_dev && from_info.st_ino == to_info.st_ino &&
                 (S_ISDIR(from_info.st_mode) || from_info.st_nlink == 1);
    if (!same_entry) return make_error(ErrorKind::AlreadyExists, "A file already exists at: " + text_of(new_path));
  }
  // Reached with the vault folder as source when the new path is free; an existing target has
  // already been answered above. Past this line both entries have a last component, which the
  // rename calls need.
  if (from.is_vault_folder() || to.is_vault_folder()) return os_failure(EBUSY, prefix);
  int to_folder = to.open_parent(true);
  if (to_folder < 0) return beneath_error(-to_folder, "Failed to create parent directory: ");
  OwnedFd to_held(to_folder);
  int from_folder = from.open_parent(false);
  if (from_folder < 0) return beneath_error(-from_folder, prefix);
  OwnedFd from_held(from_folder);
  // The target name already leads to the source here, so the no-replace rename would refuse it as
  // taken. Plain renameat is used because there is no other entry to lose.
  if (same_entry) {
    if (::renameat(from_folder, from.name().c_str(), to_folder, to.name().c_str()) != 0)
      return beneath_error(errno, prefix);
    return {};
  }
  // An entry that appeared since the test is refused, never replaced.
  if (Status renamed = rename_no_replace_at(from_folder, from.name(), to_folder, to.name()); !renamed)
    return beneath_error(std::move(renamed).take_error(), prefix);
  return {};
}

// Succeeds when the folder is already there, the vault folder included, so a caller may repeat it.
// A link at the path is refused as outside the vault, and any other kind of entry as already
// existing.
Status create_vault_subfolder(const Vault& vault, std::string_view relative_path) {
  QUIVET_TRY(refuse_readonly(vault));
  QUIVET_ASSIGN_OR_RETURN(VaultEntry entry, VaultEntry::resolve(vault, relative_path));
  struct stat info;
  if (entry.stat_no_follow(&info) == 0) {
    if (S_ISDIR(info.st_mode)) return {};
    if (S_ISLNK(info.st_mode)) return outside_vault_error();
    return make_error(ErrorKind::AlreadyExists,
                      "Cannot create folder \u2014 a file already exists at " + text_of(relative_path));
  }
  // Makes each missing level in turn. The walk accepts EEXIST from mkdirat and then steps into the
  // folder, so another process making the same folder at the same moment does not cause a failure.
  int folder = entry.open_folder(true);
  if (folder < 0) return beneath_error(-folder, "Failed to create folder " + text_of(relative_path) + ": ");
  ::close(folder);
  return {};
}

namespace {

// Removes the folder `name` of `parent` with everything in it, each step through the
// descriptor of the folder above: links inside are removed as links, never entered.
int remove_tree_at(int parent, const std::string& name, unsigned depth) {
  // Opened for reading because the folder is listed next, which a path descriptor does not allow.
  // If the name has become a link since it was listed, the open fails instead of leading
  // elsewhere.
  int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno;
  OwnedFd held(fd);
  // Names first, then removal, so the listing is never read while it changes.
  auto entries = list_folder_at(fd);
  if (!entries) return entries.failure().os_error;
  for (const auto& [child, type] : *entries) {
    bool is_folder = type == EntryType::Folder;
    int failure = 0;
    // Each level keeps a descriptor and a stack frame, so the depth is bounded. A folder met at
    // depth 4096 goes to the plain unlinkat instead, which does not remove folders, and the whole
    // deletion stops with that error.
    if (is_folder && depth < 4096)
      failure = remove_tree_at(fd, child, depth + 1);
    else if (::unlinkat(fd, child.c_str(), 0) != 0)
      failure = errno;
    // ENOENT means someone else removed the child first, which is the wanted result. Any other
    // failure stops the work at once, and what was removed before it stays removed.
    if (failure && failure != ENOENT) return failure;
  }
  // Closes the folder before its name is removed, so this call no longer holds it open at that
  // point.
  held = OwnedFd();
  if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0) return errno;
  return 0;
}

}  // namespace

Status delete_vault_subfolder(const Vault& vault, std::string_view relative_path) {
  QUIVET_TRY(refuse_readonly(vault));
  // Cleaned here ahead of resolve so that a path meaning the vault folder gets its own message. It
  // also guarantees that entry has a last component for the calls below.
  QUIVET_ASSIGN_OR_RETURN(std::vector<std::string> components, clean_relative(relative_path));
  if (components.empty()) return make_error(ErrorKind::InvalidInput, "Cannot delete vault root");
  QUIVET_ASSIGN_OR_RETURN(VaultEntry entry, VaultEntry::resolve(vault, relative_path));
  std::string prefix = "Failed to delete " + text_of(relative_path) + ": ";
  int folder = entry.open_parent(false);
  if (folder < 0) return beneath_error(-folder, prefix);
  OwnedFd held(folder);
  struct stat info;
  if (::fstatat(folder, entry.name().c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return beneath_error(errno, prefix);
  if (S_ISLNK(info.st_mode)) return outside_vault_error();
  // Only folders: a file at this path is refused, not removed.
  if (!S_ISDIR(info.st_mode)) return os_failure(ENOTDIR, prefix);
  // Unlike the opening calls, remove_tree_at returns a positive errno, or 0 when done, so the
  // value is passed on without negation.
  if (int failure = remove_tree_at(folder, entry.name(), 0)) return beneath_error(failure, prefix);
  return {};
}

// Copies a regular file beside itself and returns the new relative path. For "notes/a.md" it tries
// "notes/a copie.md", then "notes/a copie 2.md", up to "notes/a copie 100.md".
Result<std::string> duplicate_vault_file(const Vault& vault, std::string_view relative_path) {
  QUIVET_TRY(refuse_readonly(vault));
  QUIVET_ASSIGN_OR_RETURN(VaultEntry source, VaultEntry::resolve(vault, relative_path));
  std::string prefix = "Failed to duplicate " + text_of(relative_path) + ": ";
  // Without O_NONBLOCK, opening a named pipe would wait for a writer before the type test below
  // could refuse it. O_NOCTTY keeps a terminal device from becoming the process's controlling
  // terminal.
  int source_fd = source.open(O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (source_fd == -ENOENT || source_fd == -ENOTDIR)
    return make_error(ErrorKind::NotFound, "File not found: " + text_of(relative_path));
  if (source_fd < 0) return beneath_error(-source_fd, prefix);
  OwnedFd source_held(source_fd);
  struct stat info;
  if (::fstat(source_fd, &info) != 0) return os_failure(errno, prefix);
  if (S_ISDIR(info.st_mode)) return make_error("Cannot duplicate a directory: " + text_of(relative_path));
  if (!S_ISREG(info.st_mode)) return make_error(prefix + std::string(kNotRegularFile));
  NameParts parts = split_file_name(source.name());
  std::string extension = parts.extension ? "." + *parts.extension : "";
  // The folder is cut from the caller's own text rather than from the cleaned components, so the
  // returned path begins just as the given one did.
  size_t slash = relative_path.rfind('/');
  std::string folder = slash == std::string_view::npos ? "" : text_of(relative_path.substr(0, slash));
  for (int n = 1; n <= 100; ++n) {
    std::string name = parts.stem + (n == 1 ? " copie" : " copie " + std::to_string(n)) + extension;
    std::string candidate = folder.empty() ? name : folder + "/" + name;
    QUIVET_ASSIGN_OR_RETURN(VaultEntry target, VaultEntry::resolve(vault, candidate));
    struct stat existing;
    // Saves copying the file for a name that is plainly taken. The EEXIST test after publishing
    // covers a name taken between the two steps.
    if (target.stat_no_follow(&existing) == 0) continue;
    int target_folder = target.open_parent(false);
    if (target_folder < 0) return beneath_error(-target_folder, prefix);
    OwnedFd target_held(target_folder);
    Status published = publish_new_file_at(target_folder, target.name(), fill_with_copy_of_fd(source_fd),
                                           info.st_mode & 07777, ModeUse::Exact);
    if (published) return candidate;
    if (published.failure().os_error == EEXIST) continue;
    return beneath_error(std::move(published).take_error(), prefix);
  }
  return make_error("Too many duplicates \u2014 clean up the directory first");
}

// Reads a whole file as Base64 text. A file of exactly cap bytes is accepted; as Base64 turns
// every 3 bytes into 4 characters, 26,214,400 bytes become 34,952,536 characters with padding.
Result<std::string> read_vault_file_base64(const Vault& vault, std::string_view relative_path, uint64_t cap) {
  QUIVET_ASSIGN_OR_RETURN(VaultEntry entry, VaultEntry::resolve(vault, relative_path));
  int fd = entry.open(O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return beneath_error(-fd, "");
  OwnedFd held(fd);
  struct stat info;
  if (::fstat(fd, &info) != 0) return os_failure(errno);
  uint64_t size = static_cast<uint64_t>(info.st_size);
  // Tested on the descriptor that is read next, so the size belongs to the same file, and an
  // oversized one is refused before its content is loaded.
  if (size > cap) return make_error("File too large: " + std::to_string(size) + " bytes");
  Result<std::string> bytes = read_file_descriptor(fd);
  if (!bytes) return std::move(bytes).take_error();
  return base64_encode(*bytes);
}

// Copies files named by ordinary paths, which need not lie in the vault, into an existing vault
// folder. It runs in two passes: each source is checked before the first is copied, so a wrong
// source leaves nothing imported. A failure in the second pass ends the call but leaves the copies
// already made.
Result<std::vector<std::string>> import_markdown_files(const Vault& vault, const std::vector<std::string>& sources,
                                                       std::string_view target_parent) {
  QUIVET_TRY(refuse_readonly(vault));
  QUIVET_ASSIGN_OR_RETURN(VaultEntry target_entry, VaultEntry::resolve(vault, target_parent));
  int target = target_entry.open(O_PATH);
  if (target < 0) {
    if (target == -ELOOP || target == -EXDEV) return outside_vault_error();
    return make_error(ErrorKind::NotFound, "Target directory not found: " + text_of(target_parent));
  }
  OwnedFd target_held(target);
  struct stat info;
  if (::fstat(target, &info) != 0) return make_error(ErrorKind::NotFound, "Target directory not found: " + text_of(target_parent));
  if (!S_ISDIR(info.st_mode)) return make_error("Target is not a directory: " + text_of(target_parent));

  struct Source {
    NameParts parts;
    std::string file_name;
    mode_t mode;
  };
  std::vector<Source> checked;
  for (const std::string& source : sources) {
    struct stat source_info;
    // A NUL would end the C string early and make stat look at a shorter path than the caller
    // gave. This stat follows links, so a link to a regular file is accepted as a source.
    if (text::contains_nul(source) || ::stat(source.c_str(), &source_info) != 0)
      return make_error(ErrorKind::NotFound, "Source not found: " + source);
    if (!S_ISREG(source_info.st_mode)) return make_error("Source is not a file: " + source);
    std::string file_name = text::to_utf8_lossy(fs::path(source).filename().native());
    NameParts parts = split_file_name(file_name);
    std::string extension = text::ascii_lower(parts.extension.value_or(""));
    if (!is_markdown_extension(extension))
      return make_error(ErrorKind::InvalidInput, "Only markdown files can be imported (got ." + extension + "): " + file_name);
    // The lower-case form is also used for the new name, so "Note.MD" is imported as "Note.md".
    parts.extension = extension;
    // One entry is added per source in the same order; the second pass relies on this to pair
    // checked[i] with sources[i].
    checked.push_back({std::move(parts), std::move(file_name), source_info.st_mode & 07777});
  }

  std::vector<std::string> imported;
  std::set<std::string> taken_in_this_call;
  for (size_t i = 0; i < sources.size(); ++i) {
    const Source& source = checked[i];
    std::string extension = "." + *source.parts.extension;
    bool placed = false;
    // Tries the plain name at n = 0, then "a copie.md", then "a copie 2.md", up to 100. A source
    // with no free name ends the call with an error after the loop.
    for (int n = 0; n <= 100 && !placed; ++n) {
      std::string name = source.parts.stem;
      if (n == 1) name += " copie";
      if (n >= 2) name += " copie " + std::to_string(n);
      name += extension;
      // Names given out by this call stay taken even if the file has since been moved away, so two
      // sources both called "a.md" cannot be returned under one path.
      if (taken_in_this_call.count(name)) continue;
      struct stat existing;
      if (::fstatat(target, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) continue;
      Status published = publish_new_file_at(target, name, fill_with_copy_of(sources[i]), source.mode, ModeUse::Exact);
      if (!published && published.failure().os_error == EEXIST) continue;
      if (!published) return with_prefix("Failed to import " + sources[i] + ": ", std::move(published).take_error());
      taken_in_this_call.insert(name);
      imported.push_back(target_parent.empty() ? name : text_of(target_parent) + "/" + name);
      placed = true;
    }
    if (!placed)
      return make_error("Too many name collisions for " + source.file_name + " \u2014 clean up the target directory");
  }
  return imported;
}

// Stores image bytes in the assets folder beside a document and returns the path used. For
// "notes/day.md" with "assets" and "cat.png" it tries "notes/assets/cat.png", then
// "notes/assets/cat-2.png", up to number 1000.
Result<std::string> write_asset(const Vault& vault, std::string_view doc_relative_path, std::string_view assets_dir,
                                std::string_view file_name, std::string_view bytes) {
  QUIVET_TRY(refuse_readonly(vault));
  if (bytes.size() > kMaxAssetBytes)
    return make_error("Image too large: " + std::to_string(bytes.size()) + " bytes (max " +
                      std::to_string(kMaxAssetBytes) + ")");
  std::string folder = text_of(assets_dir);
  size_t slash = doc_relative_path.rfind('/');
  // With no slash, or only a leading one as in "/day.md", there is no document folder to put in
  // front, so the assets folder is used as given.
  if (slash != std::string_view::npos && slash > 0)
    folder = text_of(doc_relative_path.substr(0, slash)) + "/" + folder;

  // Only the name itself counts: a fileName carrying folders must not steer the write.
  std::string_view name = file_name;
  while (!name.empty() && (name.back() == '/' || name.back() == '\\')) name.remove_suffix(1);
  // Both separators count, so "pics\cat.png/" first loses its final slash and then everything up
  // to the backslash, leaving "cat.png".
  size_t last_separator = name.find_last_of("/\\");
  if (last_separator != std::string_view::npos) name.remove_prefix(last_separator + 1);
  // For these two names split_file_name returns the whole name as the stem, which would build a
  // path such as "assets/..". Empty parts lead to the fallback name instead.
  NameParts parts = (name == "." || name == "..") ? NameParts{} : split_file_name(name);
  std::string base = text::join_words(parts.stem, "-");
  if (base.empty()) base = "image";
  std::string extension = parts.extension ? "." + *parts.extension : "";

  for (int n = 1; n <= 1000; ++n) {
    // Appended piece by piece: GCC 12's Release build warns on the chained form.
    std::string relative = folder;
    relative.append("/").append(base);
    if (n > 1) relative.append("-").append(std::to_string(n));
    relative.append(extension);
    // The whole candidate passes the path rules, so the document's folder and the assets folder
    // are checked along with the name.
    QUIVET_ASSIGN_OR_RETURN(VaultEntry entry, VaultEntry::resolve(vault, relative));
    struct stat existing;
    if (entry.stat_no_follow(&existing) == 0) continue;
    // This descriptor hides the outer string of the same name until the end of the pass; the next
    // pass reads the string again before this declaration.
    int folder = entry.open_parent(true);
    if (folder < 0) return beneath_error(-folder, "Failed to create parent directory: ");
    OwnedFd held(folder);
    Status published = publish_new_file_at(folder, entry.name(), fill_with_bytes(bytes), 0666);
    if (published) return relative;
    if (published.failure().os_error == EEXIST) continue;
    return beneath_error(std::move(published).take_error(), "Failed to write asset " + relative + ": ");
  }
  return make_error("Too many assets with this name \u2014 clean up the folder");
}

Status delete_vault_asset(const Vault& vault, std::string_view relative_path) {
  QUIVET_TRY(refuse_readonly(vault));
  QUIVET_ASSIGN_OR_RETURN(VaultEntry entry, VaultEntry::resolve(vault, relative_path));
  // An image already gone is no failure: the note no longer names it either way.
  struct stat info;
  // Only a link on the way, or a step that leaves the vault, is still an error when the stat
  // fails.
  if (int failure = entry.stat_no_follow(&info)) {
    if (failure == ELOOP || failure == EXDEV) return outside_vault_error();
    return {};
  }
  // Resolves the path afresh and unlinks through a newly opened parent, so nothing from the stat
  // above is relied on. A folder, or the vault folder itself, is refused there.
  return delete_vault_file(vault, relative_path);
}

}  // namespace quivet
