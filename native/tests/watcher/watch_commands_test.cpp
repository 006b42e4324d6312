// The watch commands end to end: through the dispatcher, against real vault folders,
// with the disk-changed events the page would receive.
#include <cstdlib>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "store/config.hpp"
#include "commands/watcher.hpp"
#include "dispatch/dispatcher.hpp"
#include "app/host_setup.hpp"
#include "quivet/log.hpp"
#include "vault/vault_paths.hpp"
#include "watch_fixture.hpp"

namespace {

using namespace quivet;
using namespace watch_test;
using nlohmann::json;

using quivet::testing::invoke;
using quivet::testing::Reply;

// Holds one App and records its events for the test to inspect. The sink appends to events while
// the test thread reads, so both go through mutex. Tests call start_watch(), change files on disk,
// wait with eventually() or settle(), then check kinds.
class WatchCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("XDG_CONFIG_HOME", (base.path() / "config").c_str(), 1);
    setenv("HOME", (base.path() / "home").c_str(), 1);
    fs::create_directories(vault);
    fs::create_directories(second);
    // The resolver must return the folder that save_vaults() writes config.json into, or the
    // commands would not find v1 and v2.
    app.set_config_dir_resolver([dir = base.path() / "config"]() -> Result<fs::path> { return dir; });
    save_vaults({{"v1", "One", vault.string(), VaultMode::Edit, ""}, {"v2", "Two", second.string(), VaultMode::Edit, ""}});
    register_managed_states(app);
    // Looked up after register_managed_states(), which puts the state in the application.
    state = app.states().get<WatcherState>();
    // The sink captures this and uses mutex and events, so no event may arrive once the fixture is
    // being destroyed.
    app.set_event_sink([this](std::string_view name, const json& payload) {
      std::lock_guard lock(mutex);
      EXPECT_EQ(name, "disk-changed");
      events.push_back(payload);
    });
  }
  void TearDown() override {
    // Every watch thread ends before the application it reports to.
    watch_stop(state);
    // Waits rather than checks once, since a watch thread may still be finishing when watch_stop()
    // returns.
    EXPECT_TRUE(watch_threads_ended());
  }

  // Replaces the whole config, so a test can call it again to point v1 elsewhere before it starts
  // a watch. A failed ASSERT returns from this helper alone; the calling test carries on.
  void save_vaults(std::vector<Vault> vaults) {
    Config config = default_config();
    config.vaults = std::move(vaults);
    ASSERT_TRUE(save_config_to_path(base.path() / "config/config.json", config));
  }

  Reply watch(const std::string& vault_id, uint64_t min_generation) {
    return invoke(app, "watch_vault",
                  json{{"vaultId", vault_id}, {"minGeneration", min_generation}}.dump());
  }
  // Passing the current generation as the minimum gets the watch accepted, and the reply is that
  // number plus one.
  uint64_t start_watch(const std::string& vault_id = "v1") {
    Reply reply = watch(vault_id, state->generation());
    EXPECT_TRUE(reply.ok) << reply.value();
    return reply.value().get<uint64_t>();
  }

  // Returns a copy made under the lock, so callers can loop over it while new events arrive.
  std::vector<json> received() {
    std::lock_guard lock(mutex);
    return events;
  }
  // The last kind each path was reported with, over every event so far.
  std::map<std::string, std::string> latest_kinds() {
    // Later events overwrite earlier ones. Indexing the result with a path that was not reported
    // gives an empty string, so a check for "not removed" needs a reported() check beside it.
    std::map<std::string, std::string> kinds;
    for (const json& event : received())
      for (const json& change : event["changes"]) kinds[change["relativePath"]] = change["kind"];
    return kinds;
  }
  bool reported(const std::string& relative_path) { return latest_kinds().count(relative_path) != 0; }
  // The added slash keeps sibling names apart: ".git" matches ".git/index" but not ".gitignore".
  bool reported_below(const std::string& folder) {
    for (const auto& [relative, kind] : latest_kinds())
      if (relative == folder || relative.starts_with(folder + "/")) return true;
    return false;
  }
  // Events arrive in order: once a sentinel written last is reported, everything done
  // before it has been reported too, or never will be.
  void settle(const std::string& name = "sentinel.txt") {
    // A sentinel event still in events would satisfy this wait at once, so a test that settles
    // repeatedly clears events first.
    write_file(vault / name, std::to_string(++sentinels));
    ASSERT_TRUE(eventually([&] { return reported(name); })) << name;
  }

  // Declared before vault and second, whose initializers call base.path().
  TempFolder base;
  fs::path vault = base.path() / "vault";
  fs::path second = base.path() / "second";
  App app;
  WatcherState* state = nullptr;
  // mutex and events are declared after app and so destroyed before it, which is why TearDown has
  // to end the watch threads first.
  std::mutex mutex;
  std::vector<json> events;
  int sentinels = 0;
};

