#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/command_runner.hpp"
#include "commands/export.hpp"

namespace quivet {
namespace {

namespace fs = std::filesystem;
using testing::read_text;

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

}  // namespace
}  // namespace quivet
