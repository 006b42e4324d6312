// The inotify layer on its own, against real folders.
#include "watcher/folder_watcher.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "watch_fixture.hpp"

namespace {

using namespace quivet::watcher;
using namespace watch_test;

// Collects every event a watcher delivers.
class EventLog {
 public:
  // The handler keeps a pointer to this log, so the log must outlive the watcher. The fixture's
  // logs do, since each watcher is local to a test body. Errors are dropped, and tests that expect
  // one look at the returned result instead.
  EventHandler handler() {
    return [this](quivet::Result<FsEvent> event) {
      if (!event) return;
      std::lock_guard lock(mutex_);
      events_.push_back(std::move(event).value());
    };
  }
  // Returns a copy, so a test can loop over the events without holding the lock while more are
  // delivered.
  std::vector<FsEvent> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  bool saw(const fs::path& path) const {
    std::lock_guard lock(mutex_);
    for (const auto& event : events_)
      for (const auto& seen : event.paths)
        if (seen == path) return true;
    return false;
  }
  // The added slash leaves out the folder itself and its namesakes: for "/t/link", "/t/link/a"
  // counts but "/t/link2/a" does not.
  bool saw_below(const fs::path& folder) const {
    std::lock_guard lock(mutex_);
    for (const auto& event : events_)
      for (const auto& seen : event.paths)
        if (seen.string().starts_with(folder.string() + "/")) return true;
    return false;
  }
  bool saw_rescan() const {
    std::lock_guard lock(mutex_);
    for (const auto& event : events_)
      if (event.rescan != Rescan::None) return true;
    return false;
  }

