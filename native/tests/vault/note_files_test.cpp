/*
 * Exercises reading, writing, creating, deleting, renaming and duplicating notes, partly through
 * commands and partly by calling the vault routines directly. Each test starts from a fresh vault
 * with a.md and an empty sub folder, then checks the reply, the file content and often the folder
 * listing, which exposes leftover temporary files. Some tests change state of the thread or
 * process, such as capabilities, the file-size limit or a signal handler, and must put it back
 * before they go on. Error texts are compared exactly, so a changed message fails here as well.
 */
#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <thread>
#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <sys/stat.h>
#include <utime.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/command_runner.hpp"
#include "commands/files.hpp"
#include "vault/safe_write.hpp"
#include "vault/vault_paths.hpp"

namespace quivet {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::read_text;
using testing::write_text;

// The text of a.md is 8 bytes long, and later tests rely on both its wording and its size.
class NoteFiles : public testing::AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    root = temp / "vault";
    fs::create_directories(root / "sub");
    write_text(root / "a.md", "old text");
    vault = register_vault(root);
  }
  // Builds the arguments shared by commands that take one path; a caller may add further keys to
  // the result.
  json at(const std::string& relative_path) { return {{"vaultId", "v1"}, {"relativePath", relative_path}}; }
  // Sorted because directory iteration has no defined order. Hidden entries are included, so a
  // leftover temporary file shows up whatever its name.
  std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  fs::path root;
  Vault vault;
};

// Every write is refused in a read-only vault before its path is looked at, and the
// vault lookup comes before that.
TEST_F(NoteFiles, ReadonlyVaultRefusesEveryWriteBeforeThePath) {
  // Registers the same folder a second time under another id, so the refused writes and the
  // permitted reads concern the same a.md.
  register_vault(root, VaultMode::Readonly, "ro");
  const std::string outside = "../outside.md";
  struct Case {
    std::string command;
    json args;
  } writes[] = {
      {"file_write", {{"relativePath", outside}, {"content", "x"}}},
      {"file_create", {{"relativePath", outside}}},
      {"file_delete", {{"relativePath", "missing.md"}}},
      {"file_rename", {{"oldPath", outside}, {"newPath", "b.md"}}},
      {"folder_create", {{"relativePath", outside}}},
      {"folder_delete", {{"relativePath", ""}}},
      {"file_duplicate", {{"relativePath", outside}}},
      {"file_import", {{"sourcePaths", json::array()}, {"targetParent", outside}}},
      {"asset_write",
       {{"docRelativePath", "a.md"}, {"assetsDir", outside}, {"fileName", "x.png"}, {"dataBase64", "AAAA"}}},
      {"asset_delete", {{"relativePath", outside}}},
  };
  // Takes a copy of each case because the vault id is filled in twice. Several of these calls
  // would fail for other reasons in a writable vault, and the import of no sources would succeed,
  // so the read-only error proves which check comes first.
  for (auto c : writes) {
    c.args["vaultId"] = "ro";
    auto refused = testing::invoke(app, c.command, c.args);
    EXPECT_EQ(refused.error(), "Vault is readonly") << c.command;
    EXPECT_EQ(refused.kind, ErrorKind::ReadOnly) << c.command;
    c.args["vaultId"] = "nope";
    auto missing = testing::invoke(app, c.command, c.args);
    EXPECT_EQ(missing.error(), "Vault not found: nope") << c.command;
    EXPECT_EQ(missing.kind, ErrorKind::VaultNotFound) << c.command;
  }
  EXPECT_EQ(read_text(root / "a.md"), "old text");

  json read = {{"vaultId", "ro"}, {"relativePath", "a.md"}};
  EXPECT_EQ(testing::invoke(app, "file_read", read).value(), "old text");
  EXPECT_TRUE(testing::invoke(app, "file_stat", read).ok);
  EXPECT_EQ(testing::invoke(app, "file_read_base64", read).value(), "b2xkIHRleHQ=");
}

