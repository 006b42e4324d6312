// A FIFO or a device named like a note must give an error at once, never hang or fill
// memory, and is never listed.
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <gtest/gtest.h>

#include "support/command_runner.hpp"
#include "commands/files.hpp"
#include "vault/vault_paths.hpp"

namespace quivet {
namespace {

namespace fs = std::filesystem;

// Builds a vault with one ordinary note next to FIFOs and, where the system permits, a character
// device, then runs the read, duplicate and scan routines against it. SetUp makes the entries
// before it registers the vault, and specials() hands the read test those that exist on this
// machine. Nothing writes to the pipes, so a blocking open would show as a hung test.
class SpecialFiles : public testing::AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    root = temp / "vault";
    fs::create_directories(root / "sub");
    testing::write_text(root / "note.md", "text");
    ASSERT_EQ(::mkfifo((root / "pipe.md").c_str(), 0644), 0);
    ASSERT_EQ(::mkfifo((root / "sub/pipe.md").c_str(), 0644), 0);
    // /dev/zero's own device numbers: endless when read.
    has_device = ::mknod((root / "zero.md").c_str(), S_IFCHR | 0666, makedev(1, 5)) == 0;
    vault = register_vault(root);
  }
  // mknod for a device needs a privilege that ordinary users lack, so zero.md is listed only when
  // SetUp managed to create it.
  std::vector<std::string> specials() const {
    if (has_device) return {"pipe.md", "sub/pipe.md", "zero.md"};
    return {"pipe.md", "sub/pipe.md"};
  }
  fs::path root;
  Vault vault;
  bool has_device = false;
};

TEST_F(SpecialFiles, ReadsRefuseWithoutBlocking) {
  for (const std::string& path : specials()) {
    EXPECT_EQ(read_vault_file(vault, path).error(), "Failed to read " + path + ": Not a regular file") << path;
    // The base64 read gives the bare reason, while the calls around it put the action and the path
    // in front.
    EXPECT_EQ(read_vault_file_base64(vault, path, 1 << 20).error(), "Not a regular file") << path;
    EXPECT_EQ(duplicate_vault_file(vault, path).error(), "Failed to duplicate " + path + ": Not a regular file")
        << path;
    auto reply = testing::invoke(app, "file_read", {{"vaultId", "v1"}, {"relativePath", path}});
    EXPECT_EQ(reply.error(), "Failed to read " + path + ": Not a regular file") << path;
  }
  EXPECT_EQ(*read_vault_file(vault, "note.md"), "text");
}

TEST_F(SpecialFiles, NeverListed) {
  for (bool markdown_only : {true, false}) {
    auto tree = scan_vault(vault, markdown_only);
    ASSERT_TRUE(tree) << tree.error();
    // With markdown only, sub is dropped because it holds nothing but a pipe; otherwise it comes
    // first, without children, and note.md second.
    ASSERT_EQ(tree->children.size(), markdown_only ? 1u : 2u);
    EXPECT_EQ(tree->children.back().relative_path, "note.md");
    if (!markdown_only) {
      EXPECT_TRUE(tree->children.front().children.empty());
    }
  }
}

}  // namespace
}  // namespace quivet