// A request is accepted when minGeneration is at least the current generation, and the new
// generation is minGeneration plus one: 10 while at 2 gives 11. A lower one, such as 11 while at
// 12, leaves the watch alone and still replies ok, with the current 12. The steps share one
// application, so their order matters.
TEST_F(WatchCommands, GenerationRules) {
  struct Step {
    const char* command;  // "vault:<id>" or "stop"
    uint64_t min_generation;
    std::optional<uint64_t> generation;  // none: the error below
    std::string error;
    std::string target_vault;  // after the step; "" for none
  };
  const Step steps[] = {
      {"vault:v1", 0, 1, "", "v1"},
      {"vault:v1", 1, 2, "", "v1"},
      {"vault:v2", 0, 2, "", "v1"},  // refused: the running watch stays
      {"vault:v2", 10, 11, "", "v2"},
      {"vault:v1", 11, 12, "", "v1"},
      {"vault:v2", 11, 12, "", "v1"},  // same minGeneration again: refused, no retarget
      {"vault:nope", 12, std::nullopt, "Vault not found: nope", "v1"},
      {"vault:v2", 12, 13, "", "v1"},  // the failed call still raised the generation
      {"stop", 0, std::nullopt, "", ""},
      {"vault:v2", 13, 14, "", "v2"},  // the generation survives a stop
  };
  for (const Step& step : steps) {
    std::string command = step.command;
    if (command == "stop") {
      Reply reply = invoke(app, "watch_stop", "{}");
      EXPECT_TRUE(reply.ok);
      EXPECT_TRUE(reply.value().is_null());
      EXPECT_FALSE(state->watching());
    } else {
      // substr(6) drops the six characters of "vault:" and leaves the vault id.
      Reply reply = watch(command.substr(6), step.min_generation);
      if (step.generation) {
        EXPECT_TRUE(reply.ok) << command;
        EXPECT_EQ(reply.value(), *step.generation) << command << " " << step.min_generation;
      } else {
        EXPECT_FALSE(reply.ok) << command;
        EXPECT_EQ(reply.value(), step.error) << command;
      }
    }
    // Checked after each step, because a refused or failed call must leave the earlier target in
    // place.
    EXPECT_EQ(state->target().vault_id, step.target_vault) << command << " " << step.min_generation;
  }
  // The watch left running reports with the generation that started it.
  fs::create_directories(second / "sub");
  // ASSERT, not EXPECT, since front() on an empty vector is undefined.
  ASSERT_TRUE(eventually([&] { return !received().empty(); }));
  EXPECT_EQ(received().front()["vaultId"], "v2");
  EXPECT_EQ(received().front()["generation"], 14);
}