TEST_F(NoteFiles, WriteCreatesFoldersAndReplacesTheNote) {
  json args = at("a/b/c.md");
  // A byte order mark and a Windows line end must come back byte for byte; neither writing nor
  // reading may normalise them.
  args["content"] = "\xEF\xBB\xBFhello\r\n";
  ASSERT_TRUE(testing::invoke(app, "file_write", args).ok);
  EXPECT_EQ(read_text(root / "a/b/c.md"), "\xEF\xBB\xBFhello\r\n");
  EXPECT_EQ(testing::invoke(app, "file_read", at("a/b/c.md")).value(), "\xEF\xBB\xBFhello\r\n");

  // An unusual mode makes it visible if the replacement file gets default permissions instead of
  // those of the old note.
  fs::permissions(root / "a.md", fs::perms(0640));
  ASSERT_TRUE(write_vault_file(vault, "a.md", "new text"));
  EXPECT_EQ(read_text(root / "a.md"), "new text");
  EXPECT_EQ(fs::status(root / "a.md").permissions(), fs::perms(0640));
  EXPECT_EQ(names_in(root), (std::vector<std::string>{"a", "a.md", "sub"}));

  EXPECT_EQ(write_vault_file(vault, "sub", "x").error(), "Failed to write sub: Is a directory (os error 21)");
  EXPECT_EQ(write_vault_file(vault, "../x.md", "x").error(), "Path outside vault");
}

// Permission checks as an ordinary user meets them, on this thread only (capabilities are
// per thread), also when the tests run as root.
class WithoutPrivileges {
 public:
  // Saves the thread's capabilities and clears the effective set. The permitted set stays, because
  // the kernel would not let the destructor raise the effective set again without it.
  WithoutPrivileges() {
    ::syscall(SYS_capget, &header_, saved_);
    __user_cap_data_struct cleared[2] = {saved_[0], saved_[1]};
    cleared[0].effective = cleared[1].effective = 0;
    ::syscall(SYS_capset, &header_, cleared);
  }
  ~WithoutPrivileges() { ::syscall(SYS_capset, &header_, saved_); }

 private:
  // Process id 0 means the calling thread. Version 3 of this interface spreads the 64 capability
  // bits over two data structures, hence the arrays of two.
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved_[2]{};
};

// A note with other names, or in a folder that refuses new files, is rewritten in its own
// file: every name sees the new text, and nothing is left beside it or in the recovery folder.
TEST_F(NoteFiles, WriteKeepsHardLinksAndWorksInAFolderThatRefusesNewFiles) {
  // Replacing a.md by renaming a new file over it would leave this second name with the old text
  // and lower the link count to 1.
  fs::create_hard_link(root / "a.md", temp / "outside-link.md");
  ASSERT_TRUE(write_vault_file(vault, "a.md", "linked text"));
  EXPECT_EQ(read_text(temp / "outside-link.md"), "linked text");
  EXPECT_EQ(fs::hard_link_count(root / "a.md"), 2u);

  write_text(root / "sub/n.md", "a longer old text");
  // Without write permission on the folder no temporary file can be made beside n.md, although the
  // note itself is still writable.
  fs::permissions(root / "sub", fs::perms(0555));
  {
    // Root would pass the permission checks, so the expected refusals need this object alive; the
    // block ends its effect.
    WithoutPrivileges user;
    // One text is shorter than the old note and one is longer. If the file were not cut to length,
    // "short" over "a longer old text" would read "shortger old text".
    for (std::string text : {"short", "much longer than the old text"}) {
      Status written = write_vault_file(vault, "sub/n.md", text);
      ASSERT_TRUE(written) << written.error();
      EXPECT_EQ(read_text(root / "sub/n.md"), text);
    }
    // A new note there is still refused, and so is a note that is itself read-only.
    EXPECT_THAT(write_vault_file(vault, "sub/new.md", "x").error(), ::testing::HasSubstr("Permission denied"));
    // The owner may change the mode even without privileges, so this works inside the block.
    fs::permissions(root / "sub/n.md", fs::perms(0444));
    EXPECT_THAT(write_vault_file(vault, "sub/n.md", "x").error(), ::testing::HasSubstr("Permission denied"));
    EXPECT_EQ(read_text(root / "sub/n.md"), "much longer than the old text");
  }
  // Write permission has to return before the temporary folder can be cleaned up by an ordinary
  // user.
  fs::permissions(root / "sub", fs::perms(0755));
  EXPECT_EQ(names_in(root / "sub"), (std::vector<std::string>{"n.md"}));
  // The folder may not exist at all when no rewrite needed it, so absent and empty both count as
  // clean.
  auto recovery = rewrite_recovery_folder();
  ASSERT_TRUE(recovery);
  EXPECT_TRUE(!fs::exists(*recovery) || fs::is_empty(*recovery));
}