 private:
  // Events arrive on the watcher's thread while the test reads. It is mutable so that the const
  // queries can lock it.
  mutable std::mutex mutex_;
  std::vector<FsEvent> events_;
};

// The caller must keep the returned pointer, since destroying the watcher ends the watching.
std::unique_ptr<FolderWatcher> watch_tree(EventLog& log, const fs::path& root, WatcherOptions options = {}) {
  auto created = FolderWatcher::create(log.handler(), std::move(options));
  EXPECT_TRUE(created) << (created ? "" : created.error());
  auto watcher = std::move(created).value();
  auto watched = watcher->watch(root, WatchMode::Recursive);
  EXPECT_TRUE(watched) << (watched ? "" : watched.error());
  return watcher;
}

// Writes a sentinel and waits for it: events are delivered in order, so whatever was
// done before the sentinel has been reported by then, or never will be.
void settle(const EventLog& log, const fs::path& sentinel) {
  // The sentinel must lie in a watched folder and have a name not yet in the log, because saw()
  // searches everything recorded so far. A test that settles twice therefore uses two names.
  write_file(sentinel, "s");
  ASSERT_TRUE(eventually([&] { return log.saw(sentinel); }));
}

class FolderWatcherTest : public ::testing::Test {
 protected:
  // Runs after the test body, when its local watchers are gone, so a thread still alive here was
  // left behind by one of them.
  void TearDown() override { EXPECT_TRUE(watch_threads_ended()); }
  TempFolder folder;
  EventLog log;
  // A second log, for watchers whose events should stay apart from the main one.
  EventLog other;
};

TEST_F(FolderWatcherTest, FileWrittenRightAfterNestedMkdirIsSeen) {
  auto watcher = watch_tree(log, folder.path());
  // One shell command leaves almost no time between the steps. An inotify watch covers a single
  // folder, so "deep" and the note may exist before "sub" is watched, and they are seen only if
  // the watcher lists each new folder itself.
  ASSERT_TRUE(run("mkdir -p '" + folder.path().string() + "/sub/deep' && echo x > '" + folder.path().string() +
                  "/sub/deep/n.md'"));
  EXPECT_TRUE(eventually([&] { return log.saw(folder.path() / "sub/deep/n.md"); }));
  // The new folders are watched from now on.
  write_file(folder.path() / "sub/deep/later.md", "y");
  EXPECT_TRUE(eventually([&] { return log.saw(folder.path() / "sub/deep/later.md"); }));
}

TEST_F(FolderWatcherTest, KindsOfEachAction) {
  // Written before the watch starts, so only its rename is reported.
  write_file(folder.path() / "old.md", "a");
  auto watcher = watch_tree(log, folder.path());
  write_file(folder.path() / "new.md", "a");
  fs::rename(folder.path() / "old.md", folder.path() / "renamed.md");
  chmod((folder.path() / "new.md").c_str(), 0600);
  fs::remove(folder.path() / "new.md");
  settle(log, folder.path() / "sentinel");

  // A set, because the same kind may be reported more than once for a file. The check is that each
  // wanted entry occurs; further entries are allowed.
  std::set<std::tuple<std::string, EventKind, ModifyKind>> seen;
  for (const auto& event : log.events())
    for (const auto& path : event.paths) seen.insert({path.filename().string(), event.kind, event.modify});
  const std::tuple<std::string, EventKind, ModifyKind> expected[] = {
      {"new.md", EventKind::Create, ModifyKind::Any},         {"new.md", EventKind::Modify, ModifyKind::Data},
      {"new.md", EventKind::Modify, ModifyKind::Metadata},    {"new.md", EventKind::Remove, ModifyKind::Any},
      {"old.md", EventKind::Modify, ModifyKind::Rename},      {"renamed.md", EventKind::Modify, ModifyKind::Rename},
  };
  for (const auto& wanted : expected) EXPECT_TRUE(seen.count(wanted)) << std::get<0>(wanted);
}

TEST_F(FolderWatcherTest, RenamesSayTheirSideAndReplacingANameIsAModification) {
  write_file(folder.path() / "note.md", "old");
  write_file(folder.path() / "moved.md", "m");
  fs::create_directories(folder.path() / "sub");
  // From here the watcher must know which names exist: a rename onto a known name is reported as
  // changed data, and a rename onto an unknown name as an arrival.
  auto watcher = watch_tree(log, folder.path());
  // An atomic save: a temporary file renamed over the note.
  write_file(folder.path() / "note.md.tmp", "new");
  fs::rename(folder.path() / "note.md.tmp", folder.path() / "note.md");
  // Crosses from one watched folder to another and gives two events, the departure and then the
  // arrival, each marked with its side.
  fs::rename(folder.path() / "moved.md", folder.path() / "sub/arrived.md");
  // A name that was replaced once and later arrives fresh is new again.
  fs::remove(folder.path() / "note.md");
  write_file(folder.path() / "again.tmp", "x");
  fs::rename(folder.path() / "again.tmp", folder.path() / "note.md");
  settle(log, folder.path() / "sentinel");

  // A vector this time: order and number of events are both part of the expectation.
  std::vector<std::tuple<std::string, EventKind, ModifyKind, RenameMode>> seen;
  for (const auto& event : log.events())
    for (const auto& path : event.paths)
      if (path.filename() != "sentinel")
        seen.emplace_back(path.lexically_relative(folder.path()).string(), event.kind, event.modify, event.rename);
  const std::vector<std::tuple<std::string, EventKind, ModifyKind, RenameMode>> expected = {
      {"note.md.tmp", EventKind::Create, ModifyKind::Any, RenameMode::Any},
      {"note.md.tmp", EventKind::Modify, ModifyKind::Data, RenameMode::Any},
      {"note.md.tmp", EventKind::Modify, ModifyKind::Rename, RenameMode::From},
      {"note.md", EventKind::Modify, ModifyKind::Data, RenameMode::Any},
      {"moved.md", EventKind::Modify, ModifyKind::Rename, RenameMode::From},
      {"sub/arrived.md", EventKind::Modify, ModifyKind::Rename, RenameMode::To},
      {"note.md", EventKind::Remove, ModifyKind::Any, RenameMode::Any},
      {"again.tmp", EventKind::Create, ModifyKind::Any, RenameMode::Any},
      {"again.tmp", EventKind::Modify, ModifyKind::Data, RenameMode::Any},
      {"again.tmp", EventKind::Modify, ModifyKind::Rename, RenameMode::From},
      {"note.md", EventKind::Modify, ModifyKind::Rename, RenameMode::To},
  };
  EXPECT_EQ(seen, expected);
}

TEST_F(FolderWatcherTest, LinksAreNotFollowed) {
  TempFolder outside;
  fs::create_directory_symlink(outside.path(), folder.path() / "link");
  auto watcher = watch_tree(log, folder.path());
  write_file(outside.path() / "elsewhere.md", "x");
  settle(log, folder.path() / "sentinel");
  // Both spellings are checked, the path through the link and the real one, since a followed link
  // could report under either.
  EXPECT_FALSE(log.saw_below(folder.path() / "link"));
  EXPECT_FALSE(log.saw_below(outside.path()));
  // Only the root has a watch; the link got none.
  EXPECT_EQ(watcher->watch_count(), 1u);
}

TEST_F(FolderWatcherTest, FoldersMovedAwayOrRenamedReportUnderTheirNewPlace) {
  TempFolder outside;
  fs::create_directories(folder.path() / "gone");
  fs::create_directories(folder.path() / "before");
  auto watcher = watch_tree(log, folder.path());
  // An inotify watch stays with the folder when it moves. Unless it is dropped, later writes would
  // still be reported under the old path.
  fs::rename(folder.path() / "gone", outside.path() / "gone");
  fs::rename(folder.path() / "before", folder.path() / "after");
  // Makes sure both renames have been handled before the files are written, so the writes test the
  // new state and not a race.
  settle(log, folder.path() / "sentinel-1");

  write_file(outside.path() / "gone/written.md", "x");
  write_file(folder.path() / "after/written.md", "x");
  EXPECT_TRUE(eventually([&] { return log.saw(folder.path() / "after/written.md"); }));
  // Needed for the negative checks below: only after a second sentinel is it certain that no late
  // event is still to come.
  settle(log, folder.path() / "sentinel-2");
  EXPECT_FALSE(log.saw_below(folder.path() / "gone"));
  EXPECT_FALSE(log.saw_below(folder.path() / "before"));
}

TEST_F(FolderWatcherTest, FolderMovedInIsWatchedAndItsContentsReported) {
  TempFolder outside;
  fs::create_directories(outside.path() / "pack/inner");
  write_file(outside.path() / "pack/inner/note.md", "x");
  auto watcher = watch_tree(log, folder.path());
  // The kernel reports this as one arrival, with nothing about the contents. The note inside can
  // only be reported because the watcher walks the folder that came in.
  fs::rename(outside.path() / "pack", folder.path() / "pack");
  EXPECT_TRUE(eventually([&] { return log.saw(folder.path() / "pack/inner/note.md"); }));
  // Shows that the walk also placed watches, down to the inner folder.
  write_file(folder.path() / "pack/inner/second.md", "x");
  EXPECT_TRUE(eventually([&] { return log.saw(folder.path() / "pack/inner/second.md"); }));
}

TEST_F(FolderWatcherTest, SkippedFoldersAreReportedButNotWatched) {
  fs::create_directories(folder.path() / "node_modules/pkg");
  WatcherOptions options;
  options.skip_folder = [](std::string_view name) { return name == "node_modules"; };
  auto watcher = watch_tree(log, folder.path(), options);
  // The root alone: neither node_modules nor pkg inside it is watched.
  EXPECT_EQ(watcher->watch_count(), 1u);
  fs::create_directories(folder.path() / "other/node_modules");
  // The skipped folder is an entry of "other", so its creation is still reported.
  EXPECT_TRUE(eventually([&] { return log.saw(folder.path() / "other/node_modules"); }));
  // The root and "other" make two. The count is polled because the new watch is added while events
  // are being handled.
  EXPECT_TRUE(eventually([&] { return watcher->watch_count() == 2u; }));
}

// A save over a note whose name the watcher learnt from a walk, not from an event: in a
// folder below the root, in a folder moved in later, and at a root watched alone.
TEST_F(FolderWatcherTest, NamesFromEveryWalkMakeASaveOverANoteAModification) {
  fs::create_directories(folder.path() / "tree/deep");
  fs::create_directories(folder.path() / "flat");
  fs::create_directories(folder.path() / "outside/arrives");
  for (const char* note : {"tree/deep/a.md", "flat/b.md", "outside/arrives/c.md"}) write_file(folder.path() / note, "old");
  auto watcher = watch_tree(log, folder.path() / "tree");
  // The same watcher takes a second root with a different mode.
  ASSERT_TRUE(watcher->watch(folder.path() / "flat", WatchMode::NonRecursive));
  fs::rename(folder.path() / "outside/arrives", folder.path() / "tree/arrives");
  // The walk of the arriving folder must have learnt c.md before the save below replaces it.
  ASSERT_TRUE(eventually([&] { return log.saw(folder.path() / "tree/arrives/c.md"); }));
  for (const char* note : {"tree/deep/a.md", "flat/b.md", "tree/arrives/c.md"}) {
    const fs::path target = folder.path() / note;
    write_file(target.string() + ".tmp", "new");
    fs::rename(target.string() + ".tmp", target);
  }
  // One sentinel is enough for both roots, since they share one watcher and its events come in
  // order.
  settle(log, folder.path() / "tree/sentinel");
  for (const char* note : {"tree/deep/a.md", "flat/b.md", "tree/arrives/c.md"}) {
    const fs::path target = folder.path() / note;
    // The difference matters to the page: record_event turns an arrival into Created and changed
    // data into Modified, so a saved note would otherwise appear as a new one.
    bool modified = false, arrived = false;
    for (const auto& event : log.events())
      for (const auto& path : event.paths) {
        if (path != target) continue;
        modified = modified || (event.kind == EventKind::Modify && event.modify == ModifyKind::Data);
        arrived = arrived || event.rename == RenameMode::To;
      }
    EXPECT_TRUE(modified) << note;
    EXPECT_FALSE(arrived) << note;
  }
}

TEST_F(FolderWatcherTest, NonRecursiveWatchSeesOnlyTheFolderItself) {
  fs::create_directories(folder.path() / "sub");
  auto watcher = std::move(FolderWatcher::create(log.handler())).value();
  ASSERT_TRUE(watcher->watch(folder.path(), WatchMode::NonRecursive));
  write_file(folder.path() / "sub/inner.md", "x");
  // The new folder is reported as an entry of the watched one, but its contents are not, because
  // this mode adds no watch for it.
  fs::create_directories(folder.path() / "fresh");
  write_file(folder.path() / "fresh/inner.md", "x");
  settle(log, folder.path() / "sentinel");
  EXPECT_FALSE(log.saw_below(folder.path() / "sub"));
  EXPECT_FALSE(log.saw_below(folder.path() / "fresh"));
  EXPECT_TRUE(log.saw(folder.path() / "fresh"));
}

TEST_F(FolderWatcherTest, WatchingWhatCannotBeWatchedFails) {
  auto watcher = std::move(FolderWatcher::create(log.handler())).value();
  // The failure is returned by the call itself and does not go through the handler.
  auto missing = watcher->watch(folder.path() / "missing", WatchMode::Recursive);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
  write_file(folder.path() / "file", "x");
  EXPECT_FALSE(watcher->watch(folder.path() / "file", WatchMode::NonRecursive));
  // The link points to a folder that could be watched, and it is still refused. A scan, by
  // contrast, accepts a link as its root.
  fs::create_directory_symlink(folder.path(), folder.path() / "link");
  EXPECT_FALSE(watcher->watch(folder.path() / "link", WatchMode::Recursive));
}

TEST_F(FolderWatcherTest, WatchLimitKeepsTheWatchesMadeSoFar) {
  for (const char* name : {"a", "b", "c", "d"}) fs::create_directories(folder.path() / name);
  WatcherOptions options;
  // The tree needs five watches, one for the root and four for its folders, so the limit is
  // reached on the way.
  options.watch_limit = 3;
  // Set up before the watcher, because the warning is given while the tree is being walked.
  LogCapture warnings("quivet_lib::watcher");
  auto watcher = watch_tree(log, folder.path(), options);
  EXPECT_EQ(watcher->watch_count(), 3u);
  // One warning for the whole walk, not one for each folder left out.
  ASSERT_EQ(warnings.messages().size(), 1u);
  EXPECT_TRUE(warnings.messages()[0].starts_with("[watcher] the system's limit of inotify watches is reached at "));
  // The root is among the three watches that were kept, so changes directly in it still arrive.
  write_file(folder.path() / "top.md", "x");
  EXPECT_TRUE(eventually([&] { return log.saw(folder.path() / "top.md"); }));

  // The limit was an option of the first watcher, so this one covers all five folders.
  auto full = watch_tree(other, folder.path());
  EXPECT_EQ(full->watch_count(), 5u);
}

TEST_F(FolderWatcherTest, QueueOverflowRebuildsTheWatchesAndAsksForARescan) {
  long capacity = 0;
  std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> capacity;
  // Skips when the capacity could not be read, or when it is so large that overfilling the queue
  // would take too long.
  if (capacity <= 0 || capacity > 1'000'000) GTEST_SKIP() << "queue capacity " << capacity;
  fs::create_directories(folder.path() / "sub");
  write_file(folder.path() / "a", "");
  write_file(folder.path() / "b", "");

  // The first delivery blocks the reader thread while the kernel queue fills up.
  std::mutex gate;
  // Locked before the watcher exists, so the very first delivery already finds the gate closed.
  std::unique_lock<std::mutex> held(gate);
  std::atomic<bool> first{true};
  EventHandler blocking = [&, inner = log.handler()](quivet::Result<FsEvent> event) {
    // The exchange returns true for the first call only. That call waits until the test unlocks
    // the gate and lets go again at once, so later deliveries pass freely.
    if (first.exchange(false)) std::lock_guard wait(gate);
    inner(std::move(event));
  };
  auto watcher = std::move(FolderWatcher::create(blocking)).value();
  ASSERT_TRUE(watcher->watch(folder.path(), WatchMode::Recursive));
  write_file(folder.path() / "first", "");
  // The flag turns false just before the reader stops at the gate. Filling the queue earlier could
  // let the reader drain it meanwhile.
  ASSERT_TRUE(eventually([&] { return !first.load(); }));
  // Alternating files keep the kernel from merging identical events.
  const fs::path files[] = {folder.path() / "a", folder.path() / "b"};
  // The files take turns a, b, a, b, and the mode changes every second step, so each visit flips
  // that file's mode: a gets 0600 at step 0 and 0644 at step 2. The extra 100 steps take the queue
  // past its capacity.
  for (long i = 0; i < capacity + 100; ++i) chmod(files[i % 2].c_str(), (i % 4 < 2) ? 0600 : 0644);
  held.unlock();

  EXPECT_TRUE(eventually([&] { return log.saw_rescan(); }));
  bool tree_rescan_of_root = false;
  // The lost events may concern any folder, so the request has to name the root and cover the
  // whole tree.
  for (const auto& event : log.events())
    if (event.rescan == Rescan::Tree && event.paths == std::vector<fs::path>{folder.path()}) tree_rescan_of_root = true;
  EXPECT_TRUE(tree_rescan_of_root);
  // Still watching the whole tree afterwards.
  write_file(folder.path() / "sub/after.md", "x");
  EXPECT_TRUE(eventually([&] { return log.saw(folder.path() / "sub/after.md"); }));
  // Released by hand, so that the end of its thread is checked while the gate and the flag used by
  // the handler still exist.
  watcher.reset();
  EXPECT_TRUE(watch_threads_ended());
}

TEST_F(FolderWatcherTest, ReleasingManyWatchersLeaksNoThreadOrDescriptor) {
  // Threads left from earlier tests would raise the counts taken next and hide a leak.
  ASSERT_TRUE(watch_threads_ended());
  const size_t descriptors = open_descriptor_count();
  const size_t threads = thread_count();
  for (int i = 0; i < 50; ++i) {
    // Released right away, while its reader may not even have started.
    auto watcher = watch_tree(other, folder.path());
  }
  EXPECT_TRUE(watch_threads_ended());
  // Polled, since the counts may return to their starting values slightly after the last watcher
  // is released.
  EXPECT_TRUE(eventually([&] { return open_descriptor_count() == descriptors; }));
  EXPECT_TRUE(eventually([&] { return thread_count() == threads; }));
}

}  // namespace
