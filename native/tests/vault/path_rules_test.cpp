/*
 * Checks how a path sent by the interface becomes a place in the vault, in three stages. Pure text
 * cleaning splits the path or refuses it; resolving joins the parts onto the vault folder and
 * refuses links met on the way; a last step creates the parent folders before a write. The text
 * tests need no disk, while the resolving tests share a temporary tree with links leading both out
 * of and back into the vault.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/command_runner.hpp"
#include "vault/vault_paths.hpp"

namespace quivet {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// The bar keeps component boundaries visible: "a/b" split in two prints as "a|b", left whole as
// "a/b".
std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& part : parts) out += (out.empty() ? "" : "|") + part;
  return out;
}

// Both slashes separate, repeats collapse, and ".." cancels the component before it, so "a/.."
// leaves an empty list, which is a success and means the vault folder itself.
TEST(CleanRelative, KeepsPlainComponents) {
  struct Case {
    std::string input, expected;
  } cases[] = {
      {"", ""},
      {".", ""},
      {"a/..", ""},
      {"a/./b//c/", "a|b|c"},
      {"a/../b", "b"},
      {"notes\\sub\\a.md", "notes|sub|a.md"},
      {"notes/sub/a.md", "notes|sub|a.md"},
      {"a\\/b", "a|b"},
      {" a /b. ", " a |b. "},  // no trimming, no character checks
      {"ab:c/d", "ab:c|d"},    // only a letter and a colon at the start is a drive
      {"1:x", "1:x"},
  };
  for (const auto& c : cases) {
    auto cleaned = clean_relative(c.input);
    ASSERT_TRUE(cleaned) << c.input;
    EXPECT_EQ(joined(*cleaned), c.expected) << c.input;
  }
}

// A ".." may cancel an earlier component but not climb past the start: in "a/../../outside.md" the
// first one uses up "a" and the second has nothing left. The drive rule holds for every component,
// hence "notes/d:x.md". The strings with a NUL are built with a length, since a plain literal
// would end at the NUL.
TEST(CleanRelative, RefusesEveryWayOut) {
  const std::string refused[] = {
      "../outside.md", "a/../../outside.md", "/etc/x",   "\\x.md",         "C:\\x.md", "c:x.md",
      "a/C:/x.md",     "a/./c:x.md",         "//host/share/x.md", "notes/d:x.md", "..", "a:b/c",
      std::string("a\0b.md", 6), std::string("\0", 1),
  };
  for (const auto& path : refused) {
    auto cleaned = clean_relative(path);
    ASSERT_FALSE(cleaned) << path;
    EXPECT_EQ(cleaned.error(), "Path outside vault") << path;
  }
}

class ResolvePath : public ::testing::Test {
 protected:
  // Must stay declared before root and outside, whose initialisers use it.
  TempDir dir;
  fs::path root = dir / "vault";
  fs::path outside = dir / "outside";
  void SetUp() override {
    fs::create_directories(root / "notes");
    fs::create_directories(outside);
    testing::write_text(root / "notes/a.md", "a");
    testing::write_text(outside / "secret.md", "s");
    fs::create_directory_symlink(outside, root / "out-link");
    fs::create_directory_symlink(root / "notes", root / "in-link");
    fs::create_symlink(root / "notes/a.md", root / "notes/file-link.md");
  }
};

TEST_F(ResolvePath, JoinsOntoTheStoredFolder) {
  Vault vault = testing::make_vault(root);
  struct Case {
    std::string input;
    fs::path expected;
  } cases[] = {
      {"", root / ""},
      {".", root / ""},
      {"notes\\a.md", root / "notes/a.md"},
      {"notes/a.md", root / "notes/a.md"},
      // Missing folders pass the link check: they are created by the write that follows.
      {"missing/deeper/a.md", root / "missing/deeper/a.md"},
  };
  for (const auto& c : cases) {
    auto resolved = resolve_vault_path(vault, c.input);
    ASSERT_TRUE(resolved) << c.input << ": " << resolved.error();
    // Compares the exact text, because path equality would ignore doubled separators.
    EXPECT_EQ(resolved->native(), c.expected.native()) << c.input;
  }
}

TEST_F(ResolvePath, RefusesLinksEvenBackInside) {
  Vault vault = testing::make_vault(root);
  // The last path is refused at the link, although what follows it does not exist.
  for (std::string path : {"out-link/secret.md", "out-link", "in-link/a.md", "notes/file-link.md",
                           "out-link/missing/x.md"}) {
    auto resolved = resolve_vault_path(vault, path);
    ASSERT_FALSE(resolved) << path;
    EXPECT_EQ(resolved.error(), "Path outside vault") << path;
  }
}

TEST_F(ResolvePath, VaultFolderItselfMayBeALink) {
  fs::create_directory_symlink(root, dir / "vault-link");
  Vault vault = testing::make_vault(dir / "vault-link");
  auto resolved = resolve_vault_path(vault, "notes/a.md");
  ASSERT_TRUE(resolved);
  // The result keeps the link's own name instead of the folder it points to.
  EXPECT_EQ(resolved->native(), (dir / "vault-link/notes/a.md").native());
  EXPECT_FALSE(resolve_vault_path(vault, "out-link/x"));
}

TEST_F(ResolvePath, StoredFolderWithNulIsRefused) {
  Vault vault = testing::make_vault(root);
  // The length of 11 counts the NUL and the ten characters after it. System calls would stop
  // reading at the NUL and open a different folder from the one the whole string names.
  vault.path = root.string() + std::string("\0/elsewhere", 11);
  EXPECT_EQ(resolve_vault_path(vault, "notes/a.md").error(), "Path outside vault");
}

TEST_F(ResolvePath, MissingVaultFolderSkipsTheLinkCheck) {
  Vault vault = testing::make_vault(dir / "gone");
  auto resolved = resolve_vault_path(vault, "a/b.md");
  ASSERT_TRUE(resolved);
  EXPECT_EQ(resolved->native(), (dir / "gone/a/b.md").native());
}

TEST(EnsureParentDir, CreatesMissingFoldersOnly) {
  TempDir dir;
  ASSERT_TRUE(ensure_parent_dir(dir / "missing/deeper/a.md"));
  EXPECT_TRUE(fs::is_directory(dir / "missing/deeper"));
  EXPECT_FALSE(fs::exists(dir / "missing/deeper/a.md"));
  // A bare file name has no parent folder, so there is nothing to create and the call succeeds.
  EXPECT_TRUE(ensure_parent_dir(fs::path("a.md")));

  testing::write_text(dir / "file", "x");
  // A regular file stands where a folder is needed, so creation fails and the system's reason is
  // passed on.
  auto failed = ensure_parent_dir(dir / "file/sub/a.md");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Failed to create parent directory: Not a directory (os error 20)");
}

// Eight digits are enough here; the stricter check used for clearing old files wants the writer's
// full shape.
TEST(AtomicTempName, RecognisesOnlyThePrefix) {
  EXPECT_TRUE(is_atomic_temp_name(".quivet-tmp-0123abcd.tmp"));
  EXPECT_FALSE(is_atomic_temp_name("quivet-tmp-x"));
  EXPECT_FALSE(is_atomic_temp_name(".hidden.md"));
}

}  // namespace
}  // namespace quivet