// A write that fails part-way (here: the file-size limit hit after some bytes went
// out) leaves the old note whole and no temporary file behind.
TEST_F(NoteFiles, WriteFailingPartWayLeavesTheOldNote) {
  // Kept so that the limit can be restored; it holds for the whole process, not just this test.
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Exceeding the limit raises SIGXFSZ, which ends the process by default. Ignored, it lets the
  // write fail with error 27 instead.
  auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit limited = saved;
  // Only the soft limit is lowered, since an ordinary process could not raise the hard limit
  // again. Of the 100000 bytes at most 4096 fit into one file.
  limited.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
  Status written = write_vault_file(vault, "a.md", std::string(100000, 'x'));
  // Limit and handler are restored before the assertions, so a failure cannot carry them into
  // later tests.
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous_handler);

  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "Failed to write a.md: File too large (os error 27)");
  EXPECT_EQ(read_text(root / "a.md"), "old text");
  EXPECT_EQ(names_in(root), (std::vector<std::string>{"a.md", "sub"}));
}

// Writers on several threads (the agent interface's pool) and a reader: the reader
// only ever sees one whole version, and no temporary file stays behind.
TEST_F(NoteFiles, ConcurrentWritesNeverShowAMix) {
  // Six texts of 200000 equal letters, so a mix of two versions or a cut one matches none of them.
  // The original text is added last because the reader may meet it before the first write.
  std::vector<std::string> versions;
  for (char c = 'a'; c < 'a' + 6; ++c) versions.push_back(std::string(200000, c));
  versions.push_back("old text");
  std::atomic<bool> done{false};
  std::atomic<int> mixed{0};
  std::thread reader([&] {
    while (!done) {
      auto text = read_vault_file(vault, "a.md");
      // A failed read counts as mixed too, so the note must not be missing even for a moment while
      // it is replaced.
      if (!text || std::find(versions.begin(), versions.end(), *text) == versions.end()) ++mixed;
    }
  });
  std::vector<std::thread> writers;
  // Stops one short of the end, leaving out the original text: six writers with five rounds each
  // make 30 writes.
  for (size_t i = 0; i + 1 < versions.size(); ++i)
    writers.emplace_back([&, i] {
      for (int round = 0; round < 5; ++round) EXPECT_TRUE(write_vault_file(vault, "a.md", versions[i]));
    });
  for (auto& writer : writers) writer.join();
  // Set after the writers are joined, so the reader overlaps with all of them and then ends.
  done = true;
  reader.join();
  EXPECT_EQ(mixed, 0);
  EXPECT_EQ(names_in(root), (std::vector<std::string>{"a.md", "sub"}));
}

TEST_F(NoteFiles, ReadFailuresNameThePath) {
  // C3 opens a two-byte sequence, but 28 is a plain bracket and no continuation byte, so the text
  // is not valid UTF-8.
  write_text(root / "bad.md", "ok \xC3\x28");
  EXPECT_EQ(testing::invoke(app, "file_read", at("bad.md")).error(),
            "Failed to read bad.md: stream did not contain valid UTF-8");
  EXPECT_EQ(testing::invoke(app, "file_read", at("sub")).error(), "Failed to read sub: Is a directory (os error 21)");
  EXPECT_EQ(testing::invoke(app, "file_read", at("nope.md")).error(),
            "Failed to read nope.md: No such file or directory (os error 2)");
  // The backslash is treated as a separator in the path check, so this climbs out of the vault
  // like "../x".
  EXPECT_EQ(testing::invoke(app, "file_read", at("..\\x")).error(), "Path outside vault");
}

TEST_F(NoteFiles, StatGivesSizeAndTruncatedMilliseconds) {
  // UTIME_OMIT leaves the access time alone. The 123999999 ns are cut to 123 ms; rounding would
  // give 124.
  struct timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 123999999}};
  ASSERT_EQ(utimensat(AT_FDCWD, (root / "a.md").c_str(), times, 0), 0);
  auto reply = testing::invoke(app, "file_stat", at("a.md"));
  EXPECT_EQ(reply.json, R"({"sizeBytes":8,"modifiedMs":1700000000123})");

  // A time before 1970 is reported as 0 rather than as a negative number, and a folder has size 0
  // whatever the file system says.
  struct timespec before_1970[2] = {{0, UTIME_OMIT}, {-5000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, (root / "sub").c_str(), before_1970, 0), 0);
  EXPECT_EQ(testing::invoke(app, "file_stat", at("sub")).json, R"({"sizeBytes":0,"modifiedMs":0})");
  EXPECT_EQ(testing::invoke(app, "file_stat", at("nope.md")).error(), "No such file or directory (os error 2)");
  EXPECT_EQ(testing::invoke(app, "file_stat", at("nope/x.md")).error(), "No such file or directory (os error 2)");
}

