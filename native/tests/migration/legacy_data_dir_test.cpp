/*
 * Checks that migrate_legacy_data_dir copies config.json, settings.json and
 * frontmatter-state.json, in that order, from an earlier data folder into the current one, and
 * only where the current one has no such entry. Each test lays out the folders under a temporary
 * directory, calls run() and compares the returned log messages with what is on disk. Calling
 * run() again plays the part of a later program start.
 */
#include "migration/legacy_data_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/command_runner.hpp"

namespace quivet {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using namespace quivet::testing;

class LegacyDataDir : public AppFixture {
 protected:
  // Gives the path only; the folder exists once a test puts something there.
  std::filesystem::path earlier() const { return temp.path() / "config" / "com.zelto.vardeck"; }
  std::vector<std::string> run() {
    // Must be in place before the migration runs, or its messages would be missed.
    LogCapture log("quivet_lib::migration");
    migrate_legacy_data_dir(app);
    return log.messages();
  }
};

TEST_F(LegacyDataDir, NoEarlierOrEmptyEarlierFolderDoesNothing) {
  EXPECT_THAT(run(), IsEmpty());
  std::filesystem::create_directories(earlier());
  // A backup is not among the migrated names, so a folder holding nothing else counts as empty: no
  // message, and the current folder is not even created.
  write_text(earlier() / "config.json.bak", "old");
  EXPECT_THAT(run(), IsEmpty());
  EXPECT_FALSE(std::filesystem::exists(config_dir));
}

TEST_F(LegacyDataDir, CopiesOnlyWhatTheCurrentFolderLacks) {
  write_text(earlier() / "config.json", "earlier config");
  write_text(earlier() / "settings.json", "earlier settings");
  write_text(earlier() / "frontmatter-state.json", "{}");
  write_text(earlier() / "settings.json.bak", "bak");
  // What counts is that the file exists, not its size, so the earlier config must not replace it.
  write_text(config_dir / "config.json", "");  // empty, still the user's

  EXPECT_THAT(run(), ElementsAre("info [migration] copied settings.json from legacy data dir",
                                 "info [migration] copied frontmatter-state.json from legacy data dir"));
  EXPECT_EQ(read_text(config_dir / "config.json"), "");
  EXPECT_EQ(read_text(config_dir / "settings.json"), "earlier settings");
  EXPECT_EQ(read_text(config_dir / "frontmatter-state.json"), "{}");
  EXPECT_FALSE(std::filesystem::exists(config_dir / "settings.json.bak"));

  // A second start copies nothing; a deleted file comes back at the next one.
  EXPECT_THAT(run(), IsEmpty());
  // No record is kept of an earlier migration; the missing file alone triggers the copy.
  std::filesystem::remove(config_dir / "config.json");
  EXPECT_THAT(run(), ElementsAre("info [migration] copied config.json from legacy data dir"));
  EXPECT_EQ(read_text(config_dir / "config.json"), "earlier config");
  EXPECT_EQ(read_text(earlier() / "config.json"), "earlier config");
  EXPECT_EQ(read_text(earlier() / "settings.json"), "earlier settings");
}

TEST_F(LegacyDataDir, CreatesTheCurrentFolderForTheFirstCopy) {
  write_text(earlier() / "settings.json", "s");
  EXPECT_THAT(run(), ElementsAre("info [migration] copied settings.json from legacy data dir"));
  EXPECT_EQ(read_text(config_dir / "settings.json"), "s");
  EXPECT_FALSE(std::filesystem::exists(config_dir / "config.json"));
  EXPECT_FALSE(std::filesystem::exists(config_dir / "frontmatter-state.json"));
}

TEST_F(LegacyDataDir, OneFailedCopyDoesNotStopTheOthers) {
  // A folder under the file's name makes this copy fail while settings.json stays copyable.
  std::filesystem::create_directories(earlier() / "config.json");
  write_text(earlier() / "settings.json", "s");
  auto messages = run();
  ASSERT_EQ(messages.size(), 2u);
  // Only the start is compared, because the rest is the reason for the failure and can differ
  // between systems.
  EXPECT_THAT(messages[0], StartsWith("warning [migration] failed to copy config.json: "));
  EXPECT_EQ(messages[1], "info [migration] copied settings.json from legacy data dir");
}

TEST_F(LegacyDataDir, FolderThatCannotBeCreatedStopsTheCopies) {
  write_text(earlier() / "settings.json", "s");
  write_text(earlier() / "frontmatter-state.json", "{}");
  // Two files are waiting to be copied, yet one warning is expected: after the folder fails, the
  // second file is not tried.
  write_text(temp.path() / "config" / "com.zelto.quivet", "a file where the folder goes");
  // The name exists as a file, so the entries inside it cannot be read: the copy
  // tries to create the folder and fails.
  EXPECT_THAT(run(), ElementsAre(StartsWith("warning [migration] cannot create new data dir: ")));
}

TEST_F(LegacyDataDir, UnresolvableFolderIsLogged) {
  // Without a target folder nothing can be compared or copied, so the resolver's error is the only
  // message.
  app.set_config_dir_resolver([]() -> Result<std::filesystem::path> { return make_error("unknown path"); });
  EXPECT_THAT(run(), ElementsAre("warning [migration] cannot resolve app_config_dir: unknown path"));
}

}  // namespace
}  // namespace quivet
