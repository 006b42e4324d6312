// Temporary files of saves that were killed are cleared when the vault is opened.
#include <fcntl.h>

#include <ctime>
#include <set>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/command_runner.hpp"
#include "vault/stale_temps.hpp"

namespace quivet {
namespace {

namespace fs = std::filesystem;
using testing::write_text;

void age(const fs::path& path, int seconds) {
  // The first entry is the access time and the second the modification time; both are moved back
  // by the same amount.
  struct timespec times[2] = {{std::time(nullptr) - seconds, 0}, {std::time(nullptr) - seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// The shape is the prefix, exactly sixteen lowercase hexadecimal digits and ".tmp". The refused
// names break one part each, such as fifteen digits, seventeen digits or capitals.
TEST(NoteWriterTempName, OnlyTheWritersExactShape) {
  EXPECT_TRUE(is_note_writer_temp_name(".quivet-tmp-0123456789abcdef.tmp"));
  for (const char* name : {".quivet-tmp-0123456789abcde.tmp", ".quivet-tmp-0123456789abcdef0.tmp",
                           ".quivet-tmp-0123456789ABCDEF.tmp", ".quivet-tmp-0123456789abcdef.md",
                           ".quivet-tmp-notes.tmp", "quivet-tmp-0123456789abcdef.tmp", ".quivet-tmp-.tmp"})
    EXPECT_FALSE(is_note_writer_temp_name(name)) << name;
}

class StaleTemps : public testing::AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    // These must survive: the last one has the right length, but its final "g" is not a
    // hexadecimal digit.
    for (const char* name : {"note.md", "sub/n.md", ".quivet-tmp-notes.md", "sub/.quivet-tmp-0123456789abcdeg.tmp"})
      write_text(root / name, "user");
    for (const char* name : {old_temp, "sub/deeper/.quivet-tmp-aaaaaaaaaaaaaaaa.tmp", fresh_temp})
      write_text(root / name, "partial save");
    // A folder with a perfectly shaped name, to show that only files are removed.
    fs::create_directories(root / ".quivet-tmp-bbbbbbbbbbbbbbbb.tmp");
    // Ageing follows the writes, because writing sets the modification time to now. With 120
    // seconds here and 30 for the fresh file, the tests place the age limit somewhere between the
    // two.
    for (const char* name : {old_temp, "sub/deeper/.quivet-tmp-aaaaaaaaaaaaaaaa.tmp", ".quivet-tmp-notes.md",
                             "sub/.quivet-tmp-0123456789abcdeg.tmp", ".quivet-tmp-bbbbbbbbbbbbbbbb.tmp"})
      age(root / name, 120);
    age(root / fresh_temp, 30);
  }
  // Folders are included, so the comparison would also notice a folder that was removed after
  // being emptied.
  std::set<std::string> names() const {
    std::set<std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(root)) out.insert(fs::relative(entry.path(), root).string());
    return out;
  }
  fs::path root = temp / "vault";
  const char* old_temp = ".quivet-tmp-0123456789abcdef.tmp";
  const char* fresh_temp = "sub/.quivet-tmp-fedcba9876543210.tmp";
};

TEST_F(StaleTemps, OpeningTheVaultRemovesOnlyOldLeftovers) {
  register_vault(root);
  auto before = names();
  // The scan command is what triggers the clearing; nothing else runs between the two listings.
  ASSERT_TRUE(testing::invoke(app, "vault_scan", {{"vaultId", "v1"}, {"markdownOnly", true}}).ok);
  auto after = names();
  before.erase(old_temp);
  before.erase("sub/deeper/.quivet-tmp-aaaaaaaaaaaaaaaa.tmp");
  // Equal sets mean that the two old files went and nothing else was removed or added.
  EXPECT_EQ(after, before);
  EXPECT_TRUE(after.count(fresh_temp));
  EXPECT_TRUE(after.count(".quivet-tmp-notes.md"));
  EXPECT_TRUE(after.count(".quivet-tmp-bbbbbbbbbbbbbbbb.tmp"));
}

// The same aged files are present, but a scan of a read-only vault must not delete them.
TEST_F(StaleTemps, ReadonlyVaultIsLeftAlone) {
  register_vault(root, VaultMode::Readonly);
  auto before = names();
  ASSERT_TRUE(testing::invoke(app, "vault_scan", {{"vaultId", "v1"}, {"markdownOnly", false}}).ok);
  EXPECT_EQ(names(), before);
}

}  // namespace
}  // namespace quivet