// Numbers that are negative or fractional, a missing id and a string in place of a list are
// refused by argument name. Extra keys called state and app are ignored, so a payload cannot
// replace the host's own objects.
TEST_F(WatchCommands, ArgumentsAreDecodedAndHostValuesComeFromTheHost) {
  struct Case {
    const char* command;
    const char* payload;
    const char* error_start;  // "" when accepted
  };
  const Case cases[] = {
      {"watch_vault", R"({"vaultId":"v1","minGeneration":-1})", "invalid args `minGeneration` for command `watch_vault`: "},
      {"watch_vault", R"({"vaultId":"v1","minGeneration":1.5})", "invalid args `minGeneration` for command `watch_vault`: "},
      {"watch_vault", R"({"minGeneration":0})", "invalid args `vaultId` for command `watch_vault`: "},
      {"watch_paths", R"({"vaultId":"v1","relDirs":"sub","minGeneration":0})", "invalid args `relDirs` for command `watch_paths`: "},
      {"watch_vault", R"({"vaultId":"v1","minGeneration":0,"state":{"generation":99},"app":1})", ""},
      {"watch_stop", R"({"state":"x"})", ""},
  };
  for (const Case& c : cases) {
    Reply reply = invoke(app, c.command, c.payload);
    EXPECT_EQ(reply.ok, std::string(c.error_start).empty()) << c.payload;
    if (!reply.ok) {
      // Compares the beginning alone, leaving the decoder's wording after the colon free.
      EXPECT_TRUE(reply.value().get<std::string>().starts_with(c.error_start)) << reply.value();
    }
  }
  // One accepted watch gives 1: neither the refused payloads nor watch_stop raise the generation,
  // and the 99 in the payload has no effect.
  EXPECT_EQ(state->generation(), 1u);
}

// The note exists before the watch starts, so its writes count as modified, and both must fold
// into a single entry of the first event.
TEST_F(WatchCommands, TwoQuickWritesGiveOneModifiedChange) {
  write_file(vault / "note.md", "one");
  const uint64_t generation = start_watch();
  write_file(vault / "note.md", "two");
  write_file(vault / "note.md", "three");
  ASSERT_TRUE(eventually([&] { return !received().empty(); }));
  json first = received().front();
  EXPECT_EQ(first["vaultId"], "v1");
  EXPECT_EQ(first["generation"], generation);
  EXPECT_EQ(first["changes"], json::parse(R"([{"relativePath":"note.md","kind":"modified"}])"));
}

// The path is reported although the file existed neither before the batch nor after it.
TEST_F(WatchCommands, CreatedThenDeletedWithinABatchIsRemoved) {
  start_watch();
  write_file(vault / "brief.md", "x");
  fs::remove(vault / "brief.md");
  ASSERT_TRUE(eventually([&] { return reported("brief.md"); }));
  EXPECT_EQ(latest_kinds()["brief.md"], "removed");
}

TEST_F(WatchCommands, MoveGivesRemovedAndCreated) {
  write_file(vault / "a.md", "x");
  start_watch();
  ASSERT_TRUE(run("mv '" + (vault / "a.md").string() + "' '" + (vault / "b.md").string() + "'"));
  // Waits for both paths, as the two halves of the move could arrive in separate events.
  ASSERT_TRUE(eventually([&] { return reported("a.md") && reported("b.md"); }));
  EXPECT_EQ(latest_kinds()["a.md"], "removed");
  EXPECT_EQ(latest_kinds()["b.md"], "created");
}

// One shell command makes the folders and the file, leaving the watcher next to no time to pick up
// sub/deep before n.md appears in it.
TEST_F(WatchCommands, FileWrittenRightAfterMkdirIsReported) {
  start_watch();
  ASSERT_TRUE(run("mkdir -p '" + (vault / "sub/deep").string() + "' && echo hi > '" +
                  (vault / "sub/deep/n.md").string() + "'"));
  EXPECT_TRUE(eventually([&] { return reported("sub/deep/n.md"); }));
  // Either created or modified will do here; removed would be wrong, as the file is still there.
  EXPECT_NE(latest_kinds()["sub/deep/n.md"], "removed");
}

TEST_F(WatchCommands, IgnoredFoldersAndAtomicWriteTemporariesAreSilent) {
  // .git is there before the watch starts while node_modules appears during it, so ignoring is
  // tested for both.
  fs::create_directories(vault / ".git");
  start_watch();
  fs::create_directories(vault / "node_modules/pkg");
  write_file(vault / "node_modules/pkg/index.js", "x");
  write_file(vault / ".git/index", "x");
  write_file(vault / ".quivet-tmp-feedbeef.tmp", "x");
  fs::create_directories(vault / ".obsidian");
  write_file(vault / ".obsidian/app.json", "{}");
  write_file(vault / ".hidden.md", "x");
  Vault note_vault{"v1", "One", vault.string(), VaultMode::Edit, ""};
  ASSERT_TRUE(write_vault_file(note_vault, "saved.md", "through the atomic writer"));
  // The absence checks below mean something only once the sentinel, written last, has been
  // reported.
  settle();
  EXPECT_FALSE(reported_below("node_modules"));
  EXPECT_FALSE(reported_below(".git"));
  for (const auto& [relative, kind] : latest_kinds()) EXPECT_EQ(relative.find(".quivet-tmp-"), std::string::npos);
  // A leading dot alone does not make a path ignored.
  EXPECT_TRUE(reported(".obsidian/app.json"));
  EXPECT_TRUE(reported(".hidden.md"));
  EXPECT_TRUE(reported("saved.md"));
  EXPECT_NE(latest_kinds()["saved.md"], "removed");
}