TEST_F(NoteFiles, CreateNeverTouchesAnExistingEntry) {
  // Missing parent folders are made on the way, and the new note is empty.
  ASSERT_TRUE(testing::invoke(app, "file_create", at("new/deep/n.md")).ok);
  EXPECT_EQ(fs::file_size(root / "new/deep/n.md"), 0u);
  // A folder of that name blocks the creation just as a file does, with the same message.
  EXPECT_EQ(testing::invoke(app, "file_create", at("sub")).error(), "File already exists: sub");
  EXPECT_EQ(testing::invoke(app, "file_create", at("a.md")).error(), "File already exists: a.md");
  EXPECT_EQ(read_text(root / "a.md"), "old text");
}

TEST_F(NoteFiles, DeleteRemovesFilesAndFolderDeleteFolders) {
  fs::create_directories(temp / "outside");
  write_text(temp / "outside/keep.md", "keep");
  write_text(root / "sub/inner/n.md", "n");
  // Deleting sub must remove this link itself and not descend through it; keep.md outside shows
  // the difference.
  fs::create_directory_symlink(temp / "outside", root / "sub/link");

  EXPECT_EQ(testing::invoke(app, "file_delete", at("sub")).error(), "Failed to delete sub: Is a directory (os error 21)");
  EXPECT_EQ(testing::invoke(app, "folder_delete", at("a.md")).error(),
            "Failed to delete a.md: Not a directory (os error 20)");
  EXPECT_EQ(testing::invoke(app, "file_delete", at("nope.md")).error(),
            "Failed to delete nope.md: No such file or directory (os error 2)");
  // The first three all lead back to the vault root, and "a/.." does so although no folder a
  // exists. "/" is absolute and is refused earlier as outside.
  for (std::string root_path : {"", ".", "a/..", "/"}) {
    std::string expected = root_path == "/" ? "Path outside vault" : "Cannot delete vault root";
    EXPECT_EQ(testing::invoke(app, "folder_delete", at(root_path)).error(), expected) << root_path;
  }
  EXPECT_EQ(testing::invoke(app, "folder_delete", at("sub/link")).error(), "Path outside vault");

  // Removing a name depends on the permissions of the folder, so a read-only note can be deleted.
  fs::permissions(root / "a.md", fs::perms(0444));
  ASSERT_TRUE(testing::invoke(app, "file_delete", at("a.md")).ok);
  EXPECT_FALSE(fs::exists(root / "a.md"));
  ASSERT_TRUE(testing::invoke(app, "folder_delete", at("sub")).ok);
  EXPECT_FALSE(fs::exists(root / "sub"));
  EXPECT_EQ(read_text(temp / "outside/keep.md"), "keep");
}

// Creating a folder that exists, the vault root included, succeeds. A file at the path itself gets
// its own message, while a file in the middle of the path surfaces as the system's error.
TEST_F(NoteFiles, FolderCreate) {
  ASSERT_TRUE(testing::invoke(app, "folder_create", at("x/y/z")).ok);
  EXPECT_TRUE(fs::is_directory(root / "x/y/z"));
  EXPECT_TRUE(testing::invoke(app, "folder_create", at("sub")).ok);
  EXPECT_TRUE(testing::invoke(app, "folder_create", at("")).ok);
  EXPECT_EQ(testing::invoke(app, "folder_create", at("a.md")).error(),
            "Cannot create folder \u2014 a file already exists at a.md");
  EXPECT_EQ(testing::invoke(app, "folder_create", at("a.md/deeper")).error(),
            "Failed to create folder a.md/deeper: Not a directory (os error 20)");
}

TEST_F(NoteFiles, FailuresKeepTheirKind) {
  write_text(root / "b.md", "b");
  // The link leads to the folder above the vault, so "out/x.md" looks like an inner path and is
  // caught when the link is met.
  fs::create_directory_symlink(temp.path(), root / "out");
  // Deleting the vault root is classed as bad input, not as a path outside. A system error without
  // a kind of its own, such as deleting a folder as a file, ends up as Io.
  const std::tuple<std::string, json, ErrorKind> cases[] = {
      {"file_rename", {{"vaultId", "v1"}, {"oldPath", "a.md"}, {"newPath", "b.md"}}, ErrorKind::AlreadyExists},
      {"file_create", at("b.md"), ErrorKind::AlreadyExists},
      {"folder_create", at("a.md"), ErrorKind::AlreadyExists},
      {"file_read", at("nope.md"), ErrorKind::NotFound},
      {"file_delete", at("nope.md"), ErrorKind::NotFound},
      {"file_read", at("../a.md"), ErrorKind::OutsideVault},
      {"file_read", at("out/x.md"), ErrorKind::OutsideVault},
      {"folder_delete", at(""), ErrorKind::InvalidInput},
      {"file_delete", at("sub"), ErrorKind::Io},
  };
  for (const auto& [command, payload, kind] : cases) {
    auto reply = testing::invoke(app, command, payload);
    EXPECT_FALSE(reply.ok) << command << " " << payload.dump();
    EXPECT_EQ(reply.kind, kind) << command << " " << payload.dump() << ": " << reply.json;
  }
}

