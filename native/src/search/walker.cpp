/*
 * Walks a folder tree depth first and hands the regular files that pass a name filter and no
 * ignore rule to a callback. walk_files prepares the ground: it resolves the root's real path,
 * pushes one level of rules for each folder above it and sets the global rules. Walker::walk then
 * recurses, pushing a level per folder and popping it on the way out, and asks
 * IgnoreStack::ignored before it enters a folder or visits a file. The current path is one shared
 * string, extended and cut back in place, and the levels hold offsets into it. An error or a stop
 * from the callback unwinds the whole recursion.
 */
#include "search/walker.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <vector>

#include "quivet/folder_listing.hpp"
#include "search/gitignore.hpp"

namespace quivet {

namespace {

// Regular files only: a pipe or device named like an ignore file is passed over
// instead of blocking the walk.
bool read_at(int dir_fd, const char* name, std::string& out, bool follow_links = false) {
  // O_NONBLOCK lets the open of a pipe without a writer return at once; the type is then checked
  // on the open descriptor, so the file tested is the file read.
  int fd = openat(dir_fd, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK | (follow_links ? 0 : O_NOFOLLOW));
  if (fd < 0) return false;
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    return false;
  }
  out.clear();
  char buffer[16384];
  while (true) {
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0) {
      close(fd);
      return false;
    }
    if (got == 0) break;
    out.append(buffer, static_cast<size_t>(got));
  }
  close(fd);
  return true;
}

// Git's own files (configuration, exclude files) are often links into a dotfiles
// folder, and git follows them; ignore files inside the tree are not followed.
bool read_path(const std::string& path, std::string& out) { return read_at(AT_FDCWD, path.c_str(), out, true); }
bool read_tree_file(const std::string& path, std::string& out) { return read_at(AT_FDCWD, path.c_str(), out); }

// A missing or unreadable file gives the same empty rules a fresh Level starts with.
ignore::Rules rules_from(int dir_fd, const char* name) {
  std::string text;
  if (!read_at(dir_fd, name, text)) return {};
  return ignore::Rules::parse(text);
}

// Strips spaces, tabs and CR but not LF, so callers holding text with line ends cut those off
// themselves.
std::string trim(std::string_view text) {
  size_t begin = 0, end = text.size();
  while (begin < end && (text[begin] == ' ' || text[begin] == '\t' || text[begin] == '\r')) ++begin;
  while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t' || text[end - 1] == '\r')) --end;
  return std::string(text.substr(begin, end - begin));
}

std::string lower_ascii(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// The value of a git config line: quotes removed, escapes resolved, a comment
// outside quotes dropped.
std::string config_value(std::string_view raw) {
  // Traced on ` "a b"  ; note`: the leading space is dropped because nothing has been kept yet,
  // the quoted space is kept, the two spaces after the quote wait in pending_space, and the `;`
  // ends the loop before they are added, giving `a b`.
  std::string out;
  bool quoted = false;
  // Unquoted blanks seen since the last kept character. They are written out only when another
  // character follows, which trims the tail but keeps inner blanks.
  std::string pending_space;
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (!quoted && (c == '#' || c == ';')) break;
    if (c == '"') {
      quoted = !quoted;
      continue;
    }
    if (c == '\\' && i + 1 < raw.size()) {
      char next = raw[++i];
      out += pending_space;
      pending_space.clear();
      out.push_back(next == 'n' ? '\n' : next == 't' ? '\t' : next == 'b' ? '\b' : next);
      continue;
    }
    if (!quoted && (c == ' ' || c == '\t')) {
      if (!out.empty()) pending_space.push_back(c);
      continue;
    }
    out += pending_space;
    pending_space.clear();
    out.push_back(c);
  }
  return out;
}

// Returns the last excludesFile value under [core], since a later setting overwrites an earlier
// one. No setting gives nullopt, while a setting with an empty value gives an empty string;
// global_excludes_path treats the two differently.
std::optional<std::string> excludes_file_setting(std::string_view text) {
  std::optional<std::string> found;
  std::string section;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string line = trim(text.substr(start, end - start));
    start = end + 1;
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line[0] == '[') {
      size_t close = line.find(']');
      std::string header =
          trim(std::string_view(line).substr(1, close == std::string::npos ? std::string::npos : close - 1));
      // The whole header text is compared, so a header with a subsection, such as `[core "x"]`,
      // does not count as core.
      section = lower_ascii(header);
      if (close == std::string::npos) continue;
      // A setting may follow the header on the same line, as in `[core] excludesFile = x`; the
      // rest goes through the key check below.
      line = trim(std::string_view(line).substr(close + 1));
      if (line.empty()) continue;
    }
    if (section != "core") continue;
    size_t equals = line.find('=');
    std::string key = lower_ascii(trim(std::string_view(line).substr(0, equals)));
    // The test for a missing `=` must come before the value is cut out, because npos + 1 wraps to
    // 0 and the whole line would be taken as the value.
    if (key != "excludesfile" || equals == std::string::npos) continue;
    found = config_value(std::string_view(line).substr(equals + 1));
  }
  return found;
}