TEST_F(WatchCommands, SavesOfOtherEditorsAreReported) {
  const std::string note = (vault / "note.md").string();
  write_file(vault / "note.md", "alpha\n");
  // The -c options supply an identity, so the commits do not depend on the user's git settings.
  // The trailing space lets subcommands be appended.
  const std::string git = "git -C '" + vault.string() + "' -c user.name=t -c user.email=t@example.com ";
  // Two commits are needed: HEAD~1 holds the note without the beta line, and the checkout case
  // below restores that version.
  bool have_git = run(git + "init -q && " + git + "add note.md && " + git + "commit -qm one && " +
                      "echo beta >> '" + note + "' && " + git + "commit -qam two");
  start_watch();
  struct Save {
    const char* style;
    std::string command;
  };
  const Save saves[] = {
      {"sed -i", "sed -i 's/alpha/gamma/' '" + note + "'"},
      // Rename the original away, write a new file, delete the backup.
      {"rename-replace", "mv '" + note + "' '" + note + "~' && printf 'delta\\n' > '" + note + "' && rm '" + note + "~'"},
      {"git checkout", git + "checkout -q HEAD~1 -- note.md"},
  };
  for (const Save& save : saves) {
    if (std::string(save.style) == "git checkout" && !have_git) continue;
    {
      // Clears earlier events so that this save alone can satisfy the waits. The block releases
      // the lock before received() takes it again; std::mutex is not recursive.
      std::lock_guard lock(mutex);
      events.clear();
    }
    ASSERT_TRUE(run(save.command)) << save.style;
    EXPECT_TRUE(eventually([&] { return reported("note.md"); })) << save.style;
    settle();
    // Checked after settle(), because a rename-replace may pass through a removed state before its
    // final kind is known.
    EXPECT_NE(latest_kinds()["note.md"], "removed") << save.style;
    EXPECT_FALSE(reported_below(".git")) << save.style;
  }
  // Without git the checkout case is skipped above, and the test fails here instead of passing
  // with less covered.
  EXPECT_TRUE(have_git) << "git is needed for the checkout case";
}

// The kind depends on whether the path existed before and after the batch, not on the steps
// between: saved.md and edited.md exist at the start, fresh.md does not.
TEST_F(WatchCommands, KindsCompareBeforeAndAfterTheBatch) {
  write_file(vault / "saved.md", "one");
  write_file(vault / "edited.md", "one");
  start_watch();
  // A note another program creates is new, so the tree shows it...
  write_file(vault / "fresh.md", "");
  write_file(vault / "fresh.md", "text");
  // ...and saves through our atomic writer or a rename dance are changes, so no rescan.
  Vault note_vault{"v1", "One", vault.string(), VaultMode::Edit, ""};
  ASSERT_TRUE(write_vault_file(note_vault, "saved.md", "two"));
  // An editor's rename dance, done the way an editor does it: in one process, its steps well
  // inside one batch. Done by four shell commands, a loaded machine spread it over two.
  const fs::path edited = vault / "edited.md";
  write_file(fs::path(edited.string() + ".swp"), "two");
  fs::rename(edited, edited.string() + "~");
  fs::rename(edited.string() + ".swp", edited);
  fs::remove(edited.string() + "~");
  settle();
  // Over every event, in case a slow machine split the batch.
  std::map<std::string, std::set<std::string>> kinds;
  for (const json& event : received())
    for (const json& change : event["changes"]) kinds[change["relativePath"]].insert(change["kind"]);
  // A split batch may add modified for fresh.md, so created need only be among its kinds. The
  // other two must have modified and nothing else.
  EXPECT_TRUE(kinds["fresh.md"].count("created"));
  EXPECT_EQ(kinds["saved.md"], std::set<std::string>{"modified"});
  EXPECT_EQ(kinds["edited.md"], std::set<std::string>{"modified"});
}

