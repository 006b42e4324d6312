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
  options.exclusive_temporary = true;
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