TEST_F(NoteFiles, RenameNeverReplacesAnEntry) {
  write_text(root / "b.md", "b");
  auto rename = [&](const std::string& from, const std::string& to) {
    return testing::invoke(app, "file_rename", {{"vaultId", "v1"}, {"oldPath", from}, {"newPath", to}});
  };
  EXPECT_EQ(rename("a.md", "b.md").error(), "A file already exists at: b.md");
  EXPECT_EQ(rename("a.md", "sub").error(), "A file already exists at: sub");
  EXPECT_EQ(read_text(root / "b.md"), "b");
  // Both paths name the same note once "./" is dropped, so this succeeds and must not count as a
  // collision with itself.
  EXPECT_TRUE(rename("a.md", "./a.md").ok);
  EXPECT_EQ(read_text(root / "a.md"), "old text");
  EXPECT_EQ(rename("nope.md", "n.md").error(),
            "Failed to rename nope.md \u2192 n.md: No such file or directory (os error 2)");
  EXPECT_EQ(rename("a.md", "../a.md").error(), "Path outside vault");

  // Folders can be renamed too, and the missing parents of the target are created first.
  ASSERT_TRUE(rename("sub", "moved/deeper/sub").ok);
  EXPECT_TRUE(fs::is_directory(root / "moved/deeper/sub"));
  // A change of case alone must not be mistaken for an existing target.
  ASSERT_TRUE(rename("a.md", "A.md").ok);
  EXPECT_EQ(read_text(root / "A.md"), "old text");
}

TEST_F(NoteFiles, DuplicateNamesCopiesUpToTheLimit) {
  write_text(root / "notes/plan.md", "plan");
  // A narrow mode shows below that a copy takes over the permissions of its source.
  fs::permissions(root / "notes/plan.md", fs::perms(0600));
  write_text(root / "archive.tar.gz", "gz");
  write_text(root / ".env", "env");
  write_text(root / "trailing.", "t");
  auto duplicate = [&](const std::string& path) { return testing::invoke(app, "file_duplicate", at(path)); };

  EXPECT_EQ(duplicate("notes/plan.md").value(), "notes/plan copie.md");
  EXPECT_EQ(duplicate("notes/plan.md").value(), "notes/plan copie 2.md");
  EXPECT_EQ(read_text(root / "notes/plan copie 2.md"), "plan");
  EXPECT_EQ(fs::status(root / "notes/plan copie 2.md").permissions(), fs::perms(0600));
  // The suffix goes before the last dot. A leading dot starts no extension, so ".env" gets it at
  // the end, and a final dot counts as an empty extension that is kept.
  EXPECT_EQ(duplicate("archive.tar.gz").value(), "archive.tar copie.gz");
  EXPECT_EQ(duplicate(".env").value(), ".env copie");
  EXPECT_EQ(duplicate("trailing.").value(), "trailing copie.");
  // The note in notes is found, but the copy's path has no folder part, so it is named at the
  // vault root.
  EXPECT_EQ(duplicate("notes\\plan.md").value(), "plan copie.md");  // only "/" marks the folder part
  EXPECT_EQ(duplicate("nope.md").error(), "File not found: nope.md");
  EXPECT_EQ(duplicate("sub").error(), "Cannot duplicate a directory: sub");

  // The two copies made above hold "copie" and "copie 2"; filling 3 to 100 takes all 100 names.
  for (int n = 3; n <= 100; ++n) write_text(root / ("notes/plan copie " + std::to_string(n) + ".md"), "");
  EXPECT_EQ(duplicate("notes/plan.md").error(), "Too many duplicates \u2014 clean up the directory first");
}

// The cap is inclusive: ten bytes pass a cap of 10, and a cap of 9 gives an error naming the
// file's size, not the cap.
TEST_F(NoteFiles, Base64ReadStopsAtTheCap) {
  write_text(root / "ten.bin", "0123456789");
  EXPECT_EQ(*read_vault_file_base64(vault, "ten.bin", 10), "MDEyMzQ1Njc4OQ==");
  EXPECT_EQ(read_vault_file_base64(vault, "ten.bin", 9).error(), "File too large: 10 bytes");
  EXPECT_EQ(read_vault_file_base64(vault, "nope", 9).error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace quivet