// Where a .git entry keeps info/exclude: the folder itself, or the folder named by
// a "gitdir:" file (and its common folder for a linked worktree).
std::optional<std::string> exclude_file_of(const std::string& dir_path) {
  const std::string dot_git = dir_path + "/.git";
  struct stat info {};
  if (lstat(dot_git.c_str(), &info) != 0) return std::nullopt;
  if (S_ISDIR(info.st_mode)) return dot_git + "/info/exclude";
  if (!S_ISREG(info.st_mode)) return std::nullopt;
  std::string text;
  if (!read_path(dot_git, text) || text.rfind("gitdir:", 0) != 0) return std::nullopt;
  std::string git_dir = trim(std::string_view(text).substr(7));
  while (!git_dir.empty() && git_dir.back() == '\n') git_dir.pop_back();
  // A second trim is needed because the first one stops at the LF, leaving blanks or a CR in front
  // of it.
  git_dir = trim(git_dir);
  if (git_dir.empty()) return std::nullopt;
  // A relative gitdir counts from the folder holding the .git file, and a relative commondir from
  // the git folder. With `gitdir: ../m/.git/worktrees/w` and commondir `../..`, the result is
  // dir_path + `/../m/.git/worktrees/w/../../info/exclude`.
  if (git_dir[0] != '/') git_dir = dir_path + "/" + git_dir;
  std::string common;
  if (read_path(git_dir + "/commondir", common)) {
    common = trim(common.substr(0, common.find('\n')));
    if (!common.empty()) return (common[0] == '/' ? common : git_dir + "/" + common) + "/info/exclude";
  }
  return git_dir + "/info/exclude";
}

ignore::Rules rules_from_path(const std::optional<std::string>& path) {
  std::string text;
  if (!path || !read_path(*path, text)) return {};
  return ignore::Rules::parse(text);
}

// lstat looks at the entry itself, so a link counts as existing even when its target is gone.
bool exists_no_follow(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0;
}

// The rules of one folder, plus what is needed to turn a walk path into a path relative to that
// folder. Inside the walk a prefix is cut off: at offset 4, `a/b/c.md` becomes `c.md`. Above the
// root a prefix is added: with above `notes/`, `a/c.md` becomes `notes/a/c.md`.
struct Level {
  ignore::Rules dot_ignore;
  ignore::Rules git_ignore;
  ignore::Rules git_exclude;
  bool outside = false;  // a folder above the walk's root
  size_t offset = 0;     // inside: where this folder's paths begin in the walk path
  std::string above;     // outside: this folder's path down to the root, with "/"
  bool any() const { return !dot_ignore.empty() || !git_ignore.empty() || !git_exclude.empty(); }
};

class IgnoreStack {
 public:
  std::vector<Level> levels;  // shallowest first

  // `above`: the global file's anchor folder down to the root, with "/".
  void set_global(ignore::Rules rules, std::string above) {
    global_ = std::move(rules);
    global_above_ = std::move(above);
    refresh();
  }

  // The kind of file is the outer loop and depth the inner one, so a .ignore far up outranks a
  // .gitignore right beside the file. The first match decides either way: one that is not Ignore
  // keeps the path and stops lower sources from being asked.
  bool ignored(std::string_view path, bool is_dir) {
    if (!any_rules_) return false;
    for (auto kind : {&Level::dot_ignore, &Level::git_ignore, &Level::git_exclude}) {
      for (auto it = levels.rbegin(); it != levels.rend(); ++it) {
        const ignore::Rules& rules = (*it).*kind;
        if (rules.empty()) continue;
        ignore::Match match = rules.matched(relative_to(*it, path), is_dir);
        if (match != ignore::Match::None) return match == ignore::Match::Ignore;
      }
    }
    if (global_.empty()) return false;
    scratch_ = global_above_;
    scratch_ += path;
    return global_.matched(scratch_, is_dir) == ignore::Match::Ignore;
  }

