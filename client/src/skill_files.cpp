#include "quivet_client/skill_files.hpp"

#include <cerrno>
#include <fcntl.h>
#include <iostream>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <variant>

#include "quivet/atomic_file.hpp"
#include "quivet/known_folders.hpp"
#include "quivet/os_error.hpp"
#include "quivet_client/cli.hpp"
#include "quivet_client/skill.hpp"
#include "quivet/text.hpp"

namespace fs = std::filesystem;

namespace quivet::client {

std::string_view skill_op_kind_name(SkillOpResult::Kind kind) {
  switch (kind) {
    case SkillOpResult::Kind::Installed: return "installed";
    case SkillOpResult::Kind::Updated: return "updated";
    case SkillOpResult::Kind::Removed: return "removed";
    case SkillOpResult::Kind::SkippedSymlink: return "skippedSymlink";
    case SkillOpResult::Kind::ConflictNotOwned: return "conflictNotOwned";
    case SkillOpResult::Kind::Error: return "error";
  }
  return "error";
}

namespace {

// The skill is written beside itself under this hidden name, then renamed over it.
constexpr std::string_view kTemporaryPrefix = ".quivet-tmp-";

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// A skill path split into the skills folder, the skill folder's name and the file name.
struct SkillPathParts {
  fs::path skills_folder;
  std::string folder_name;
  std::string file_name;
};

std::optional<SkillPathParts> split_skill_path(const fs::path& path) {
  fs::path parent = path.parent_path();
  if (path.filename().empty() || parent.filename().empty()) return std::nullopt;
  fs::path skills = parent.parent_path();
  if (skills.empty()) skills = ".";
  return SkillPathParts{skills, parent.filename().string(), path.filename().string()};
}

enum class EntryKind { Missing, Link, Other };

Result<EntryKind> examine_no_follow(const fs::path& path) {
  struct stat info;
  if (::lstat(path.c_str(), &info) == 0) return S_ISLNK(info.st_mode) ? EntryKind::Link : EntryKind::Other;
  if (errno == ENOENT) return EntryKind::Missing;
  return os_failure(errno);
}

// The skills folder at its real location: the nearest existing ancestor made canonical,
// with the missing components appended again.
Result<fs::path> real_skills_folder(const fs::path& skills_folder) {
  fs::path existing = skills_folder;
  std::vector<fs::path> missing;
  for (;;) {
    QUIVET_ASSIGN_OR_RETURN(EntryKind kind, examine_no_follow(existing));
    if (kind != EntryKind::Missing) break;
    fs::path name = existing.filename();
    fs::path parent = existing.parent_path();
    if (name.empty()) break;
    // A relative folder whose first component is missing still lies in the current
    // folder, so `skill --install new-folder` works.
    if (parent.empty() && existing.is_relative()) parent = ".";
    if (parent.empty()) break;
    missing.push_back(name);
    existing = parent;
  }
  std::error_code error;
  fs::path real = fs::canonical(existing, error);
  if (error) return os_failure(error);
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) real /= *it;
  return real;
}

// The skill folder opened without following a link at it. Missing: the skills folder
// or the skill folder does not exist. Link: the skill folder is a link.
struct OpenedFolder {
  Fd skills;
  Fd folder;
};
struct Missing {};
struct Link {};
using FolderOpening = std::variant<OpenedFolder, Missing, Link, Error>;

FolderOpening open_skill_folder(const SkillPathParts& parts) {
  // Links above the skill folder are followed on purpose (rule 1).
  Fd skills(::open(parts.skills_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!skills.valid()) {
    if (errno == ENOENT) return Missing{};
    return os_failure(errno);
  }
  Fd folder(::openat(skills.get(), parts.folder_name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder.valid()) {
    if (errno == ENOENT) return Missing{};
    if (errno == ELOOP) return Link{};
    return os_failure(errno);
  }
  return OpenedFolder{std::move(skills), std::move(folder)};
}

struct FileText {
  std::string text;
};
using FileReading = std::variant<FileText, Missing, Link, Error>;

// Reads the skill file inside an opened skill folder. O_NONBLOCK keeps a FIFO planted
// at the name from stalling the read; it changes nothing for a regular file.
FileReading read_skill_file(const OpenedFolder& opened, const SkillPathParts& parts) {
  Fd file(::openat(opened.folder.get(), parts.file_name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file.valid()) {
    if (errno == ENOENT) return Missing{};
    if (errno == ELOOP) return Link{};
    return os_failure(errno);
  }
  auto text = read_file_descriptor(file.get());
  if (!text) return std::move(text).take_error();
  if (!text::is_valid_utf8(*text)) return make_error("stream did not contain valid UTF-8");
  return FileText{std::move(*text)};
}

// Opens the folder and reads the file in one go; `opened` keeps the folder for a
// following removal.
FileReading read_skill(const SkillPathParts& parts, std::optional<OpenedFolder>* opened) {
  auto opening = open_skill_folder(parts);
  if (std::holds_alternative<Missing>(opening)) return Missing{};
  if (std::holds_alternative<Link>(opening)) return Link{};
  if (auto* error = std::get_if<Error>(&opening)) return *error;
  auto& folder = std::get<OpenedFolder>(opening);
  FileReading reading = read_skill_file(folder, parts);
  if (opened) opened->emplace(std::move(folder));
  return reading;
}

}  // namespace

Result<bool> check_skill_symlink(const fs::path& path) {
  auto parts = split_skill_path(path);
  if (!parts) return false;
  QUIVET_ASSIGN_OR_RETURN(fs::path real, real_skills_folder(parts->skills_folder));
  fs::path folder = real / parts->folder_name;
  QUIVET_ASSIGN_OR_RETURN(EntryKind folder_kind, examine_no_follow(folder));
  if (folder_kind == EntryKind::Link) return true;
  QUIVET_ASSIGN_OR_RETURN(EntryKind file_kind, examine_no_follow(folder / parts->file_name));
  return file_kind == EntryKind::Link;
}

namespace {

// The answer for a skill path that is not to be touched: its look failed, or a symbolic link
// stands on the way. None when the path may be used.
std::optional<SkillOpResult> link_refusal(const fs::path& path) {
  auto linked = check_skill_symlink(path);
  if (!linked) return SkillOpResult::error("stat failed: " + linked.error());
  if (*linked) return SkillOpResult::of(SkillOpResult::Kind::SkippedSymlink);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> read_skill_text(const fs::path& path) {
  auto parts = split_skill_path(path);
  if (!parts) return std::nullopt;
  FileReading reading = read_skill(*parts, nullptr);
  if (auto* text = std::get_if<FileText>(&reading)) return std::move(text->text);
  return std::nullopt;
}

SkillOpResult install_skill_at(const fs::path& path) {
  using Kind = SkillOpResult::Kind;
  auto parts = split_skill_path(path);
  if (!parts) return SkillOpResult::error("not a skill file path: " + path.string());

  if (auto refused = link_refusal(path)) return *refused;

  bool existed = false;
  FileReading reading = read_skill(*parts, nullptr);
  if (std::holds_alternative<Link>(reading)) return SkillOpResult::of(Kind::SkippedSymlink);
  if (auto* error = std::get_if<Error>(&reading)) return SkillOpResult::error("read failed: " + error->message);
  if (auto* text = std::get_if<FileText>(&reading)) {
    if (!is_owned_skill_text(text->text)) return SkillOpResult::of(Kind::ConflictNotOwned);
    existed = true;
  }

  std::error_code mkdir_error;
  fs::create_directories(path.parent_path(), mkdir_error);
  if (mkdir_error) return SkillOpResult::error("mkdir failed: " + os_error_text(mkdir_error));

  if (auto refused = link_refusal(path)) return *refused;

  auto opening = open_skill_folder(*parts);
  if (std::holds_alternative<Link>(opening)) return SkillOpResult::of(Kind::SkippedSymlink);
  if (std::holds_alternative<Missing>(opening))
    return SkillOpResult::error("write failed: " + os_error_text(ENOENT));
  if (auto* error = std::get_if<Error>(&opening)) return SkillOpResult::error("write failed: " + error->message);
  const auto& folder = std::get<OpenedFolder>(opening);
  // Replaced whole, so that an agent reading the skill meanwhile never meets half of it.
  const std::string text = render_skill();
  if (Status written = atomic_replace_at(folder.folder.get(), parts->file_name, kTemporaryPrefix, fill_with_bytes(text), 0644);
      !written) {
    if (written.failure().os_error == ELOOP) return SkillOpResult::of(Kind::SkippedSymlink);
    return SkillOpResult::error("write failed: " + written.error());
  }
  return SkillOpResult::of(existed ? Kind::Updated : Kind::Installed);
}

SkillOpResult remove_skill_at(const fs::path& path) {
  using Kind = SkillOpResult::Kind;
  auto parts = split_skill_path(path);
  if (!parts) return SkillOpResult::error("not a skill file path: " + path.string());

  if (auto refused = link_refusal(path)) return *refused;

  std::optional<OpenedFolder> opened;
  FileReading reading = read_skill(*parts, &opened);
  if (std::holds_alternative<Missing>(reading)) return SkillOpResult::of(Kind::Removed);
  if (std::holds_alternative<Link>(reading)) return SkillOpResult::of(Kind::SkippedSymlink);
  if (auto* error = std::get_if<Error>(&reading)) return SkillOpResult::error("read failed: " + error->message);
  if (!is_owned_skill_text(std::get<FileText>(reading).text)) return SkillOpResult::of(Kind::ConflictNotOwned);

  // Both removals go through the folders that were just read, so they cannot land
  // anywhere a link planted since then points to.
  if (::unlinkat(opened->folder.get(), parts->file_name.c_str(), 0) != 0)
    return SkillOpResult::error("remove failed: " + last_os_error());
  // Left in place when it still holds other files.
  (void)::unlinkat(opened->skills.get(), parts->folder_name.c_str(), AT_REMOVEDIR);
  return SkillOpResult::of(Kind::Removed);
}

Result<fs::path> install_skill_file(const std::optional<fs::path>& dir, const HomeResolver& home) {
  fs::path skills;
  if (dir) {
    skills = *dir;
  } else {
    auto found = home();
    if (!found) return make_error("could not resolve the home directory");
    skills = *found / ".claude" / "skills";
  }
  fs::path path = skills / SKILL_FOLDER_NAME / SKILL_FILE_NAME;
  SkillOpResult result = install_skill_at(path);
  switch (result.kind) {
    case SkillOpResult::Kind::Installed:
    case SkillOpResult::Kind::Updated:
      return path;
    case SkillOpResult::Kind::Removed:
      return make_error("unexpected removal result");
    case SkillOpResult::Kind::SkippedSymlink:
      return make_error("target is a symlink (managed by another skills tool) \xE2\x80\x94 left untouched");
    case SkillOpResult::Kind::ConflictNotOwned:
      return make_error("a different use-quivet skill already exists there \xE2\x80\x94 left untouched");
    case SkillOpResult::Kind::Error:
      break;
  }
  return make_error(result.message);
}

int run_skill_subcommand(const std::vector<std::string>& rest, SkillCommandIo& io) {
  static constexpr std::string_view kUsage = " (usage: quivet skill [--install <dir>])";
  bool install = false;
  std::optional<fs::path> dir;
  // Every argument is examined before any file is touched.
  for (size_t i = 0; i < rest.size(); ++i) {
    const std::string& arg = rest[i];
    if (arg == "--install") {
      install = true;
      if (i + 1 < rest.size() && !rest[i + 1].starts_with("--")) dir = fs::path(rest[++i]);
      continue;
    }
    if (arg.size() >= 2 && arg.starts_with("--")) {
      io.err << "quivet: unknown flag `" << arg << "`" << kUsage << '\n';
      io.err.flush();
      return 2;
    }
    io.err << "quivet: unexpected argument `" << arg << "`" << kUsage << '\n';
    io.err.flush();
    return 2;
  }
  if (!install) {
    io.out << render_skill();
    io.out.flush();
    return 0;
  }
  auto installed = install_skill_file(dir, io.home);
  if (!installed) {
    io.err << "quivet: " << installed.error() << '\n';
    io.err.flush();
    return 1;
  }
  io.out << "installed the quivet skill to " << installed->string() << '\n';
  io.out.flush();
  return 0;
}

int run_skill_subcommand(const std::vector<std::string>& rest) {
  SkillCommandIo io{std::cout, std::cerr, [] { return home_dir(); }};
  return run_skill_subcommand(rest, io);
}

}  // namespace quivet::client
