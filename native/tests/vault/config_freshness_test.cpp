// resolve_vault must see config.json as it is now, however it changed since the last
// lookup: rewritten in place within the same timestamp tick, with its times put back,
// replaced by a rename, removed, or broken.
#include <cstdio>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/command_runner.hpp"
#include "vault/vault_paths.hpp"

namespace quivet {
namespace {

namespace fs = std::filesystem;

class ConfigFreshness : public testing::AppFixture {
 protected:
  fs::path config_file() const { return config_dir / "config.json"; }

  // config.json naming one vault "v1" at folder /n/<letter>; every letter gives a file
  // of the same size, so only the bytes tell them apart.
  static std::string config_text(char letter) {
    return std::string(R"({"version":1,"vaults":[{"id":"v1","name":"N","path":"/n/)") + letter +
           R"(","mode":"edit","color":"#000000"}],"settings":{"autoSaveDelayMs":1500,"theme":"system"}})";
  }

  std::string resolved_path() {
    auto vault = resolve_vault(app, "v1");
    return vault ? vault->path : vault.error();
  }

  // Same size, same inode, and the modification time put back as it was.
  void rewrite_in_place_keeping_times(char letter) {
    struct stat before;
    ASSERT_EQ(::stat(config_file().c_str(), &before), 0);
    testing::write_text(config_file(), config_text(letter));
    timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, config_file().c_str(), times, 0), 0);
  }

  void replace_by_rename(char letter) {
    fs::path temporary = config_dir / "config.json.next";
    testing::write_text(temporary, config_text(letter));
    ASSERT_EQ(std::rename(temporary.c_str(), config_file().c_str()), 0);
  }
};

TEST_F(ConfigFreshness, EveryKindOfChangeIsSeenByTheNextLookup) {
  testing::write_text(config_file(), config_text('a'));
  EXPECT_EQ(resolved_path(), "/n/a");
  EXPECT_EQ(resolved_path(), "/n/a");

  testing::write_text(config_file(), config_text('b'));
  EXPECT_EQ(resolved_path(), "/n/b");
  rewrite_in_place_keeping_times('c');
  EXPECT_EQ(resolved_path(), "/n/c");
  replace_by_rename('d');
  EXPECT_EQ(resolved_path(), "/n/d");
  replace_by_rename('e');
  EXPECT_EQ(resolved_path(), "/n/e");

  // A broken file still falls back to defaults and is backed up on every lookup.
  testing::write_text(config_file(), "{ not json");
  EXPECT_EQ(resolved_path(), "Vault not found: v1");
  EXPECT_TRUE(fs::exists(config_dir / "config.json.bak"));
  fs::remove(config_dir / "config.json.bak");
  EXPECT_EQ(resolved_path(), "Vault not found: v1");
  EXPECT_TRUE(fs::exists(config_dir / "config.json.bak"));

  testing::write_text(config_file(), config_text('f'));
  EXPECT_EQ(resolved_path(), "/n/f");
  fs::remove(config_file());
  EXPECT_EQ(resolved_path(), "Vault not found: v1");
  testing::write_text(config_file(), config_text('g'));
  EXPECT_EQ(resolved_path(), "/n/g");
}

// Once the file has been quiet for a while a lookup trusts its stat alone; a change
// after that, even one that keeps the size and the modification time, is still seen.
TEST_F(ConfigFreshness, ChangesToAFileLongUnchangedAreSeen) {
  testing::write_text(config_file(), config_text('a'));
  std::this_thread::sleep_for(std::chrono::milliseconds(2300));
  EXPECT_EQ(resolved_path(), "/n/a");
  EXPECT_EQ(resolved_path(), "/n/a");
  rewrite_in_place_keeping_times('b');
  EXPECT_EQ(resolved_path(), "/n/b");

  std::this_thread::sleep_for(std::chrono::milliseconds(2300));
  EXPECT_EQ(resolved_path(), "/n/b");
  EXPECT_EQ(resolved_path(), "/n/b");
  replace_by_rename('c');
  EXPECT_EQ(resolved_path(), "/n/c");
}

}  // namespace
}  // namespace quivet
