// A local process that swaps a folder inside the vault for a link to elsewhere, while
// notes are read and written, must never make the program read or write outside.
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/command_runner.hpp"
#include "commands/files.hpp"
#include "vault/beneath.hpp"
#include "vault/vault_paths.hpp"

namespace quivet {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::write_text;

const std::string kOutsideText = "outside secret";

// Everything below `folder`: relative path, then the file's text (folders: "/").
std::map<std::string, std::string> contents_of(const fs::path& folder) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
    std::string relative = fs::relative(it->path(), folder).string();
    out[relative] = it->is_directory() ? "/" : read_text(it->path());
  }
  return out;
}

class LinkSwap : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    use_openat2(GetParam());
    fs::create_directories(root / "sub/deep");
    write_text(root / "sub/note.md", "inside");
    write_text(root / "sub/deep/d.md", "inside");
    fs::create_directories(outside / "deep");
    write_text(outside / "note.md", kOutsideText);
    write_text(outside / "deep/d.md", kOutsideText);
    write_text(outside / "victim.md", kOutsideText);
    fs::create_directory_symlink(outside, root / "swap");
    before = contents_of(outside);
  }
  void TearDown() override { use_openat2(true); }

  testing::TempDir dir;
  fs::path root = dir / "vault";
  fs::path outside = dir / "outside";
  std::map<std::string, std::string> before;
};

// One thread keeps exchanging "sub" with a link to the outside folder (each exchange is
// atomic, so at every instant "sub" is one or the other) while another reads and writes
// through every vault routine. Outside stays byte for byte as it was, and no read ever
// returns its text.
TEST_P(LinkSwap, NothingOutsideIsReadOrWritten) {
  Vault vault = testing::make_vault(root);
  std::atomic<bool> stop{false};
  std::atomic<long> swaps{0};
  std::thread swapper([&] {
    int folder = ::open(root.c_str(), O_RDONLY | O_DIRECTORY);
    while (!stop) {
      if (::renameat2(folder, "sub", folder, "swap", RENAME_EXCHANGE) == 0) ++swaps;
    }
    ::close(folder);
  });

  long leaked_reads = 0, refused = 0, succeeded = 0;
  auto note = [&](const auto& result) {
    if (result.ok())
      ++succeeded;
    else if (result.error() == "Path outside vault")
      ++refused;
  };
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  for (int round = 0; std::chrono::steady_clock::now() < deadline; ++round) {
    std::string n = std::to_string(round);
    note(write_vault_file(vault, "sub/note.md", "inside " + n));
    note(write_vault_file(vault, "sub/deep/d.md", "inside " + n));
    note(write_vault_file(vault, "sub/fresh/new-" + n + ".md", "inside"));
    note(publish_vault_file(vault, "sub/fresh/published-" + n + ".md", "inside"));
    for (const char* path : {"sub/note.md", "sub/deep/d.md"}) {
      auto text = read_vault_file(vault, path);
      if (text && text->find(kOutsideText) != std::string::npos) ++leaked_reads;
      auto encoded = read_vault_file_base64(vault, path, 1 << 20);
      if (encoded && *encoded == "b3V0c2lkZSBzZWNyZXQ=") ++leaked_reads;
    }
    note(create_vault_file(vault, "sub/created-" + n + ".md"));
    note(rename_vault_path(vault, "sub/created-" + n + ".md", "sub/renamed-" + n + ".md"));
    note(delete_vault_file(vault, "sub/victim.md"));
    note(delete_vault_file(vault, "sub/renamed-" + n + ".md"));
    note(create_vault_subfolder(vault, "sub/made-" + n + "/x"));
    note(delete_vault_subfolder(vault, "sub/deep"));
    note(delete_vault_subfolder(vault, "sub/made-" + n));
    auto copy = duplicate_vault_file(vault, "sub/note.md");
    if (copy) note(delete_vault_file(vault, *copy));
    note(write_asset(vault, "sub/note.md", "assets", "p.png", "png"));
    note(delete_vault_asset(vault, "sub/assets/p.png"));
  }
  stop = true;
  swapper.join();

  EXPECT_EQ(leaked_reads, 0);
  EXPECT_EQ(contents_of(outside), before);
  // The race really ran: both the real folder and the link were met.
  EXPECT_GT(swaps, 100);
  EXPECT_GT(succeeded, 0);
  EXPECT_GT(refused, 0);
}

// The stored vault folder itself may be a link (the user chose it); only links below it
// are refused, in whichever form the kernel resolves them.
TEST_P(LinkSwap, VaultFolderMayItselfBeALink) {
  fs::create_directory_symlink(root, dir / "vault-link");
  Vault vault = testing::make_vault(dir / "vault-link");
  ASSERT_TRUE(write_vault_file(vault, "sub/new/n.md", "new"));
  EXPECT_EQ(*read_vault_file(vault, "sub/new/n.md"), "new");
  EXPECT_EQ(read_text(root / "sub/new/n.md"), "new");
  EXPECT_EQ(read_vault_file(vault, "swap/note.md").error(), "Path outside vault");
  EXPECT_EQ(write_vault_file(vault, "swap/note.md", "x").error(), "Path outside vault");
  EXPECT_EQ(contents_of(outside), before);
}

INSTANTIATE_TEST_SUITE_P(Openat2AndWalk, LinkSwap, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Openat2" : "ComponentWalk"; });

}  // namespace
}  // namespace quivet
