/*
 * These tests cover three ways of handling a file: replacing it whole through a temporary,
 * rewriting it in place with a recovery record, and reading it under limits. Tests that touch
 * files work in a folder from `fresh_dir` and remove it at the end. The crash tests fork a child
 * that runs the rewrite with a step hook installed; the hook ends, starves or pauses the child,
 * and the parent then calls `restore_interrupted_rewrites` and inspects the note and the recovery
 * folder. A hook receives nothing but the step, so its settings travel in namespace-level
 * variables: the child sets the kill settings after the fork, while the pipes must exist before
 * it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <optional>
#include <vector>

#include <filesystem>
#include <fstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

#include "quivet/atomic_file.hpp"
#include "quivet/os_error.hpp"
#include "quivet/random.hpp"

namespace fs = std::filesystem;
using namespace quivet;

namespace {
// The mask can be read only by setting it, so it is 022 for a moment and then put back. A file
// created by another thread in between would get the wrong mode.
mode_t current_umask() {
  mode_t mask = ::umask(022);
  ::umask(mask);
  return mask;
}

// The random suffix keeps test runs side by side out of each other's files. The caller removes the
// folder.
fs::path fresh_dir() {
  fs::path dir = fs::temp_directory_path() / ("quivet-atomic-" + random_hex(6));
  fs::create_directories(dir);
  return dir;
}
}  // namespace

TEST(AtomicFile, ReplacesAndCreatesParents) {
  fs::path dir = fresh_dir();
  // Neither `a` nor `b` exists yet, so the first replace has to create both; the second finds a
  // file already in place.
  fs::path target = dir / "a" / "b" / "config.json";
  ASSERT_TRUE(atomic_replace(target, "one"));
  ASSERT_TRUE(atomic_replace(target, "two"));
  EXPECT_EQ(read_file(target).value_or("?"), "two");
  EXPECT_FALSE(fs::exists(target.native() + ".tmp"));
  fs::remove_all(dir);
}

// The link stands at the temporary's name, the target plus ".tmp". Opening that name through the
// link would put "secret" into the victim, which must still read "keep".
TEST(AtomicFile, ExclusiveTemporaryNeverFollowsAPlantedLink) {
  fs::path dir = fresh_dir();
  fs::path victim = dir / "victim";
  { std::ofstream(victim) << "keep"; }
  fs::path target = dir / "cli.json";
  fs::create_symlink(victim, target.native() + ".tmp");
  AtomicWriteOptions options;
  options.temporary_name = TemporaryName::ReplaceStale;
  options.mode = 0600;
  ASSERT_TRUE(atomic_replace(target, "secret", options));
  EXPECT_EQ(read_file(victim).value_or("?"), "keep");
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  // The mask drops the file type bits that st_mode carries beside the permissions.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  fs::remove_all(dir);
}

// The target is a folder with an entry in it, so the final rename is what fails. The error must
// therefore start with the third of the three phrases, and the temporary written before that step
// must be gone.
TEST(AtomicFile, FailureNamesTheStepAndLeavesTheTargetAlone) {
  fs::path dir = fresh_dir();
  fs::path target = dir / "sub";
  fs::create_directories(target / "inner");  // a non-empty folder cannot be replaced by a file
  AtomicWriteOptions options;
  options.words = AtomicFailureWords{"no folder", "no temporary", "no commit"};
  auto failure = atomic_replace(target, "x", options);
  ASSERT_FALSE(failure);
  // rfind with position 0 can match only at the very start, which makes this a starts-with test.
  EXPECT_EQ(failure.error().rfind("no commit " + target.string() + ": ", 0), 0u) << failure.error();
  EXPECT_NE(failure.error().find("(os error "), std::string::npos);
  EXPECT_NE(failure.failure().os_error, 0);
  EXPECT_FALSE(fs::exists(target.native() + ".tmp"));
  EXPECT_TRUE(fs::is_directory(target / "inner"));
  fs::remove_all(dir);
}

// With no old file there is no mode to keep, so `mode` applies, filtered by the umask: 0644 under
// 027 gives 0640. Once the file exists its own mode wins and the umask no longer counts.
TEST(AtomicFile, KeepModeGivesTheNewFileTheModeOfTheOldOne) {
  fs::path dir = fresh_dir();
  fs::path target = dir / "settings.json";
  AtomicWriteOptions options;
  options.keep_mode = true;
  options.mode = 0644;
  ASSERT_TRUE(atomic_replace(target, "new file", options));
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0644u & ~current_umask());
  // 0666 is the telling value: under a umask of 022 a file merely created with it would end up
  // 0644, so the mode has to be set apart from the creation.
  for (mode_t mode : {0600, 0640, 0666}) {
    ASSERT_EQ(::chmod(target.c_str(), mode), 0);
    ASSERT_TRUE(atomic_replace(target, "again", options));
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, mode);
  }
  fs::remove_all(dir);
}

TEST(AtomicFile, UniqueTemporariesAreFreshAndNeverFollowALink) {
  fs::path dir = fresh_dir();
  fs::path victim = dir / "victim";
  { std::ofstream(victim) << "keep"; }
  fs::path target = dir / "config.json";
  fs::create_symlink(victim, dir / "config.json.tmp");
  AtomicWriteOptions options;
  // This is the very path the planted link occupies. With `Fresh` it cannot be used as it stands:
  // the write must leave both the link and the victim behind it alone, twice in a row.
  options.temporary = dir / "config.json.tmp";
  options.temporary_name = TemporaryName::Fresh;
  ASSERT_TRUE(atomic_replace(target, "one", options));
  ASSERT_TRUE(atomic_replace(target, "two", options));
  EXPECT_EQ(read_file(target).value_or("?"), "two");
  EXPECT_EQ(read_file(victim).value_or("?"), "keep");
  size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir)) ++entries;
  EXPECT_EQ(entries, 3u);  // the target, the victim and the planted link: nothing left behind
  fs::remove_all(dir);
}

// An existing target that cannot be read as a file stops the replace when the option is set. A
// plain open of the FIFO for reading would wait for a writer, and reading /dev/zero would not end,
// so a wrong order of checks shows up as a hang.
TEST(AtomicFile, UnreadableTargetIsKept) {
  fs::path dir = fresh_dir();
  fs::path fifo = dir / "fifo.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::path device_link = dir / "device.json";
  fs::create_symlink("/dev/zero", device_link);
  fs::path folder = dir / "folder.json";
  fs::create_directories(folder);
  AtomicWriteOptions options;
  options.keep_unreadable_target = true;
  const std::pair<fs::path, std::string> cases[] = {
      {fifo, "Not a regular file"}, {device_link, "Not a regular file"}, {folder, "Is a directory (os error 21)"}};
  for (const auto& [target, message] : cases) {
    auto failure = atomic_replace(target, "x", options);
    ASSERT_FALSE(failure) << target;
    // The whole message is compared, so no step phrase or path may stand in front of it.
    EXPECT_EQ(failure.error(), message);
    EXPECT_FALSE(fs::exists(target.native() + ".tmp"));
  }
  // `fs::status` follows links while `fs::is_symlink` looks at the entry itself, so the second
  // check proves that the link to the device was not replaced.
  EXPECT_EQ(fs::status(fifo).type(), fs::file_type::fifo);
  EXPECT_TRUE(fs::is_symlink(device_link));
  // Without the option a FIFO is replaced like any other entry.
  EXPECT_TRUE(atomic_replace(fifo, "x"));
  EXPECT_TRUE(fs::is_regular_file(fifo));
  fs::remove_all(dir);
}

namespace {
// A failed read comes back in angle brackets, for example "<Is a directory (os error 21)>", so a
// comparison fails with the reason in its output instead of dereferencing an empty result.
std::string text_of(const fs::path& path) {
  auto text = read_file(path);
  return text ? *text : "<" + text.error() + ">";
}
// Sorted because directory order is unspecified. A folder that cannot be opened gives an empty
// list, so a recovery folder that was not created compares equal to one that is empty.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}
}  // namespace

// A linked file is replaced where the chain ends; the links stay links and nothing is
// left beside either end.
TEST(AtomicFile, FollowingLinksReplacesTheFileAtTheEndOfTheChain) {
  fs::path dir = fresh_dir();
  fs::create_directories(dir / "config");
  fs::create_directories(dir / "dotfiles");
  { std::ofstream(dir / "dotfiles" / "quivet.json") << "old"; }
  ::chmod((dir / "dotfiles" / "quivet.json").c_str(), 0600);
  struct Case {
    const char* name;
    std::vector<std::pair<fs::path, fs::path>> links;  // link -> what it holds
    // Where the text must land; in the dangling case this file does not exist until the replace
    // creates it.
    fs::path end;
  };
  const Case cases[] = {
      {"relative link", {{dir / "config/config.json", "../dotfiles/quivet.json"}}, dir / "dotfiles/quivet.json"},
      {"chain of two, absolute then relative",
       {{dir / "config/config.json", dir / "config/middle.json"}, {dir / "config/middle.json", "../dotfiles/quivet.json"}},
       dir / "dotfiles/quivet.json"},
      {"dangling link", {{dir / "config/config.json", "../dotfiles/new.json"}}, dir / "dotfiles/new.json"},
  };
  AtomicWriteOptions options;
  // The temporary is named beside the link, yet the file to replace lies in another folder. The
  // name lists at the end check both folders for leftovers.
  options.temporary = dir / "config/config.json.tmp";
  options.temporary_name = TemporaryName::Fresh;
  options.keep_mode = true;
  options.follow_links = true;
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    for (const auto& [link, held] : test.links) {
      // Removes the link itself and not what it points to; create_symlink would fail on a name
      // already taken.
      fs::remove(link);
      fs::create_symlink(held, link);
    }
    auto end = resolve_link_chain(dir / "config/config.json");
    ASSERT_TRUE(end.ok());
    // The weak form accepts a last component that does not exist, as in the dangling case, and
    // evens out the ".." that the relative links bring in.
    ASSERT_EQ(fs::weakly_canonical(*end), fs::weakly_canonical(test.end));
    ASSERT_TRUE(atomic_replace(dir / "config/config.json", std::string("new ") + test.name, options));
    for (const auto& [link, held] : test.links) EXPECT_TRUE(fs::is_symlink(link)) << link;
    EXPECT_EQ(text_of(test.end), std::string("new ") + test.name);
    for (const auto& [link, held] : test.links) fs::remove(link);
  }
  struct stat info {};
  ASSERT_EQ(::stat((dir / "dotfiles/quivet.json").c_str(), &info), 0);
  // The first two cases both replaced quivet.json, so 0600 here means the mode was taken from the
  // file at the end of the chain and not from the link or the default.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // The loop removed its links, so anything still listed here would be a forgotten temporary.
  EXPECT_EQ(names_in(dir / "config"), std::vector<std::string>{});
  EXPECT_EQ(names_in(dir / "dotfiles"), (std::vector<std::string>{"new.json", "quivet.json"}));
  // A loop is refused, and nothing is written.
  fs::create_symlink("b", dir / "config/a");
  // Now a leads to b and b back to a, so the chain has no end to write to.
  fs::create_symlink("a", dir / "config/b");
  auto failure = atomic_replace(dir / "config/a", "x", options);
  ASSERT_FALSE(failure);
  EXPECT_EQ(failure.failure().os_error, ELOOP);
  EXPECT_EQ(names_in(dir / "config"), (std::vector<std::string>{"a", "b"}));
  fs::remove_all(dir);
}

namespace {
// Owns the directory descriptor that `rewrite_in_place_at` resolves names against. It must outlive
// those calls and must not be copied, since both copies would close the same descriptor. A failed
// open leaves `fd` at -1.
struct Folder {
  int fd;
  explicit Folder(const fs::path& path) : fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
  ~Folder() { ::close(fd); }
};
}  // namespace

// Every name of a hard-linked file sees the new text, longer or shorter, and the
// recovery copy is gone once the rewrite is done.
TEST(RewriteInPlace, EveryHardLinkSeesTheNewText) {
  fs::path dir = fresh_dir();
  fs::path note = dir / "note.md";
  { std::ofstream(note) << "a fairly long old text"; }
  fs::create_hard_link(note, dir / "other.md");
  Folder folder(dir);
  // The short text comes first to prove the file is cut: without the cut the note would read
  // "shortrly long old text". The second text then makes the file grow.
  for (std::string text : {"short", "a much longer text than the one before it was"}) {
    ASSERT_TRUE(rewrite_in_place_at(folder.fd, "note.md", fill_with_bytes(text), dir / "rewrites"));
    EXPECT_EQ(text_of(note), text);
    EXPECT_EQ(text_of(dir / "other.md"), text);
  }
  // Still two names for one file; a replace by rename would have left the note with a single link
  // and the old text under the other name.
  EXPECT_EQ(fs::hard_link_count(note), 2u);
  EXPECT_EQ(names_in(dir / "rewrites"), std::vector<std::string>{});
  // Without a recovery folder the write still lands.
  ASSERT_TRUE(rewrite_in_place_at(folder.fd, "other.md", fill_with_bytes("x"), std::nullopt));
  // Written through other.md and read through note.md.
  EXPECT_EQ(text_of(note), "x");
  fs::create_symlink("note.md", dir / "link.md");
  // The last component is not followed even though the link leads to an ordinary note in the same
  // folder.
  EXPECT_EQ(rewrite_in_place_at(folder.fd, "link.md", fill_with_bytes("y"), std::nullopt).failure().os_error, ELOOP);
  fs::remove_all(dir);
}

// A write that fails part way (the file size limit) puts the old bytes back at once.
TEST(RewriteInPlace, AFailedWriteLeavesTheOldText) {
  fs::path dir = fresh_dir();
  { std::ofstream(dir / "note.md") << "old text"; }
  Folder folder(dir);
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // By default SIGXFSZ kills the process. Ignored, it lets the write return EFBIG, which is the
  // failure this test needs.
  auto previous = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit limited = saved;
  // Lowering only the soft limit allows it to be raised again afterwards. The 8 old bytes fit
  // under 4096 and the 100000 new ones do not.
  limited.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
  Status failure = rewrite_in_place_at(folder.fd, "note.md", fill_with_bytes(std::string(100000, 'x')), dir / "rewrites");
  // The limit and the signal are put back before the result is checked, because a failing ASSERT
  // returns at once and would leave both in force for the tests that follow.
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous);
  ASSERT_FALSE(failure);
  EXPECT_EQ(failure.failure().os_error, EFBIG);
  EXPECT_EQ(text_of(dir / "note.md"), "old text");
  EXPECT_EQ(names_in(dir / "rewrites"), std::vector<std::string>{});
  fs::remove_all(dir);
}

namespace {

// How a test process dies in a rewrite: at a step the rewrite reports, or (with a file size
// limit set at that step, or before the rewrite for the record itself) in the middle of the
// next write past the limit, killed by SIGXFSZ as by a crash.
enum class Kill { CopyHalfWritten, CopyFlushed, FileHalfWritten, NewBytesFlushed, CopyBeingRemoved };
RewriteStep kill_step = RewriteStep::CopyFlushed;
// 0 means exit as soon as `kill_step` is reached; any other value becomes the file size limit from
// that step on.
rlim_t kill_limit = 0;

// Writes are held to the soft limit. An unprivileged process may ask for an infinite hard limit
// only if it already has one.
void set_size_limit(rlim_t limit) {
  struct rlimit value {limit, RLIM_INFINITY};
  ::setrlimit(RLIMIT_FSIZE, &value);
}

void die_at_step(RewriteStep step) {
  if (step != kill_step) return;
  // `_exit` runs no destructors and no exit handlers, so the rewrite gets no chance to tidy up, as
  // in a real crash. Status 0 tells the parent that the step was reached.
  if (kill_limit == 0) ::_exit(0);
  set_size_limit(kill_limit);
}

// Runs a rewrite of `dir/name` to `new_text` in a child process that dies at `kill`.
void rewrite_and_die(const fs::path& dir, const std::string& name, const std::string& new_text, Kill kill) {
  // Taken before the fork, while the file still holds the old text.
  const size_t old_size = fs::file_size(dir / name);
  pid_t child = ::fork();
  if (child == 0) {
    // An ignored signal is inherited through fork; the child has to die from this one.
    std::signal(SIGXFSZ, SIG_DFL);
    struct rlimit no_core {0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    kill_limit = 0;
    switch (kill) {
      // The rows with this case use the shorter text: 19890 + 54890 / 2 + 1000 = 48335 bytes,
      // which is still less than the 54890 bytes of old text to be copied.
      case Kill::CopyHalfWritten:
        // Past the new bytes gathered in memory, short of the record's end.
        set_size_limit(new_text.size() + old_size / 2 + 1000);
        break;
      case Kill::CopyFlushed: kill_step = RewriteStep::CopyFlushed; break;
      // The limit starts once the copy is flushed, so only the note is cut short. The shorter text
      // stops at 9945 bytes. The longer one stops at 62445, past the old 54890, so its restore
      // must shorten the note as well as refill it.
      case Kill::FileHalfWritten:
        kill_step = RewriteStep::CopyFlushed;
        kill_limit = new_text.size() / 2;
        break;
      case Kill::NewBytesFlushed: kill_step = RewriteStep::NewBytesFlushed; break;
      // At this step the note has its final length and the copy is still there, which is the state
      // a crash during its removal leaves.
      case Kill::CopyBeingRemoved: kill_step = RewriteStep::FileCut; break;
    }
    // Installed in the child alone, so the parent's own calls run without a hook.
    set_rewrite_step_hook(die_at_step);
    Folder folder(dir);
    (void)rewrite_in_place_at(folder.fd, name, fill_with_bytes(new_text), dir / "rewrites");
    ::_exit(1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // Two ends count as dying on cue: exit status 0 from the hook, or SIGXFSZ from the size limit.
  // Status 1 means the rewrite ran to its end and the kill point was missed.
  bool died = (WIFEXITED(status) && WEXITSTATUS(status) == 0) || (WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ);
  ASSERT_TRUE(died) << "status " << status;
}

// Numbered lines make a shifted or missing stretch visible. "old" and "NEW" have equal length, so
// line i starts at the same offset in either text. A line takes 10 bytes plus its digits: 1500
// lines are 19890 bytes, 4000 are 54890 and 9000 are 124890.
std::string lines_of(const char* word, size_t count) {
  std::string text;
  for (size_t i = 0; i < count; ++i) text += std::string(word) + " line " + std::to_string(i) + "\n";
  return text;
}

}  // namespace

// A save cut short at any point of a rewrite in place, with or without another program
// touching the note before the next start: the restore loses no byte of the old text, of a
// finished save or of the other program's edit, and reports every note it repaired and
// every copy it kept.
TEST(RewriteInPlace, RestoreAfterAKillAtEachStep) {
  enum class Meanwhile { Nothing, EditInPlace, Rename, ReplaceByRename };
  using Outcome = RewriteRepair::Outcome;
  const std::string old_text = lines_of("old", 4000);
  const std::string shorter = lines_of("NEW", 1500);
  const std::string longer = lines_of("NEW", 9000);
  const std::string theirs = "written by another program\n";
  struct Row {
    const char* name;
    Kill kill;
    // A reference to one of the texts above, which must outlive the table.
    const std::string& new_text;
    Meanwhile meanwhile;
    // Not compared in the two rename rows, where the note's name no longer exists.
    std::string expected;                // what the note holds after the restore
    std::optional<Outcome> told;         // what the user hears
  };
  // The outcome follows from what the note holds. A partly written note is `Restored`. A complete
  // shorter text still trailed by 35000 old bytes is `Completed` by cutting them, while a longer
  // one has nothing to cut and goes unreported. A note changed, replaced or moved away after the
  // copy was complete is left alone, and the old text is `Kept`.
  const Row rows[] = {
      {"copy half written", Kill::CopyHalfWritten, shorter, Meanwhile::Nothing, old_text, std::nullopt},
      {"copy complete", Kill::CopyFlushed, shorter, Meanwhile::Nothing, old_text, std::nullopt},
      {"note half written, shorter", Kill::FileHalfWritten, shorter, Meanwhile::Nothing, old_text, Outcome::Restored},
      {"note half written, longer", Kill::FileHalfWritten, longer, Meanwhile::Nothing, old_text, Outcome::Restored},
      {"new text complete, not cut", Kill::NewBytesFlushed, shorter, Meanwhile::Nothing, shorter, Outcome::Completed},
      {"new text complete, longer", Kill::NewBytesFlushed, longer, Meanwhile::Nothing, longer, std::nullopt},
      {"copy being removed", Kill::CopyBeingRemoved, shorter, Meanwhile::Nothing, shorter, std::nullopt},
      {"copy complete, then edited", Kill::CopyFlushed, shorter, Meanwhile::EditInPlace, theirs, Outcome::Kept},
      {"half written, then edited", Kill::FileHalfWritten, shorter, Meanwhile::EditInPlace, theirs, Outcome::Kept},
      {"finished, then edited", Kill::CopyBeingRemoved, longer, Meanwhile::EditInPlace, theirs, Outcome::Kept},
      {"half written, then replaced", Kill::FileHalfWritten, longer, Meanwhile::ReplaceByRename, theirs, Outcome::Kept},
      {"copy half written, then renamed", Kill::CopyHalfWritten, shorter, Meanwhile::Rename, old_text, std::nullopt},
      {"half written, then renamed", Kill::FileHalfWritten, shorter, Meanwhile::Rename, "", Outcome::Kept},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::path dir = fresh_dir();
    fs::path note = dir / "note.md";
    fs::path recovery = dir / "rewrites";
    { std::ofstream(note) << old_text; }
    fs::create_hard_link(note, dir / "other name.md");
    rewrite_and_die(dir, "note.md", row.new_text, row.kill);
    // Read after the kill and before the other program acts, so the rename rows can show that the
    // restore did not touch the moved file, even when it is half written.
    const std::string left = text_of(note);
    switch (row.meanwhile) {
      case Meanwhile::Nothing: break;
      // Truncates and writes the same file, so its identity stays and only its content differs.
      case Meanwhile::EditInPlace: std::ofstream(note, std::ios::trunc) << theirs; break;
      case Meanwhile::Rename: fs::rename(note, dir / "renamed.md"); break;
      case Meanwhile::ReplaceByRename:
        { std::ofstream(dir / "theirs.tmp") << theirs; }
        // Puts a different file under the note's name; the half-written one lives on as "other
        // name.md".
        fs::rename(dir / "theirs.tmp", note);
        break;
    }

    std::vector<RewriteRepair> repairs = restore_interrupted_rewrites(recovery);

    if (row.meanwhile == Meanwhile::Rename) {
      EXPECT_FALSE(fs::exists(note));
      EXPECT_EQ(text_of(dir / "renamed.md"), left);
    } else {
      EXPECT_EQ(text_of(note), row.expected);
    }
    // One rewrite was interrupted, so there is one report or none.
    ASSERT_EQ(repairs.size(), row.told ? 1u : 0u);
    std::vector<std::string> expected_names;
    if (row.told) {
      EXPECT_EQ(repairs[0].outcome, *row.told);
      EXPECT_EQ(repairs[0].file, note);
      if (*row.told == Outcome::Kept) {
        EXPECT_EQ(repairs[0].copy.parent_path(), recovery);
        // The kept copy must hold the old text alone, byte for byte, with nothing of the record
        // around it.
        EXPECT_EQ(text_of(repairs[0].copy), old_text);
        expected_names.push_back(repairs[0].copy.filename().string());
      }
    }
    // Nothing else is left for a later start to act on.
    EXPECT_EQ(names_in(recovery), expected_names);
    // A second start must not take a kept copy for an unfinished rewrite and report it again.
    EXPECT_TRUE(restore_interrupted_rewrites(recovery).empty());
    fs::remove_all(dir);
  }
  // A recovery folder that does not exist counts as nothing to repair.
  EXPECT_TRUE(restore_interrupted_rewrites(fs::temp_directory_path() / "quivet-no-such-folder").empty());
}

namespace {
// The child reports on `pause_pipe` and waits on `resume_pipe`, one byte each way.
int pause_pipe[2] = {-1, -1};
int resume_pipe[2] = {-1, -1};
// Tells the parent that the copy is flushed, then blocks until the parent answers. The rewrite is
// thus held between its finished record and the first change to the note.
void pause_at_copy(RewriteStep step) {
  if (step != RewriteStep::CopyFlushed) return;
  char byte = 0;
  (void)::write(pause_pipe[1], "w", 1);
  (void)::read(resume_pipe[0], &byte, 1);
}
}  // namespace

// A rewrite still running (in another instance) holds its record: a restore leaves it alone.
TEST(RewriteInPlace, RestoreLeavesARunningRewriteAlone) {
  fs::path dir = fresh_dir();
  fs::path recovery = dir / "rewrites";
  { std::ofstream(dir / "note.md") << "old"; }
  // Both pipes are made before the fork so that parent and child share them.
  ASSERT_EQ(::pipe(pause_pipe), 0);
  ASSERT_EQ(::pipe(resume_pipe), 0);
  pid_t child = ::fork();
  if (child == 0) {
    set_rewrite_step_hook(pause_at_copy);
    Folder folder(dir);
    ::_exit(rewrite_in_place_at(folder.fd, "note.md", fill_with_bytes("new"), recovery) ? 0 : 1);
  }
  char byte = 0;
  // Returns only once the child stands at the pause, so the restore below certainly meets a
  // rewrite in progress and not one that has yet to start or is already done.
  ASSERT_EQ(::read(pause_pipe[0], &byte, 1), 1);
  EXPECT_TRUE(restore_interrupted_rewrites(recovery).empty());
  // The record is still there, and the note below is still old: the restore neither used nor
  // removed it.
  EXPECT_EQ(names_in(recovery).size(), 1u);
  EXPECT_EQ(text_of(dir / "note.md"), "old");
  ASSERT_EQ(::write(resume_pipe[1], "g", 1), 1);
  int status = 0;
  ::waitpid(child, &status, 0);
  // The child exits with 0 only if its rewrite succeeded, so the restore did not disturb it.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(text_of(dir / "note.md"), "new");
  EXPECT_EQ(names_in(recovery), std::vector<std::string>{});
  for (int fd : {pause_pipe[0], pause_pipe[1], resume_pipe[0], resume_pipe[1]}) ::close(fd);
  fs::remove_all(dir);
}

TEST(OsError, TextCarriesTheNumber) { EXPECT_EQ(os_error_text(2), "No such file or directory (os error 2)"); }

// With dashes at 8, 13, 18 and 23, index 14 is the first digit of the third group, the version.
// Index 19 opens the fourth group, whose top two bits are 10, which leaves 8, 9, a or b.
TEST(Random, UuidIsVersionFourLowerCase) {
  std::string id = uuid_v4();
  ASSERT_EQ(id.size(), 36u);
  EXPECT_EQ(id[14], '4');
  EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos);
  for (char c : id) EXPECT_TRUE(c == '-' || isdigit(c) || (c >= 'a' && c <= 'f'));
  EXPECT_NE(uuid_v4(), id);
}

// No one writes to the FIFO, so an open that waits would hang the test, and a read of /dev/zero
// would not reach an end. Both have to be refused by file type before any reading.
TEST(AtomicFile, ReadRefusesWhatIsNotARegularFileWithoutBlocking) {
  fs::path dir = fresh_dir();
  fs::path fifo = dir / "note.md";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    fs::path path;
    std::string error;
  } cases[] = {{fifo, std::string(kNotRegularFile)}, {"/dev/zero", std::string(kNotRegularFile)},
               {dir, "Is a directory (os error 21)"}};
  for (const auto& c : cases) {
    auto text = read_file(c.path);
    ASSERT_FALSE(text) << c.path;
    EXPECT_EQ(text.error(), c.error) << c.path;
  }
  fs::remove_all(dir);
}

// The readers that open a file without following a link take only what they asked for, and
// never wait on a FIFO.
TEST(AtomicFile, CheckedReadTakesOnlyAPlainFileWithinItsLimits) {
  fs::path dir = fresh_dir();
  { std::ofstream(dir / "note") << "12345"; }
  // Set outright, so the umask has no say in what the privacy rows see.
  fs::permissions(dir / "note", fs::perms(0600));
  { std::ofstream(dir / "shared") << "12345"; }
  fs::permissions(dir / "shared", fs::perms(0640));
  fs::create_symlink(dir / "note", dir / "link");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  struct Case {
    const char* name;
    // `max_size` is inclusive: the 5-byte note passes at 5 and fails with EFBIG at 4.
    // `private_to_user` refuses the 0640 file with EACCES because its group may read it, though
    // the same file passes without the flag.
    FileAcceptance accept;
    std::optional<std::string> text;  // none when refused
    // 0 on a refused row means that no system error stands behind the refusal, so the message is
    // checked instead.
    int os_error;
  } cases[] = {
      {"note", {.max_size = 5}, "12345", 0},
      {"note", {.max_size = 4}, std::nullopt, EFBIG},
      {"note", {.max_size = 5, .private_to_user = true}, "12345", 0},
      {"shared", {.max_size = 5}, "12345", 0},
      {"shared", {.max_size = 5, .private_to_user = true}, std::nullopt, EACCES},
      {"link", {.max_size = 5}, std::nullopt, ELOOP},
      {"fifo", {.max_size = 5}, std::nullopt, 0},
      {".", {.max_size = 1 << 20}, std::nullopt, EISDIR},
      {"missing", {.max_size = 5}, std::nullopt, ENOENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<std::string> text = read_checked_file(dir / c.name, c.accept);
    // Has to be fatal, since the lines below dereference the text or read the failure depending on
    // it.
    ASSERT_EQ(text.ok(), c.text.has_value());
    if (c.text) {
      EXPECT_EQ(*text, *c.text);
      continue;
    }
    EXPECT_EQ(text.failure().os_error, c.os_error);
    if (c.os_error == 0) {
      EXPECT_EQ(text.error(), kNotRegularFile);
    }
  }
  fs::remove_all(dir);
}
