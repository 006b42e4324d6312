/*
 * Checks the path helpers against fixed inputs and results: first taking a path apart, then
 * joining, normalizing and resolving. A part that a path doesn't have is a failure with its own
 * message, not an empty string. Of the calls tested here, only path_resolve with a relative start
 * depends on the current folder.
 */
#include "shell/path_commands.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

namespace quivet {
namespace {

TEST(PathCommands, ComponentsOfAPath) {
  struct Case {
    std::string path;
    std::string basename;  // "!" for the failure
    std::string dirname;
    std::string extname;
  };
  for (const auto& c : std::vector<Case>{
           {"/home/ada/notes/todo.md", "todo.md", "/home/ada/notes", "md"},
           {"notes/archive.tar.gz", "archive.tar.gz", "notes", "gz"},
           {"/home/ada/notes/", "notes", "/home/ada", "!"},
           {".hidden", ".hidden", "!", "!"},
           {"/", "!", "!", "!"},
           {"todo.", "todo.", "!", "!"},
       }) {
    SCOPED_TRACE(c.path);
    auto basename = path_basename(c.path, std::nullopt);
    EXPECT_EQ(basename ? *basename : "!", c.basename);
    auto dirname = path_dirname(c.path);
    EXPECT_EQ(dirname ? *dirname : "!", c.dirname);
    auto extname = path_extname(c.path);
    EXPECT_EQ(extname ? *extname : "!", c.extname);
  }
  EXPECT_EQ(*path_basename("/a/todo.md", std::string(".md")), "todo");
  // The suffix stays when it is the whole name, since removing it would leave nothing.
  EXPECT_EQ(*path_basename("/a/.md", std::string(".md")), ".md");
  EXPECT_EQ(path_basename("/", std::nullopt).error(), "Could not get path basename");
  EXPECT_EQ(path_extname("a").error(), "Could not get path extension");
  EXPECT_EQ(path_dirname("a").error(), "Could not get path dirname");
}

TEST(PathCommands, JoinNormalizeResolve) {
  EXPECT_EQ(path_join({"/home/ada", "notes", "../inbox", "./a.md"}), "/home/ada/inbox/a.md");
  EXPECT_EQ(path_join({"notes", "/etc", "hosts"}), "/etc/hosts");  // an absolute part starts over
  EXPECT_EQ(path_join({"a", "", "b/"}), "a/b");
  EXPECT_EQ(path_normalize("a//b/./c/.."), "a/b");
  EXPECT_EQ(path_normalize("a/.."), ".");
  EXPECT_EQ(path_normalize(""), ".");
  EXPECT_TRUE(path_is_absolute("/a"));
  EXPECT_FALSE(path_is_absolute("a/b"));
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  // The expected path is built from the real current folder, so the test passes wherever it is
  // started.
  EXPECT_EQ(path_resolve({"x", "../y"}), path_join({cwd, "y"}));
  EXPECT_EQ(path_resolve({"/tmp", "z"}), "/tmp/z");
}

}  // namespace
}  // namespace quivet