TEST_F(WatchCommands, StopLeavesOnlyTheLastFlushOfTheOldGeneration) {
  const uint64_t generation = start_watch();
  write_file(vault / "last.md", "x");
  invoke(app, "watch_stop", "{}");
  // after.md must be written once no watch thread is left, otherwise the final flush could include
  // it.
  ASSERT_TRUE(watch_threads_ended());
  write_file(vault / "after.md", "x");
  // Three quiet periods give a watch that wrongly survived time to report after.md.
  std::this_thread::sleep_for(kQuietPeriod * 3);
  // Passes with no events as well: last.md may or may not make the last flush.
  for (const json& event : received()) EXPECT_EQ(event["generation"], generation);
  EXPECT_FALSE(reported("after.md"));
}

// Up to 100 writes, 100 ms apart, give the batch about ten seconds to go out. Leaving the loop at
// the first event shows it came while writing was still going on.
TEST_F(WatchCommands, BusyFolderStillReportsBeforeItGoesQuiet) {
  start_watch();
  bool stopped_by_event = false;
  // Changes every 100 ms never leave a quiet period; the batch must go out anyway.
  for (int i = 0; i < 100; ++i) {
    write_file(vault / "busy.md", std::to_string(i));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!received().empty()) {
      stopped_by_event = true;
      break;
    }
  }
  EXPECT_TRUE(stopped_by_event);
}

TEST_F(WatchCommands, ReplacementsThenStopLeakNothing) {
  // One full start and stop comes before the baseline counts, so anything set up once by the first
  // watch is not taken for a leak.
  start_watch();
  invoke(app, "watch_stop", "{}");
  ASSERT_TRUE(watch_threads_ended());
  const size_t descriptors = open_descriptor_count();
  const size_t threads = thread_count();
  // Even i picks v2 and odd i picks v1, so the last, 49, is on v1. With the first watch that makes
  // 1 + 50 = 51 generations.
  for (int i = 0; i < 50; ++i) start_watch(i % 2 ? "v1" : "v2");
  EXPECT_EQ(state->generation(), 51u);
  write_file(vault / "seen.md", "x");  // the last watch is on v1
  EXPECT_TRUE(eventually([&] { return !received().empty(); }));
  invoke(app, "watch_stop", "{}");
  EXPECT_TRUE(watch_threads_ended());
  // Polled, since descriptors and thread entries may go slightly after the watch threads are
  // counted as ended.
  EXPECT_TRUE(eventually([&] { return open_descriptor_count() == descriptors; })) << open_descriptor_count();
  EXPECT_TRUE(eventually([&] { return thread_count() == threads; })) << thread_count();
}

// The config names the link while the file is written through the real folder; the reported path
// must still be relative to the vault root.
TEST_F(WatchCommands, VaultReachedThroughALinkReportsAtItsCanonicalPlace) {
  fs::create_directory_symlink(vault, base.path() / "alias");
  save_vaults({{"v1", "One", (base.path() / "alias").string(), VaultMode::Edit, ""}});
  start_watch();
  write_file(vault / "x.md", "x");
  EXPECT_TRUE(eventually([&] { return reported("x.md"); }));
}

// The same missing root is treated differently by the two commands: watch_vault logs it and
// replies with generation 1, while watch_paths returns the error. Both raise the generation, so it
// ends at 2 with nothing watched.
TEST_F(WatchCommands, UnusableVaultFolderIsLoggedOrRefused) {
  LogCapture log("quivet_lib::commands::watcher");
  save_vaults({{"v1", "One", (base.path() / "missing").string(), VaultMode::Edit, ""}});
  Reply whole = watch("v1", 0);
  EXPECT_EQ(whole.value(), 1);
  ASSERT_EQ(log.messages().size(), 1u);
  EXPECT_EQ(log.messages()[0], "[watcher] watch_vault: cannot canonicalize vault root '" +
                                   (base.path() / "missing").string() + "': No such file or directory (os error 2)");
  Reply listed = invoke(app, "watch_paths", R"({"vaultId":"v1","relDirs":[],"minGeneration":1})");
  EXPECT_FALSE(listed.ok);
  EXPECT_EQ(listed.value(), "Cannot canonicalize vault root '" + (base.path() / "missing").string() +
                              "': No such file or directory (os error 2)");
  EXPECT_EQ(state->generation(), 2u);
  EXPECT_FALSE(state->watching());
}

