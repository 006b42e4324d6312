#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>

#include "quivet/atomic_file.hpp"
#include "quivet/os_error.hpp"
#include "quivet/random.hpp"

namespace fs = std::filesystem;
using namespace quivet;

namespace {
mode_t current_umask() {
  mode_t mask = ::umask(022);
  ::umask(mask);
  return mask;
}

fs::path fresh_dir() {
  fs::path dir = fs::temp_directory_path() / ("quivet-atomic-" + random_hex(6));
  fs::create_directories(dir);
  return dir;
}
}  // namespace

TEST(AtomicFile, ReplacesAndCreatesParents) {
  fs::path dir = fresh_dir();
  fs::path target = dir / "a" / "b" / "config.json";
  ASSERT_FALSE(atomic_replace(target, "one"));
  ASSERT_FALSE(atomic_replace(target, "two"));
  std::string error;
  EXPECT_EQ(read_file(target, &error).value_or("?"), "two");
  EXPECT_FALSE(fs::exists(target.native() + ".tmp"));
  fs::remove_all(dir);
}

TEST(AtomicFile, ExclusiveTemporaryNeverFollowsAPlantedLink) {
  fs::path dir = fresh_dir();
  fs::path victim = dir / "victim";
  { std::ofstream(victim) << "keep"; }
  fs::path target = dir / "cli.json";
  fs::create_symlink(victim, target.native() + ".tmp");
  AtomicWriteOptions options;
  options.temporary_name = TemporaryName::ReplaceStale;
  options.mode = 0600;
  ASSERT_FALSE(atomic_replace(target, "secret", options));
  std::string error;
  EXPECT_EQ(read_file(victim, &error).value_or("?"), "keep");
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  fs::remove_all(dir);
}

TEST(AtomicFile, FailureNamesTheStepAndLeavesTheTargetAlone) {
  fs::path dir = fresh_dir();
  fs::path target = dir / "sub";
  fs::create_directories(target / "inner");  // a non-empty folder cannot be replaced by a file
  auto failure = atomic_replace(target, "x");
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->step, AtomicStep::Commit);
  EXPECT_NE(failure->os_error.find("(os error "), std::string::npos);
  EXPECT_FALSE(fs::exists(target.native() + ".tmp"));
  EXPECT_TRUE(fs::is_directory(target / "inner"));
  fs::remove_all(dir);
}

TEST(AtomicFile, KeepModeGivesTheNewFileTheModeOfTheOldOne) {
  fs::path dir = fresh_dir();
  fs::path target = dir / "settings.json";
  AtomicWriteOptions options;
  options.keep_mode = true;
  options.mode = 0644;
  ASSERT_FALSE(atomic_replace(target, "new file", options));
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0644u & ~current_umask());
  for (mode_t mode : {0600, 0640, 0666}) {
    ASSERT_EQ(::chmod(target.c_str(), mode), 0);
    ASSERT_FALSE(atomic_replace(target, "again", options));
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
  options.temporary = dir / "config.json.tmp";
  options.temporary_name = TemporaryName::Fresh;
  ASSERT_FALSE(atomic_replace(target, "one", options));
  ASSERT_FALSE(atomic_replace(target, "two", options));
  std::string error;
  EXPECT_EQ(read_file(target, &error).value_or("?"), "two");
  EXPECT_EQ(read_file(victim, &error).value_or("?"), "keep");
  size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir)) ++entries;
  EXPECT_EQ(entries, 3u);  // the target, the victim and the planted link: nothing left behind
  fs::remove_all(dir);
}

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
    ASSERT_TRUE(failure) << target;
    EXPECT_EQ(failure->step, AtomicStep::Commit);
    EXPECT_EQ(failure->path, target);
    EXPECT_EQ(failure->os_error, message);
    EXPECT_FALSE(fs::exists(target.native() + ".tmp"));
  }
  EXPECT_EQ(fs::status(fifo).type(), fs::file_type::fifo);
  EXPECT_TRUE(fs::is_symlink(device_link));
  // Without the option a FIFO is replaced like any other entry.
  EXPECT_FALSE(atomic_replace(fifo, "x"));
  EXPECT_TRUE(fs::is_regular_file(fifo));
  fs::remove_all(dir);
}

TEST(OsError, TextCarriesTheNumber) { EXPECT_EQ(os_error_text(2), "No such file or directory (os error 2)"); }

TEST(Random, UuidIsVersionFourLowerCase) {
  std::string id = uuid_v4();
  ASSERT_EQ(id.size(), 36u);
  EXPECT_EQ(id[14], '4');
  EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos);
  for (char c : id) EXPECT_TRUE(c == '-' || isdigit(c) || (c >= 'a' && c <= 'f'));
  EXPECT_NE(uuid_v4(), id);
}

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
    std::string error;
    EXPECT_FALSE(read_file(c.path, &error)) << c.path;
    EXPECT_EQ(error, c.error) << c.path;
  }
  fs::remove_all(dir);
}
