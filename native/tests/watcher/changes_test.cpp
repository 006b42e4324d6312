// Turning watcher events into the changes the page receives, and the generation rule.
#include <limits>

#include <gtest/gtest.h>

#include "commands/watcher.hpp"
#include "watch_fixture.hpp"
#include "watcher/watcher_state.hpp"

namespace {

using namespace quivet;
using watch_test::fs::path;
using K = ChangeKind;

// The first kind recorded for a path tells whether it was there before the batch, and the last
// whether it is there afterwards. Created, Removed, Created gives Created, since the page never
// knew the file; Removed, Created, Modified gives Modified. If the last kind is Removed, the
// result is Removed, even for a path that was created in the same batch.
TEST(CollectChanges, MapsPathsBelowTheRootAndMergesRepeats) {
  // Nothing is created on disk for this table, so the results follow from the path text alone.
  const path root = "/v/root";
  struct Case {
    const char* name;
    // Order matters: it decides both the merged kind and the place of each path in the result.
    std::vector<PendingChange> entries;
    std::vector<Change> expected;
  };
  // Paths are compared by component, not as text: "/v/rootless/a.md" begins with the characters of
  // the root but does not lie below it. Ignored names match in any component, as in
  // "src/target/x", and with exact case, so "Build" is kept.
  const Case cases[] = {
      {"a path stays at its first place and takes its last kind",
       {{"/v/root/a.md", K::Created}, {"/v/root/a.md", K::Modified}, {"/v/root/b.md", K::Removed},
        {"/v/root/a.md", K::Removed}},
       {{"a.md", K::Removed}, {"b.md", K::Removed}}},
      {"a rename", {{"/v/root/a.md", K::Removed}, {"/v/root/b.md", K::Created}},
       {{"a.md", K::Removed}, {"b.md", K::Created}}},
      {"created then written is new", {{"/v/root/n.md", K::Created}, {"/v/root/n.md", K::Modified}},
       {{"n.md", K::Created}}},
      {"there before and after is modified, whatever happened between",
       {{"/v/root/a.md", K::Removed}, {"/v/root/a.md", K::Created}, {"/v/root/a.md", K::Modified},
        {"/v/root/b.md", K::Modified}, {"/v/root/b.md", K::Removed}, {"/v/root/b.md", K::Created}},
       {{"a.md", K::Modified}, {"b.md", K::Modified}}},
      {"created, removed and created again is new",
       {{"/v/root/c.md", K::Created}, {"/v/root/c.md", K::Removed}, {"/v/root/c.md", K::Created}},
       {{"c.md", K::Created}}},
      {"nested paths are joined with slashes", {{"/v/root/x/y/z.md", K::Modified}}, {{"x/y/z.md", K::Modified}}},
      {"the root itself and paths outside it are dropped",
       {{"/v/root", K::Modified}, {"/v/other/a.md", K::Created}, {"/v/rootless/a.md", K::Created},
        {"/v", K::Removed}},
       {}},
      {"an ignored name anywhere drops the path",
       {{"/v/root/node_modules/p/i.js", K::Created}, {"/v/root/.git", K::Created}, {"/v/root/src/target/x", K::Created},
        {"/v/root/.DS_Store", K::Modified}, {"/v/root/sub/build", K::Created}},
       {}},
      {"names that only look ignored are kept",
       {{"/v/root/.obsidian/app.json", K::Modified}, {"/v/root/.hidden.md", K::Created},
        {"/v/root/Build/x.md", K::Created}, {"/v/root/.gitignore", K::Modified}, {"/v/root/node_modules2", K::Created}},
       {{".obsidian/app.json", K::Modified}, {".hidden.md", K::Created}, {"Build/x.md", K::Created},
        {".gitignore", K::Modified}, {"node_modules2", K::Created}}},
      {"temporary files of atomic note writes are dropped",
       {{"/v/root/.quivet-tmp-0a1b2c3d.tmp", K::Created}, {"/v/root/sub/.quivet-tmp-ff.tmp", K::Removed},
        {"/v/root/sub/note.md", K::Created}},
       {{"sub/note.md", K::Created}}},
      {"invalid UTF-8 in a name becomes U+FFFD", {{"/v/root/a\xff.md", K::Created}}, {{"a\xEF\xBF\xBD.md", K::Created}}},
  };
  for (const Case& c : cases) EXPECT_EQ(collect_changes(c.entries, root), c.expected) << c.name;
}

// The comparison is with the exact text, so a change in key order or in the lowercase kind names
// fails here even if the data is the same.
TEST(CollectChanges, PayloadKeepsItsKeyOrder) {
  auto payload = disk_changed_json("v1", 7, {{"a.md", K::Modified}, {"b.md", K::Created}, {"c", K::Removed}});
  EXPECT_EQ(payload.dump(),
            R"({"vaultId":"v1","generation":7,"changes":[{"relativePath":"a.md","kind":"modified"},)"
            R"({"relativePath":"b.md","kind":"created"},{"relativePath":"c","kind":"removed"}]})");
}

// Only renames look at the disk. A plain modification of the missing file is still recorded as
// Modified, and a creation or removal is taken at its word.
TEST(RecordEvent, KindsFollowTheEventAndRenamesFollowExistence) {
  watch_test::TempFolder folder;
  const path here = folder.path() / "here.md";
  const path gone = folder.path() / "gone.md";
  watch_test::write_file(here, "x");
  using watcher::EventKind;
  using watcher::ModifyKind;
  struct Case {
    EventKind kind;
    ModifyKind modify;
    std::vector<path> paths;
    std::vector<K> expected;
    // Placed last with a default, so that only the rows about one side of a rename have to name
    // it.
    watcher::RenameMode rename = watcher::RenameMode::Any;
  };
  const Case cases[] = {
      {EventKind::Create, ModifyKind::Any, {here}, {K::Created}},
      {EventKind::Remove, ModifyKind::Any, {gone}, {K::Removed}},
      {EventKind::Modify, ModifyKind::Data, {here}, {K::Modified}},
      {EventKind::Modify, ModifyKind::Metadata, {here}, {K::Modified}},
      {EventKind::Modify, ModifyKind::Any, {gone}, {K::Modified}},
      // Both names of a rename in one event: existence decides each.
      {EventKind::Modify, ModifyKind::Rename, {gone, here}, {K::Removed, K::Created}},
      // A side that is known wins over existence, which may have changed again since.
      {EventKind::Modify, ModifyKind::Rename, {here}, {K::Removed}, watcher::RenameMode::From},
      {EventKind::Modify, ModifyKind::Rename, {gone}, {K::Created}, watcher::RenameMode::To},
      {EventKind::Access, ModifyKind::Any, {here}, {}},
      {EventKind::Any, ModifyKind::Any, {here}, {}},
      {EventKind::Other, ModifyKind::Any, {here}, {}},
  };
  for (const Case& c : cases) {
    std::vector<PendingChange> batch;
    // Appends one entry for each path of the event, so a rename that carries both names gives
    // Removed for the missing one and Created for the existing one. Access, Any and Other add
    // nothing when no rescan is asked for.
    record_event({c.kind, c.modify, c.paths, watcher::Rescan::None, c.rename}, batch);
    std::vector<K> kinds;
    for (const auto& entry : batch) kinds.push_back(entry.kind);
    EXPECT_EQ(kinds, c.expected) << static_cast<int>(c.kind) << "/" << static_cast<int>(c.modify);
  }
}

// After lost events nobody knows what happened, so what is on disk is reported instead. The
// ignored folder disappears with its contents. The link is named as an entry, but far.md behind it
// is not, because links are not entered.
TEST(RecordEvent, RescanReportsNotesAsModifiedAndEverythingElseAsCreated) {
  watch_test::TempFolder folder;
  watch_test::TempFolder outside;
  const path root = folder.path();
  watch_test::fs::create_directories(root / "sub/deeper");
  watch_test::fs::create_directories(root / "node_modules/pkg");
  watch_test::write_file(root / "a.md", "");
  watch_test::write_file(root / "sub/B.Markdown", "");
  watch_test::write_file(root / "sub/deeper/c.md", "");
  watch_test::write_file(root / "sub/image.png", "");
  watch_test::write_file(root / "node_modules/pkg/readme.md", "");
  watch_test::write_file(outside.path() / "far.md", "");
  watch_test::fs::create_directory_symlink(outside.path(), root / "link");

  // Runs both steps as the batcher does: the event is expanded into a batch, then the batch is
  // reduced to changes relative to the root.
  auto rescan = [&](watcher::Rescan scope) {
    std::vector<PendingChange> batch;
    record_event({watcher::EventKind::Other, watcher::ModifyKind::Any, {root}, scope}, batch);
    auto changes = collect_changes(batch, root);
    // Folders are read in no particular order, so the result is sorted. Merging has left each path
    // once, which makes the order unambiguous.
    std::sort(changes.begin(), changes.end(),
              [](const Change& x, const Change& y) { return x.relative_path < y.relative_path; });
    return changes;
  };
  EXPECT_EQ(rescan(watcher::Rescan::Tree),
            (std::vector<Change>{{"a.md", K::Modified},
                                 {"link", K::Created},
                                 {"sub", K::Created},
                                 {"sub/B.Markdown", K::Modified},
                                 {"sub/deeper", K::Created},
                                 {"sub/deeper/c.md", K::Modified},
                                 {"sub/image.png", K::Created}}));
  // The narrower scope reports the direct children of the folder only: "sub" is there but nothing
  // inside it.
  EXPECT_EQ(rescan(watcher::Rescan::Folder),
            (std::vector<Change>{{"a.md", K::Modified}, {"link", K::Created}, {"sub", K::Created}}));
}

TEST(ChangeBatcher, ClosingTheChannelFlushesWhatIsLeftWithTheThreadsOwnGeneration) {
  App app;
  std::vector<nlohmann::json> sent;
  // The sink writes to a local vector, which works because the batcher is run to its end within
  // this test.
  app.set_event_sink([&](std::string_view name, const nlohmann::json& payload) {
    EXPECT_EQ(name, "disk-changed");
    sent.push_back(payload);
  });
  const path root = "/v/root";
  auto [sender, receiver] = watcher::make_channel<watcher::FsEvent>();
  {
    // The handler takes over the only sender, so the end of this block is what closes the channel.
    auto handler = forward_watch_event(std::move(sender));
    handler(watcher::FsEvent{watcher::EventKind::Create, watcher::ModifyKind::Any, {"/v/root/a.md"}});
    // An error takes the place of an event here. It must neither end the batch nor show up in what
    // is sent.
    handler(make_error("a service error is dropped"));
    handler(watcher::FsEvent{watcher::EventKind::Modify, watcher::ModifyKind::Data, {"/v/root/a.md", "/v/root/.git/x"}});
  }  // the watcher let go of its handler: the channel closes
  // Everything is queued before the batcher starts, so it all falls into one batch. Generation 41
  // is handed over with the call and was never begun in the app, which shows that the payload
  // carries the batcher's own number.
  run_change_batcher(std::move(receiver), {&app, "v1", 41, root});
  // Stops the test if nothing was sent, before the first element is read.
  ASSERT_EQ(sent.size(), 1u);
  // Created and then written within the batch: new to the page.
  EXPECT_EQ(sent[0], nlohmann::json::parse(
                         R"({"vaultId":"v1","generation":41,"changes":[{"relativePath":"a.md","kind":"created"}]})"));
}

TEST(ChangeBatcher, NothingIsSentForABatchWithoutChanges) {
  App app;
  int sent = 0;
  app.set_event_sink([&](std::string_view, const nlohmann::json&) { ++sent; });
  auto [sender, receiver] = watcher::make_channel<watcher::FsEvent>();
  // Three ways to end up empty: an ignored name, an event kind that records nothing, and below a
  // change of the root itself.
  sender.send(watcher::FsEvent{watcher::EventKind::Create, watcher::ModifyKind::Any, {"/v/root/node_modules"}});
  sender.send(watcher::FsEvent{watcher::EventKind::Access, watcher::ModifyKind::Any, {"/v/root/a.md"}});
  sender.send(watcher::FsEvent{watcher::EventKind::Modify, watcher::ModifyKind::Data, {"/v/root"}});
  { auto closing = std::move(sender); }
  // The sender is already gone, so the run works through the three queued events and returns.
  run_change_batcher(std::move(receiver), {&app, "v1", 1, "/v/root"});
  EXPECT_EQ(sent, 0);
}

TEST(WatcherStateTest, GenerationOnlyRisesAndNeverWraps) {
  // One state is used for all rows, so each row builds on the generation left by the one before.
  WatcherState state;
  struct Step {
    uint64_t min_generation;
    bool accepted;
    uint64_t generation;
  };
  const uint64_t top = std::numeric_limits<uint64_t>::max();
  // A request is accepted when its number is not below the current generation, which then becomes
  // that number plus one: 10 is accepted at 3 and gives 11, while 11 is refused at 12. A refusal
  // changes nothing. At the largest value the plus one is left out, so the generation stays there;
  // wrapping to 0 would let old numbers in again.
  const Step steps[] = {
      {0, true, 1}, {1, true, 2}, {0, false, 2}, {1, false, 2}, {2, true, 3},
      {10, true, 11}, {11, true, 12}, {11, false, 12}, {top - 1, true, top}, {top, true, top}, {5, false, top},
  };
  for (const Step& step : steps) {
    EXPECT_EQ(state.begin_generation(step.min_generation), step.accepted) << step.min_generation;
    EXPECT_EQ(state.generation(), step.generation) << step.min_generation;
  }
}

}  // namespace