// A regular file as the root passes canonicalization but cannot be watched. The call replies with
// generation 2, yet the v2 watch goes on and its events keep generation 1.
TEST_F(WatchCommands, FailedWatchKeepsThePreviousWatchRunning) {
  write_file(base.path() / "file.md", "not a folder");
  save_vaults({{"v1", "One", (base.path() / "file.md").string(), VaultMode::Edit, ""},
               {"v2", "Two", second.string(), VaultMode::Edit, ""}});
  EXPECT_EQ(start_watch("v2"), 1u);
  LogCapture log("quivet_lib::commands::watcher");
  EXPECT_EQ(watch("v1", 1).value(), 2);
  EXPECT_EQ(log.messages(), std::vector<std::string>{"[watcher] watch_vault: could not watch " +
                                                     (base.path() / "file.md").string() +
                                                     ": Not a directory (os error 20)"});
  EXPECT_EQ(state->target().vault_id, "v2");
  write_file(second / "still.md", "x");
  ASSERT_TRUE(eventually([&] { return !received().empty(); }));
  EXPECT_EQ(received().front()["generation"], 1);
  EXPECT_EQ(received().front()["vaultId"], "v2");
}

TEST_F(WatchCommands, WatchPathsWatchesOnlyListedFoldersInsideTheVault) {
  fs::create_directories(vault / "sub/inner");
  fs::create_directories(vault / "other");
  write_file(vault / "plain.md", "a file, not a folder");
  LogCapture log("quivet_lib::commands::watcher");
  Reply reply = invoke(app, "watch_paths",
                       R"({"vaultId":"v1","relDirs":["sub","..","/etc","missing","plain.md","sub/../other"],)"
                       R"("minGeneration":0})");
  ASSERT_TRUE(reply.ok);
  EXPECT_EQ(reply.value(), 1);
  EXPECT_EQ(state->target().kind, WatchTarget::Kind::ListedFolders);
  // The target keeps the list as it was sent, including entries that were not watched.
  EXPECT_EQ(state->target().rel_dirs,
            (std::vector<std::string>{"sub", "..", "/etc", "missing", "plain.md", "sub/../other"}));
  // Exactly one message: the entries outside the vault and the missing one are skipped without a
  // warning, while plain.md gets one.
  EXPECT_EQ(log.messages(), std::vector<std::string>{"[watcher] warning: could not watch " +
                                                     (vault / "plain.md").string() + ": Not a directory (os error 20)"});
  write_file(vault / "top.md", "x");
  write_file(vault / "sub/inner/deep.md", "x");
  write_file(vault / "sub/a.md", "x");
  write_file(vault / "other/b.md", "x");
  EXPECT_TRUE(eventually([&] { return reported("sub/a.md") && reported("other/b.md"); }));
  // settle() would time out here, since it writes to the vault root, which is not listed. The
  // sentinel goes into the watched sub instead.
  write_file(vault / "sub/sentinel", "x");
  EXPECT_TRUE(eventually([&] { return reported("sub/sentinel"); }));
  EXPECT_FALSE(reported("top.md"));
  // Listed folders are watched without their subfolders, so a file in sub/inner stays silent.
  EXPECT_FALSE(reported("sub/inner/deep.md"));

  // Nothing usable still installs a watch that reports nothing.
  reply = invoke(app, "watch_paths", R"({"vaultId":"v1","relDirs":["..","/etc"],"minGeneration":1})");
  EXPECT_EQ(reply.value(), 2);
  EXPECT_TRUE(state->watching());
  reply = invoke(app, "watch_paths", R"({"vaultId":"v1","relDirs":[],"minGeneration":2})");
  EXPECT_EQ(reply.value(), 3);
  EXPECT_TRUE(state->watching());
}

}  // namespace