  // Each push needs one matching pop. any() has to be read before the level is moved away, as it
  // is read in pop before the level is destroyed, or with_rules_ would drift.
  void push(Level level) {
    if (level.any()) ++with_rules_;
    levels.push_back(std::move(level));
    refresh();
  }
  void pop() {
    if (levels.back().any()) --with_rules_;
    levels.pop_back();
    refresh();
  }

 private:
  // For an outside level the returned view points into scratch_, so it holds only until the next
  // call that rebuilds scratch_; ignored() uses it up at once.
  std::string_view relative_to(const Level& level, std::string_view path) {
    if (!level.outside) return path.substr(level.offset);
    scratch_ = level.above;
    scratch_ += path;
    return scratch_;
  }
  void refresh() { any_rules_ = with_rules_ > 0 || !global_.empty(); }

  ignore::Rules global_;
  std::string global_above_;
  size_t with_rules_ = 0;
  // Cached by refresh() after every change, so a tree without rules costs one test per path.
  bool any_rules_ = false;
  std::string scratch_;
};

class Walker {
 public:
  Walker(NameFilter filter, const FileVisitor& visit) : filter_(filter), visit_(visit) {}

  IgnoreStack stack;

  // Takes ownership of `fd`.
  void walk(int fd) {
    // A folder that cannot be listed is walked as an empty one.
    auto listed = list_folder_at(fd);
    std::vector<FolderEntry> entries = listed ? std::move(*listed) : std::vector<FolderEntry>{};
    Level level;
    level.offset = path_.size();
    bool has_git = false;
    // A separate pass over the names comes first because the listing has no fixed order: the
    // folder's rules must be on the stack before any of its entries is judged.
    for (const FolderEntry& entry : entries) {
      const std::string& name = entry.name;
      if (name[0] != '.') continue;
      // Hidden entries are skipped with everything under them; the ignore files among them
      // are read.
      if (name == ".ignore") level.dot_ignore = rules_from(fd, ".ignore");
      else if (name == ".gitignore") level.git_ignore = rules_from(fd, ".gitignore");
      else if (name == ".git") has_git = true;
    }
    if (has_git) level.git_exclude = rules_from_path(exclude_file_of(dir_path()));
    stack.push(std::move(level));

    for (const FolderEntry& entry : entries) {
      if (entry.name[0] == '.') continue;
      const size_t mark = path_.size();
      if (entry.type == EntryType::Folder) {
        path_ += entry.name;
        if (!stack.ignored(path_, true)) {
          // O_NOFOLLOW makes the open fail if the folder has been replaced by a link since it was
          // listed; it is then passed over. The recursive call closes the child descriptor.
          int child = openat(fd, entry.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
          if (child >= 0) {
            path_ += '/';
            walk(child);
          }
        }
      } else if (entry.type == EntryType::File && filter_(entry.name)) {
        path_ += entry.name;
        if (!stack.ignored(path_, false)) {
          auto visited = visit_(fd, entry.name.c_str(), path_);
          if (!visited)
            status_ = std::move(visited).take_error();
          else if (*visited == Visit::Stop)
            stopped_ = true;
        }
      }
      // Cuts the path back to this folder whether or not the entry was entered or visited. Leaving
      // by break rather than return keeps the pop and the close below on every way out.
      path_.resize(mark);
      if (stopped_ || !status_) break;
    }
    stack.pop();
    close(fd);
  }

  void set_root(std::string root) { root_ = std::move(root); }
  // Moves the status out, so it is to be read once, after the walk.
  Status status() { return std::move(status_); }

 private:
  std::string dir_path() const {
    std::string_view folder(path_);
    // path_ ends in "/" below the root and is empty at the root, so `a/b/` gives root_ + `/a/b`.
    if (!folder.empty()) folder.remove_suffix(1);
    return folder.empty() ? root_ : root_ + "/" + std::string(folder);
  }

  NameFilter filter_;
  // Held by reference: the caller's visitor must outlive the walker.
  const FileVisitor& visit_;
  std::string root_;
  std::string path_;  // of the current folder relative to the root, with "/"
  bool stopped_ = false;
  Status status_;
};

// git's global excludes file for this environment, empty when none can be named.
std::string global_excludes_path(const SearchEnvironment& environment) {
  const std::string& home = environment.home;
  std::string xdg_config = !environment.xdg_config_home.empty() ? environment.xdg_config_home
                           : !home.empty()                      ? home + "/.config"
                                                                : std::string();
  std::optional<std::string> setting;
  std::string text;
  if (!xdg_config.empty() && read_path(xdg_config + "/git/config", text)) {
    if (auto found = excludes_file_setting(text)) setting = found;
  }
  // Read second, so a value in ~/.gitconfig replaces one from the XDG file.
  if (!home.empty() && read_path(home + "/.gitconfig", text)) {
    if (auto found = excludes_file_setting(text)) setting = found;
  }
  // A setting wins even when it is empty: the empty path then returned turns the global rules off
  // instead of falling back to git/ignore.
  if (setting) {
    // Dropping only the `~` keeps the slash, so `~/x` with home `/h` gives `/h/x`.
    if (setting->rfind("~/", 0) == 0) return home.empty() ? std::string() : home + setting->substr(1);
    return *setting;
  }
  return xdg_config.empty() ? std::string() : xdg_config + "/git/ignore";
}

}  // namespace

