/*
 * Exercises the user theme folder from two sides: the plain functions that scan, write and delete
 * theme files, and the app commands built on them. Each folder test works in a throwaway
 * directory, points the scan or the app's config dir resolver at it, and compares both the answer
 * and what is left on disk. Command tests go through invoke, which hands a CommandCall to
 * invoke_handler and blocks on the promise that Reply fulfils. The last test covers the system
 * font list, which needs no folder.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "appearance/user_themes.hpp"
#include "runtime/app.hpp"
#include "dispatch/dispatcher.hpp"
#include "platform/reveal.hpp"
#include "quivet/random.hpp"

namespace fs = std::filesystem;
using namespace quivet;

namespace {

struct Folder {
  // The random suffix gives each instance its own root, so tests running at the same time do not
  // delete each other's files.
  fs::path root = fs::temp_directory_path() / ("quivet-themes-" + random_hex(6));
  Folder() { fs::create_directories(root); }
  ~Folder() { fs::remove_all(root); }
  // An ofstream does not create missing folders, so the parent comes first. Binary mode keeps the
  // bytes exactly as given, which the size and encoding cases depend on.
  void write(const fs::path& relative, std::string_view text) const {
    fs::create_directories((root / relative).parent_path());
    std::ofstream(root / relative, std::ios::binary) << text;
  }
};

class Reply : public ReplyChannel {
 public:
  std::promise<std::pair<bool, std::string>> promise;
  ErrorKind kind = ErrorKind::Other;

 protected:
  // A promise takes one value only, so a handler that answers the same call twice makes set_value
  // throw here.
  void send(bool ok, std::string json) override { promise.set_value({ok, std::move(json)}); }
  void send_failure(std::string json, ErrorKind failure_kind) override {
    // The kind must be stored before the promise is set: invoke reads it as soon as get() returns,
    // possibly on another thread.
    kind = failure_kind;
    send(false, std::move(json));
  }
};

// Blocks until the command has answered, with no time limit, so a handler that never replies hangs
// the test. The payload must be valid JSON. On success the reported kind stays at its initial
// Other.
std::pair<bool, std::string> invoke(App& app, std::string name, std::string_view payload = "{}",
                                     ErrorKind* kind = nullptr) {
  // Ownership is shared with the call because the reply's kind is still read after the answer has
  // arrived.
  auto reply = std::make_shared<Reply>();
  CommandCall call;
  call.name = std::move(name);
  call.payload = json::parse(payload).value();
  call.reply = reply;
  call.app = &app;
  EXPECT_TRUE(invoke_handler(call));
  auto answer = reply->promise.get_future().get();
  if (kind) *kind = reply->kind;
  return answer;
}

// A desktop where no application takes a folder.
class NoApplication : public platform::Handoffs {
 public:
  std::vector<std::string> opened;
  Status reveal_in_file_manager(const fs::path&) override { return make_error("not expected"); }
  Status open_with_default_app(const std::string& path) override {
    opened.push_back(path);
    return make_error(ErrorKind::NoApplication, "No application is registered as handling this file");
  }
};

}  // namespace

TEST(UserThemes, ListingKeepsOnlyReadableJsonFilesInsideTheFolder) {
  Folder folder;
  fs::path themes = folder.root / "themes";
  folder.write("themes/a.json", "{\"a\":1}");
  folder.write("themes/b.JSON", "{}");
  folder.write("themes/c.txt", "{}");
  // A directory with a fitting name: the extension alone must not get an entry listed.
  fs::create_directories(themes / "sub.json");
  folder.write("themes/d.json", "\xff\xfe");
  folder.write("outside.json", "{}");
  // Both links sit in the themes folder and differ in where they lead. The one pointing outside is
  // dropped; the one pointing at a.json is listed under its own name, as "f".
  fs::create_symlink(folder.root / "outside.json", themes / "e.json");
  fs::create_symlink(themes / "a.json", themes / "f.json");
  auto listed = scan_user_themes(themes);
  std::vector<std::string> ids;
  for (const auto& theme : listed) ids.push_back(theme.id + "=" + theme.json);
  // Sorting keeps the comparison independent of the order in which the scan returns its entries.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"a={\"a\":1}", "f={\"a\":1}"}));
  EXPECT_TRUE(scan_user_themes(folder.root / "missing").empty());
}

TEST(UserThemes, AFileAboveTheLimitIsListedUnreadWithItsReason) {
  Folder folder;
  fs::path themes = folder.root / "themes";
  // Exactly at the limit is still accepted, while one byte more, as in over.json, is refused.
  folder.write("themes/edge.json", std::string(kMaxThemeFileBytes, ' '));
  folder.write("themes/huge.json", "{}");
  fs::resize_file(themes / "huge.json", 40 * 1024 * 1024);  // sparse: nothing is written
  folder.write("themes/over.json", std::string(kMaxThemeFileBytes + 1, ' '));
  std::map<std::string, UserThemeFile> listed;
  for (auto& theme : scan_user_themes(themes)) listed[theme.id] = theme;
  // Checked first because operator[] below would quietly insert an empty entry for an id that was
  // not listed.
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed["edge"].json.size(), kMaxThemeFileBytes);
  EXPECT_EQ(listed["edge"].refused, "");
  for (const char* id : {"huge", "over"}) {
    EXPECT_EQ(listed[id].json, "") << id;
    EXPECT_EQ(listed[id].refused, "too-large") << id;
  }
  // What the listing would refuse is never written.
  EXPECT_TRUE(write_theme_file(themes, "edge", std::string(kMaxThemeFileBytes, ' ')).ok());
  // The write is refused before the existing file is touched: edge.json keeps the size of the
  // previous, accepted write.
  auto written = write_theme_file(themes, "edge", std::string(kMaxThemeFileBytes + 1, ' '));
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error(), "theme file too large: edge.json");
  EXPECT_EQ(fs::file_size(themes / "edge.json"), kMaxThemeFileBytes);
  auto out = user_themes_to_json({listed["over"], listed["edge"]});
  // The comparison is on the dumped text, so the key order id, json, refused counts too. The
  // refused key is left out when there is no reason to report.
  EXPECT_EQ(out[0].dump(), R"({"id":"over","json":"","refused":"too-large"})");
  EXPECT_FALSE(out[1].contains("refused"));
}

TEST(UserThemes, CommandsWriteListAndDeleteUnderTheIdRule) {
  Folder folder;
  App app;
  app.set_config_dir_resolver([&]() -> Result<fs::path> { return folder.root; });
  // Listing before any theme exists answers with an empty array and must not create the folder as
  // a side effect.
  EXPECT_EQ(invoke(app, "list_user_themes"), std::make_pair(true, std::string("[]")));
  EXPECT_FALSE(fs::exists(folder.root / "themes"));

  // The theme travels as a string, not as nested JSON, so its line break and indentation must come
  // back unchanged in the listing.
  EXPECT_EQ(invoke(app, "write_user_theme", R"({"id":"My-Theme-2","json":"{\n  \"x\": 1\n}"})").first, true);
  EXPECT_EQ(invoke(app, "list_user_themes"),
            std::make_pair(true, std::string(R"([{"id":"My-Theme-2","json":"{\n  \"x\": 1\n}"}])")));
  // A space, a path step, a dot, an empty id and a non-ASCII letter are each refused, and the
  // message quotes the id as it was sent.
  for (std::string id : {"a b", "../x", "x.y", "", "caf\xC3\xA9"}) {
    auto reply = invoke(app, "write_user_theme", nlohmann::json{{"id", id}, {"json", "{}"}}.dump());
    EXPECT_EQ(reply, std::make_pair(false, nlohmann::json("invalid theme id: " + id).dump())) << id;
  }
  // Deleting an id that has no file counts as success.
  EXPECT_EQ(invoke(app, "delete_user_theme", R"({"id":"gone"})"), std::make_pair(true, std::string("null")));
  EXPECT_EQ(invoke(app, "delete_user_theme", R"({"id":"My-Theme-2"})").first, true);
  EXPECT_FALSE(fs::exists(folder.root / "themes" / "My-Theme-2.json"));
  // Nothing but theme files is left behind by the writes.
  EXPECT_TRUE(fs::is_empty(folder.root / "themes"));
}

TEST(UserThemes, WritingOrDeletingThroughALinkNeverTouchesItsTarget) {
  Folder folder;
  fs::path themes = folder.root / "themes";
  fs::create_directories(themes);
  {
    std::ofstream(folder.root / "outside.json") << "keep";
  }
  fs::create_symlink(folder.root / "outside.json", themes / "x.json");
  ASSERT_TRUE(write_theme_file(themes, "x", "{}").ok());
  EXPECT_FALSE(fs::is_symlink(themes / "x.json"));
  fs::create_symlink(folder.root / "outside.json", themes / "y.json");
  ASSERT_TRUE(delete_theme_file(themes, "y").ok());
  // symlink_status looks at the link itself, so a link left behind would be noticed even if its
  // target were gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(themes / "y.json")));
  std::ifstream outside(folder.root / "outside.json");
  std::string text((std::istreambuf_iterator<char>(outside)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "keep");
}

TEST(UserThemes, AFolderNoApplicationOpensFailsWithItsKind) {
  Folder folder;
  App app;
  app.set_config_dir_resolver([&]() -> Result<fs::path> { return folder.root; });
  auto desktop = std::make_shared<NoApplication>();
  app.states().manage<platform::Handoffs>(desktop);
  ErrorKind kind = ErrorKind::Other;
  auto reply = invoke(app, "themes_folder_reveal", "{}", &kind);
  EXPECT_FALSE(reply.first);
  EXPECT_EQ(kind, ErrorKind::NoApplication);
  EXPECT_EQ(desktop->opened, std::vector<std::string>{(folder.root / "themes").string()});
  // The folder exists afterwards although opening it failed, so the command creates it without
  // depending on the outcome.
  EXPECT_TRUE(fs::is_directory(folder.root / "themes"));
}

TEST(UserThemes, FontListIsSortedByBytesAndStable) {
  const auto& first = system_font_families();
  EXPECT_TRUE(std::is_sorted(first.begin(), first.end()));
  // In a sorted list equal names are neighbours, so finding no equal pair means there are no
  // duplicates at all.
  EXPECT_EQ(std::adjacent_find(first.begin(), first.end()), first.end());
  App app;
  auto once = invoke(app, "list_system_fonts");
  EXPECT_EQ(once, invoke(app, "list_system_fonts"));
  EXPECT_TRUE(once.first);
}
