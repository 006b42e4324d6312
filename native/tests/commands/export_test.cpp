/*
 * Exercises the markdown export in three layers: the text normalisation on its own, the function
 * that writes to a chosen path, and the file_export command. Writing includes normalising, so the
 * file tests expect cleaned text on disk. The last test looks at inodes, modes and links to show
 * that an existing file keeps its identity where that matters.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/command_runner.hpp"
#include "commands/export.hpp"

namespace quivet {
namespace {

namespace fs = std::filesystem;
using testing::read_text;

// Line breaks of each kind become "\n", trailing spaces and tabs go, three or more breaks in a row
// shrink to two, and the text ends with exactly one: "a\rb\r\rc" gives "a\nb\n\nc\n". Code fences
// get no exception. A closed front matter block is copied byte for byte and set off from the body
// by one blank line. Its closing line must be exactly "---"; with a trailing space, the block
// counts as ordinary text.
TEST(NormalizeExport, Examples) {
  struct Case {
    std::string input, expected;
  } cases[] = {
      {"", ""},
      {" \t\r\n \n\n\t", ""},
      {"one  \r\ntwo\t\r\n\r\n\r\n\r\n\r\nthree", "one\ntwo\n\nthree\n"},
      {"no final break", "no final break\n"},
      {"many breaks\n\n\n\n", "many breaks\n"},
      {"hard  \nbreak", "hard\nbreak\n"},
      {"```\ncode  \n\n\n\nmore\t\n```", "```\ncode\n\nmore\n```\n"},
      {"a\rb\r\rc", "a\nb\n\nc\n"},
      {"keep\u00a0\n", "keep\u00a0\n"},  // only spaces and tabs are trailing white space here
      {"---\ntitle: x\n---\nbody", "---\ntitle: x\n---\n\nbody\n"},
      {"---\ntitle: x\n---\n\n\n\nbody", "---\ntitle: x\n---\n\nbody\n"},
      {"---\r\ntitle: x  \r\n\r\n---\r\nbody\r\n", "---\r\ntitle: x  \r\n\r\n---\r\n\nbody\n"},
      {"---\ntitle: x\n---", "---\ntitle: x\n---"},
      {"---\ntitle: x\n---\n  \n\n", "---\ntitle: x\n---\n"},
      {"---\nnot closed  \nbody", "---\nnot closed\nbody\n"},
      {"---\n", "---\n"},
      {"---\nx\n--- \n----\n...\nbody", "---\nx\n---\n----\n...\nbody\n"},
      {"---\nx\n---\r\nbody", "---\nx\n---\r\n\nbody\n"},
      {"\n\n\n\nstart", "\n\nstart\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_export_markdown(c.input), c.expected) << c.input;
}

TEST(ExportFile, ChecksTheTargetThenReplacesIt) {
  testing::TempDir dir;
  std::string target = (dir / "out.md").string();
  struct Case {
    // The NUL case passes its length of 7, since a plain C string would stop after "/a". U+0090 is
    // a control character outside ASCII, two bytes long in UTF-8.
    std::string target, error;
  } refused[] = {
      {"relative/out.md", "Target path must be absolute"},
      {"out.md", "Target path must be absolute"},
      {dir.path().string() + "/a\tb.md", "Target path contains control characters"},
      {dir.path().string() + std::string("/a\0b.md", 7), "Target path contains control characters"},
      {dir.path().string() + "/a\u0090.md", "Target path contains control characters"},
      {"/", "Target path has no parent directory"},
      {dir.path().string() + "/missing/out.md",
       "Target parent directory does not exist: " + dir.path().string() + "/missing/out.md"},
  };
  for (const auto& c : refused) EXPECT_EQ(export_markdown_file("x", c.target).error(), c.error) << c.target;

  // Text of nothing but white space is no error: it produces an empty file.
  ASSERT_TRUE(export_markdown_file("  \n", target));
  EXPECT_EQ(fs::file_size(target), 0u);
  ASSERT_TRUE(export_markdown_file("text  \r\n", target));
  EXPECT_EQ(read_text(target), "text\n");

  // A chosen file that is a link receives the text; the link stays a link.
  fs::create_symlink(dir / "out.md", dir / "link.md");
  ASSERT_TRUE(export_markdown_file("via link", (dir / "link.md").string()));
  EXPECT_TRUE(fs::is_symlink(dir / "link.md"));
  EXPECT_EQ(read_text(target), "via link\n");

  // An unwritable target is refused and stays as it was.
  if (geteuid() != 0) {
    // Replacing the file by a rename needs rights on the folder alone and would get past this
    // mode, so the refusal has to come from looking at the file itself. Root is left out because
    // the mode does not bind it.
    fs::permissions(target, fs::perms(0444));
    EXPECT_FALSE(export_markdown_file("new", target));
    EXPECT_EQ(read_text(target), "via link\n");
  }
}

TEST(ExportFile, CommandTakesContentAndTarget) {
  testing::TempDir dir;
  App app;
  std::string target = (dir / "out.md").string();
  auto reply = testing::invoke(app, "file_export", {{"content", "a\n\n\n\nb"}, {"targetPath", target}});
  ASSERT_TRUE(reply.ok) << reply.json;
  EXPECT_EQ(reply.json, "null");
  EXPECT_EQ(read_text(target), "a\n\nb\n");
  EXPECT_EQ(testing::invoke(app, "file_export", {{"content", "a"}}).error(),
            "invalid args `targetPath` for command `file_export`: command file_export missing required key targetPath");
}

// Uses the app fixture and not a bare temporary folder because the test also looks into
// config_dir.
class ExportOntoAUserFile : public testing::AppFixture {};

// The chosen file keeps what the user made of it: its other hard links, the link that
// leads to it, and its mode and place in a folder that takes no new files.
TEST_F(ExportOntoAUserFile, KeepsLinksAndModeAndWritesInAReadOnlyFolder) {
  if (geteuid() == 0) GTEST_SKIP() << "a read-only folder does not hold root back";
  const fs::path folder = temp / "out";
  fs::create_directories(folder / "locked");
  testing::write_text(folder / "hard.md", "old");
  fs::create_hard_link(folder / "hard.md", folder / "other name.md");
  testing::write_text(folder / "real.md", "old");
  // The link is relative, so it must be resolved against its own folder and not the working
  // directory.
  fs::create_symlink("real.md", folder / "link.md");
  testing::write_text(folder / "locked/private.md", "old");
  fs::permissions(folder / "locked/private.md", fs::perms(0600));
  // Locked last, because mode 0500 allows listing and entering the folder but no longer creating
  // files in it.
  fs::permissions(folder / "locked", fs::perms(0500));
  struct Case {
    const char* chosen;
    const char* written;  // where the text lands
    const char* also;     // another name that must show it too
    bool in_place;        // a rename would split the file or cannot be made there
  } cases[] = {
      {"hard.md", "hard.md", "other name.md", true},
      {"link.md", "real.md", "link.md", false},
      {"locked/private.md", "locked/private.md", "locked/private.md", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chosen);
    struct stat before {};
    ASSERT_EQ(::stat((folder / c.written).c_str(), &before), 0);
    ASSERT_TRUE(export_markdown_file("exported  \n", (folder / c.chosen).string()));
    EXPECT_EQ(read_text(folder / c.written), "exported\n");
    EXPECT_EQ(read_text(folder / c.also), "exported\n");
    struct stat after {};
    ASSERT_EQ(::stat((folder / c.written).c_str(), &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode);
    if (c.in_place) {
      // The same inode number means the text was written into the existing file and no new one was
      // put in its place.
      EXPECT_EQ(after.st_ino, before.st_ino);
    }
  }
  EXPECT_TRUE(fs::is_symlink(folder / "link.md"));
  EXPECT_EQ(fs::hard_link_count(folder / "hard.md"), 2u);
  // Gives back the write permission, without which the folder's contents could not be deleted.
  fs::permissions(folder / "locked", fs::perms(0700));
  size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::recursive_directory_iterator(folder)) ++entries;
  // The six are hard.md, other name.md, real.md, link.md, the locked folder and private.md inside
  // it.
  EXPECT_EQ(entries, 6u);  // no temporary file left anywhere
  // is_empty throws for a missing path, so the rewrites folder has to exist as well as be empty.
  EXPECT_TRUE(fs::is_empty(config_dir / "rewrites"));
}

}  // namespace
}  // namespace quivet
