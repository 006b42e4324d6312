/*
 * Builds small vaults on disk, scans them and compares the resulting tree, mostly as one line of
 * text in which both nesting and order count. The cases cover what is left out, how siblings are
 * sorted, how the Markdown filter prunes folders, where the depth limit cuts, and which errors
 * come back. The permission case may need a child process, which gives up its privileges and sends
 * the error text back through a pipe.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/command_runner.hpp"
#include "vault/vault_paths.hpp"

namespace quivet {
namespace {

namespace fs = std::filesystem;
using testing::write_text;

// "name/" for a folder, with its children in brackets.
std::string outline(const std::vector<FileEntry>& entries) {
  // Entries are printed in the order received, so a comparison also checks sorting. A folder f
  // holding n.md gives "f/[n.md]", and an empty one gives "f/[]".
  std::string out;
  for (const FileEntry& entry : entries) {
    if (!out.empty()) out += " ";
    out += entry.name;
    if (entry.is_directory) out += "/[" + outline(entry.children) + "]";
  }
  return out;
}

TEST(IgnoredNames, ExactNamesOnly) {
  // The comparison is by whole name and exact case: "build" is ignored but "Build" is not, and
  // neither a longer name nor a leading space matches.
  for (const char* name : {".hg", ".git", ".svn", "dist", "venv", ".tox", "Pods", "build", ".next", ".nuxt", ".venv",
                           ".idea", "target", ".turbo", ".cache", ".gradle", ".vscode", ".DS_Store", "__pycache__",
                           ".mypy_cache", "DerivedData", "node_modules", ".pytest_cache"})
    EXPECT_TRUE(is_ignored_entry_name(name)) << name;
  for (const char* name : {".gitignore", "Build", "node_modules2", " dist", "DIST", ""})
    EXPECT_FALSE(is_ignored_entry_name(name)) << name;
}

class Scan : public ::testing::Test {
 protected:
  testing::TempDir dir;
  fs::path root = dir / "vault";
  void SetUp() override { fs::create_directories(root); }
  // Uses EXPECT because the fatal ASSERT macros cannot be used in a function that returns a value.
  // A failed scan yields an empty outline, the same text as an empty vault, so the recorded
  // failure is what tells them apart.
  std::string scan(bool markdown_only) {
    auto tree = scan_vault(testing::make_vault(root), markdown_only);
    EXPECT_TRUE(tree) << tree.error();
    return tree ? outline(tree->children) : "";
  }
};

TEST_F(Scan, SkipsHiddenIgnoredAndLinkedEntries) {
  // "build" and "dist" are plain files here, so ignored names apply to files as well as folders.
  // The test relies on write_text to create missing parent folders.
  for (const char* name : {".obsidian/x.md", ".env", ".git/HEAD", ".hidden.md", "node_modules/a.md", "target/a.md",
                           "Pods/a.md", "build", "dist", ".md", ".quivet-tmp-0011.tmp", "Build/a.md", "kept.md"})
    write_text(root / name, "x");
  fs::create_directories(dir / "outside");
  fs::create_directory_symlink(dir / "outside", root / "folder-link");
  // This link leads to a folder inside the vault and is still skipped, otherwise a.md would be
  // listed twice.
  fs::create_directory_symlink(root / "Build", root / "inner-link");
  fs::create_symlink(root / "kept.md", root / "file-link.md");
  EXPECT_EQ(scan(false), "Build/[a.md] kept.md");
}

TEST_F(Scan, SortsFoldersFirstByBytes) {
  // Byte order puts "B" (0x42) before "a" (0x61), and a10.md before a9.md because "1" sorts below
  // "9". The accented name starts with 0xC3 and so follows "z" (0x7A).
  for (const char* name : {"a.md", "B.md", "a9.md", "a10.md", "\xC3\xA9.md", "z.md", "alpha.md"}) write_text(root / name, "");
  fs::create_directories(root / "Zeta");
  fs::create_directories(root / "beta");
  EXPECT_EQ(scan(false), "Zeta/[] beta/[] B.md a.md a10.md a9.md alpha.md z.md \xC3\xA9.md");
}

TEST_F(Scan, ListsBothEntriesWhoseNamesDecodeAlike) {
  // Names that are not UTF-8 are decoded lossily, so these two reach the interface with the same
  // name and path; both must still be listed (the interface keys its rows on something unique).
  write_text(root / "a\xFF.md", "");
  write_text(root / "a\xFE.md", "");
  // Each invalid byte has become U+FFFD, three bytes in UTF-8.
  EXPECT_EQ(scan(false), "a\xEF\xBF\xBD.md a\xEF\xBF\xBD.md");
}

TEST_F(Scan, MarkdownOnlyPrunesBottomUp) {
  // The extension is matched without regard to case, but "a.mdx" and a file simply named "md" do
  // not count as Markdown.
  for (const char* name : {"Notes.MD", "x.Markdown", "a.md", "a.mdx", "a.txt", "md", "images/p.png",
                           "deep/er/only.png", "deep/er/n.md"})
    write_text(root / name, "");
  // With the filter on, "inside" is dropped first, which leaves "empty" without children, so it
  // goes too. Without the filter both are listed.
  fs::create_directories(root / "empty/inside");
  EXPECT_EQ(scan(true), "deep/[er/[n.md]] Notes.MD a.md x.Markdown");
  EXPECT_EQ(scan(false),
            "deep/[er/[n.md only.png]] empty/[inside/[]] images/[p.png] Notes.MD a.md a.mdx a.txt md x.Markdown");
}

TEST_F(Scan, StopsListingBelowTheDepthLimit) {
  fs::path folder = root;
  // Goes one folder deeper than the limit, so that the file at the bottom can only appear if the
  // limit is overrun.
  for (unsigned level = 1; level <= kMaxScanDepth + 1; ++level) folder /= "d";
  write_text(folder / "deepest.md", "");
  auto tree = scan_vault(testing::make_vault(root), false);
  ASSERT_TRUE(tree);
  const FileEntry* entry = &*tree;
  unsigned depth = 0;
  // The starting entry is the vault itself at depth 0, so the count equals the number of folders
  // passed below it.
  while (!entry->children.empty()) {
    entry = &entry->children.front();
    ++depth;
  }
  // The folder 64 levels down is listed, empty; nothing below it is read.
  EXPECT_EQ(depth, kMaxScanDepth);
  EXPECT_TRUE(entry->is_directory);
  // The note lies beyond the limit, so the filter sees only folders without Markdown and prunes
  // the whole chain.
  EXPECT_EQ(scan(true), "");
}

TEST_F(Scan, JsonShapeAndRootErrors) {
  write_text(root / "n.md", "");
  fs::create_directories(root / "f");
  auto tree = scan_vault(testing::make_vault(root), false);
  ASSERT_TRUE(tree);
  // A folder has a "children" key even when empty and a file has none. The text is compared
  // exactly, so key order counts too.
  EXPECT_EQ(file_entry_to_json(*tree).dump(),
            R"({"name":"","relativePath":"","isDirectory":true,"children":[)"
            R"({"name":"f","relativePath":"f","isDirectory":true,"children":[]},)"
            R"({"name":"n.md","relativePath":"n.md","isDirectory":false}]})");

  fs::create_directories(root / "f/g");
  write_text(root / "f/g/x.md", "");
  tree = scan_vault(testing::make_vault(root), true);
  ASSERT_TRUE(tree);
  // Folders sort before files, so the first child is f although n.md lies beside it. Paths are
  // relative to the vault, not to the parent folder.
  EXPECT_EQ(tree->children.front().children.front().children.front().relative_path, "f/g/x.md");

  // A vault whose folder is gone is the common case of a failed scan; its kind lets the sidebar
  // word it in the user's language.
  auto gone = scan_vault(testing::make_vault(dir / "gone"), false);
  EXPECT_EQ(gone.error(), "Vault root not found: " + (dir / "gone").string());
  EXPECT_EQ(gone.error_kind(), ErrorKind::NotFound);
  auto not_folder = scan_vault(testing::make_vault(root / "n.md"), false);
  EXPECT_EQ(not_folder.error(), "Vault root is not a directory: " + (root / "n.md").string());
  EXPECT_EQ(not_folder.error_kind(), ErrorKind::InvalidInput);
  fs::create_directory_symlink(root, dir / "vault-link");
  // Links are skipped below the root, but the vault folder itself may be one.
  EXPECT_TRUE(scan_vault(testing::make_vault(dir / "vault-link"), false));
}

// Runs the scan as an unprivileged user, since permissions do not bind the superuser.
std::string scan_error_without_privileges(const Vault& vault) {
  if (geteuid() != 0) {
    auto tree = scan_vault(vault, false);
    return tree ? "" : tree.error();
  }
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    // The group goes first: once the user id is given up, the process may no longer change its
    // group.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    auto tree = scan_vault(vault, false);
    std::string text = tree ? "" : tree.error();
    if (write(fds[1], text.data(), text.size()) < 0) _exit(3);
    // Ends the child at once, without running the exit handlers or flushing the buffers it
    // inherited from the test program.
    _exit(0);
  }
  // The parent's copy of the write end has to be closed, or the read loop would never see the end
  // of the data.
  close(fds[1]);
  std::string text;
  char buffer[512];
  // Reading until the end comes before waitpid, so the child cannot block on a full pipe while the
  // parent waits for it.
  for (ssize_t got; (got = read(fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(got));
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return text;
}

TEST_F(Scan, UnreadableFolderFailsTheWholeScan) {
  fs::create_directories(root / "locked");
  fs::create_directories(root / "open");
  write_text(root / "ok.md", "");
  // Opens the folders on the way, so that the permissions of "locked" are the only obstacle left
  // to the unprivileged user.
  for (const fs::path& folder : {dir.path(), root, root / "open"}) fs::permissions(folder, fs::perms(0755));
  fs::permissions(root / "locked", fs::perms::none);
  // The readable entries beside it do not lead to a partial tree: the result is the error alone.
  EXPECT_EQ(scan_error_without_privileges(testing::make_vault(root)),
            "Failed to read directory " + (root / "locked").string() + ": Permission denied (os error 13)");
}

}  // namespace
}  // namespace quivet