SearchEnvironment SearchEnvironment::from_process() {
  SearchEnvironment environment;
  if (const char* home = std::getenv("HOME")) environment.home = home;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME")) environment.xdg_config_home = xdg;
  return environment;
}

Status walk_files(const std::string& root, const SearchEnvironment& environment, NameFilter filter,
                  const FileVisitor& visit) {
  int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A root that cannot be opened ends as a successful walk without visits; a caller that wants an
  // error must check the folder first.
  if (fd < 0) return {};
  Walker walker(filter, visit);
  walker.set_root(root);

  // The folders above the root, shallowest first.
  char resolved[PATH_MAX];
  // Parent folders are taken from the real path, so for a linked root they are those of its
  // target. If it cannot be resolved, no ancestor levels are pushed.
  std::string canonical = realpath(root.c_str(), resolved) ? std::string(resolved) : std::string();
  std::vector<std::string> ancestors;
  if (!canonical.empty() && canonical != "/") {
    std::string folder = canonical;
    while (true) {
      size_t slash = folder.rfind('/');
      folder = slash == 0 ? "/" : folder.substr(0, slash);
      // Inserting at the front turns the upward climb into shallowest-first order: `/v/notes`
      // gives `/`, then `/v`.
      ancestors.insert(ancestors.begin(), folder);
      if (folder == "/") break;
    }
  }
  // The enclosing repository: the nearest folder from the root upwards with a .git.
  std::optional<size_t> repository;  // index into ancestors, or ancestors.size() for the root
  if (exists_no_follow(canonical + "/.git")) repository = ancestors.size();
  for (size_t i = ancestors.size(); !repository && i-- > 0;) {
    std::string probe = ancestors[i] == "/" ? "/.git" : ancestors[i] + "/.git";
    if (exists_no_follow(probe)) repository = i;
  }
  auto above_of = [&](const std::string& folder) {
    // For root `/v/notes`, folder `/v` gives `notes/` and folder `/` gives `v/notes/`; the root
    // folder needs its own case because its name already ends in the slash to skip.
    std::string rest = canonical.substr(folder == "/" ? 1 : folder.size() + 1);
    return rest + "/";
  };
  for (size_t i = 0; i < ancestors.size(); ++i) {
    const std::string& folder = ancestors[i];
    const std::string prefix = folder == "/" ? "" : folder;
    Level level;
    level.outside = true;
    level.above = above_of(folder);
    std::string text;
    if (read_tree_file(prefix + "/.ignore", text)) level.dot_ignore = ignore::Rules::parse(text);
    // Folders above the repository contribute only their .ignore. When the root is itself the
    // repository, the index equals ancestors.size() and no ancestor passes; the root's own files
    // are read by walk().
    if (!repository || i >= *repository) {
      if (read_tree_file(prefix + "/.gitignore", text)) level.git_ignore = ignore::Rules::parse(text);
      if (repository && i == *repository) level.git_exclude = rules_from_path(exclude_file_of(prefix));
    }
    walker.stack.push(std::move(level));
  }
  if (std::string path = global_excludes_path(environment); !path.empty()) {
    std::string above;
    // With the repository at `/v` and the root at `/v/notes`, global rules see `notes/a.md`.
    // Otherwise the prefix stays empty and they see the walk path as it is.
    if (repository && *repository < ancestors.size()) above = above_of(ancestors[*repository]);
    walker.stack.set_global(rules_from_path(path), std::move(above));
  }
  walker.walk(fd);
  return walker.status();
}

}  // namespace quivet
