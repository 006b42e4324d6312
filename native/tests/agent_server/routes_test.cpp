// The read-only routes: ping and info, vaults and recent notes, the note list, read
// and outline with the live-buffer rule, and the live-state routes.
#include <chrono>
#include <thread>

#include "fixture.hpp"
#include "agent_server/api.hpp"
#include "agent_server/routes.hpp"
#include "agent_server/tools_logic.hpp"

namespace quivet::agent_server::testing {
namespace {

// Waits, up to a deadline a loaded machine cannot outrun, until `ready` holds. For what another
// program does to config.json: the serving threads hear of it from a folder watch, a moment later.
template <class Ready>
void until(Ready ready) {
  // The function returns the same way on success and at the deadline, so the caller must check the
  // condition again afterwards. The steady clock keeps a change of the system time from shortening
  // or stretching the wait.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!ready() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

class RoutesTest : public AgentTest {
 protected:
  // The server starts with no vault registered. The tests add vaults while it runs, so each of
  // them also depends on the server noticing the change.
  void SetUp() override {
    AgentTest::SetUp();
    start();
  }
  fs::path vault_dir() { return root_ / "vault"; }
};

TEST_F(RoutesTest, InfoFollowsTheSettingsFileOnEveryRequest) {
  EXPECT_EQ(get("/v1/info").body, R"({"version":"0.1.0-alpha.4","writeEnabled":false})");
  allow_writes(true);
  EXPECT_EQ(get("/v1/info").body, R"({"version":"0.1.0-alpha.4","writeEnabled":true})");
  allow_writes(false);
  EXPECT_EQ(get("/v1/info?x=1").body, R"({"version":"0.1.0-alpha.4","writeEnabled":false})");
  // Settings that cannot be parsed count as the defaults, so writing is off, and the unreadable
  // text is kept in a .bak file and not lost.
  write_text(config_dir_ / "settings.json", "{not json");
  EXPECT_EQ(get("/v1/info").body, R"({"version":"0.1.0-alpha.4","writeEnabled":false})");
  EXPECT_EQ(read_text(config_dir_ / "settings.json.bak"), "{not json");
}

TEST_F(RoutesTest, VaultsInConfigOrderWithoutColour) {
  EXPECT_EQ(get("/v1/vaults").body, "[]");
  // The ids go in as b then a, so an answer sorted by id would fail. Within an entry the keys are
  // in alphabetical order.
  add_vaults({{"b", "one", VaultMode::Edit}, {"a", "two", VaultMode::Readonly}});
  Response response = get("/v1/vaults");
  EXPECT_EQ(response.status, 200);
  std::string one = (root_ / "one").string(), two = (root_ / "two").string();
  EXPECT_EQ(response.body, R"([{"id":"b","mode":"edit","name":"Name b","path":")" + one +
                               R"("},{"id":"a","mode":"readonly","name":"Name a","path":")" + two + R"("}])");
}

TEST_F(RoutesTest, RecentListsLastOpenedThenTabsOnce) {
  EXPECT_EQ(get("/v1/recent").body, "[]");
  // The last opened note leads the answer, and the tab for the same note further down must not
  // list it again.
  add_vaults({{"A", "vault", VaultMode::Edit}}, LastOpenedFile{"A", "a.md"});
  // One last opened note and five tabs give four entries: A/a.md and the second B/c.md are
  // repeats. B/a.md stays, because vault and path together make a note, and the dirty flag does
  // not.
  push(R"({"openTabs":[{"vaultId":"A","relativePath":"b.md","isDirty":false},
                       {"vaultId":"A","relativePath":"a.md","isDirty":true},
                       {"vaultId":"B","relativePath":"c.md","isDirty":false},
                       {"vaultId":"B","relativePath":"c.md","isDirty":true},
                       {"vaultId":"B","relativePath":"a.md","isDirty":false}]})");
  EXPECT_EQ(get("/v1/recent").body,
            R"([{"relativePath":"a.md","vaultId":"A"},{"relativePath":"b.md","vaultId":"A"},)"
            R"({"relativePath":"c.md","vaultId":"B"},{"relativePath":"a.md","vaultId":"B"}])");
}

TEST_F(RoutesTest, NotesFlattenTheScanDepthFirst) {
  add_vaults({{"v", "vault", VaultMode::Edit}});
  // At each level folders come before files, and names sort by bytes, so "Plan.Markdown" precedes
  // "b.md". The endings .md and .markdown count in any case; .mdx, .bak and names without an
  // ending do not. The skipped folder names are case-sensitive: "node_modules" is left out and
  // "Node_Modules" is listed.
  for (const char* name : {"b.md", "A.md", "z/n.md", "B/m.md", "Notes.MD", "Plan.Markdown", "notes.md.bak", "page.mdx",
                           "README", ".trash/x.md", "node_modules/x.md", "Node_Modules/y.md"})
    write_text(vault_dir() / name, "x");
  Response response = get("/v1/notes?vault=v&extra=1");
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body,
            R"(["B/m.md","Node_Modules/y.md","z/n.md","A.md","Notes.MD","Plan.Markdown","b.md"])");
}

TEST_F(RoutesTest, QueryRefusalsComeBeforeAnyDiskWork) {
  // No vault is registered here, yet none of the answers says so: the query is judged before the
  // vault is looked up. When both fields are missing, vault is named first. A parameter may not be
  // given twice, and a flag must be spelled in lower case.
  const std::pair<std::string, std::string> cases[] = {
      {"/v1/notes", "missing field `vault`"},
      {"/v1/notes?vault=a&vault=b", "duplicate field `vault`"},
      {"/v1/read", "missing field `vault`"},
      {"/v1/read?path=a.md", "missing field `vault`"},
      {"/v1/read?vault=v", "missing field `path`"},
      {"/v1/outline?vault=v&path=a&path=b", "duplicate field `path`"},
      {"/v1/search?vault=v", "missing field `q`"},
      {"/v1/search?q=x&regex=1", "provided string was not `true` or `false`"},
      {"/v1/search?q=x&caseSensitive=TRUE", "provided string was not `true` or `false`"},
      {"/v1/search?q=x&q=y", "duplicate field `q`"},
  };
  for (const auto& [target, message] : cases) {
    Response response = get(target);
    EXPECT_EQ(response.status, 400) << target;
    EXPECT_EQ(response.body, "Failed to deserialize query string: " + message) << target;
    EXPECT_EQ(response.header("content-type"), "text/plain; charset=utf-8");
  }
}

TEST_F(RoutesTest, NotesAndReadErrors) {
  add_vaults({{"v", "vault", VaultMode::Edit}, {"gone", "gone", VaultMode::Edit}});
  // The vault stays registered while its folder goes, so the message is about the root and not
  // about an unknown vault.
  fs::remove_all(root_ / "gone");
  write_text(vault_dir() / "bad.md", "\xFF\xFE");
  // An empty vault id is looked up like any other and not taken as missing. The last path decodes
  // to an absolute one, which is refused just as "../x.md" is.
  const std::pair<std::string, std::string> cases[] = {
      {"/v1/notes?vault=nope", "Vault not found: nope"},
      {"/v1/notes?vault=gone", "Vault root not found: " + (root_ / "gone").string()},
      {"/v1/read?vault=&path=a.md", "Vault not found: "},
      {"/v1/read?vault=v&path=../x.md", "Path outside vault"},
      {"/v1/read?vault=v&path=missing.md", "Failed to read missing.md: No such file or directory (os error 2)"},
      {"/v1/read?vault=v&path=bad.md", "Failed to read bad.md: stream did not contain valid UTF-8"},
      {"/v1/outline?vault=v&path=%2Fetc%2Fpasswd", "Path outside vault"},
  };
  for (const auto& [target, message] : cases) {
    Response response = get(target);
    EXPECT_EQ(response.status, 400) << target;
    EXPECT_EQ(response.body, message) << target;
  }
}

TEST_F(RoutesTest, ReadUsesTheEditorTextOnlyForTheExactDirtyActiveNote) {
  add_vaults({{"v", "vault", VaultMode::Edit}});
  // The name holds a space and a plus sign on purpose: in a query "+" means a space, so the real
  // plus has to be sent as %2B.
  write_text(vault_dir() / "notes/a b+.md", "# Disk\n");
  const std::string disk = R"({"content":"# Disk\n","dirty":false,"live":false})";
  EXPECT_EQ(get("/v1/read?vault=v&path=notes/a+b%2B.md").body, disk);  // no snapshot yet

  push(R"({"activeNote":{"vaultId":"v","relativePath":"notes/a b+.md","content":"x\n# Live é","isDirty":true}})");
  // The space and the slash are written differently than in the first request. The comparison with
  // the active note uses the decoded path, so this is still the exact note.
  Response live = get("/v1/read?vault=v&path=notes%2Fa%20b%2B.md");
  EXPECT_EQ(live.body, R"({"content":"x\n# Live é","dirty":true,"live":true})");
  EXPECT_EQ(get("/v1/outline?vault=v&path=notes/a+b%2B.md").body, R"([{"level":1,"line":2,"text":"Live é"}])");
  // Other spellings of the same note read the disk (the last one names no file here).
  EXPECT_EQ(get("/v1/read?vault=v&path=./notes/a+b%2B.md").body, disk);
  // %5C is a backslash. It finds the same file on disk but is not the path the editor gave, so the
  // live text is not used.
  EXPECT_EQ(get("/v1/read?vault=v&path=notes%5Ca+b%2B.md").body, disk);
  EXPECT_EQ(get("/v1/read?vault=v&path=Notes/a+b%2B.md").status, 400);

  // The live text answers even when the file is gone.
  fs::remove(vault_dir() / "notes/a b+.md");
  // The path matches the dirty active note, so the missing file is no error.
  EXPECT_EQ(get("/v1/read?vault=v&path=notes/a+b%2B.md").body, live.body);

  // Dirty from the first key, before the editor's text has come: the text pushed is the
  // disk's, and the answer does not pass it for the live text.
  write_text(vault_dir() / "notes/a b+.md", "# Disk\n");
  // The pushed text equals the file, so dirty is true while live is false: a reader learns that
  // changes exist which this answer does not contain.
  push(R"({"activeNote":{"vaultId":"v","relativePath":"notes/a b+.md","content":"# Disk\n","isDirty":true}})");
  EXPECT_EQ(get("/v1/read?vault=v&path=notes/a+b%2B.md").body, R"({"content":"# Disk\n","dirty":true,"live":false})");

  // A clean active note is read from disk, even though the pushed "x" differs from the file.
  push(R"({"activeNote":{"vaultId":"v","relativePath":"notes/a b+.md","content":"x","isDirty":false}})");
  EXPECT_EQ(get("/v1/read?vault=v&path=notes/a+b%2B.md").body, disk);
  EXPECT_EQ(get("/v1/outline?vault=v&path=notes/a+b%2B.md").body, R"([{"level":1,"line":1,"text":"Disk"}])");
}

// Reads follow the vault folder as it is now: one moved away and replaced by another is
// not read from any more, and a folder inside it swapped for a link is refused.
TEST_F(RoutesTest, ReadFollowsAReplacedVaultFolderAndRefusesASwappedLink) {
  // A stored folder reached through a link is the user's choice: followed, as it is now.
  write_text(root_ / "one/a.md", "one");
  write_text(root_ / "two/a.md", "two");
  fs::create_directory_symlink(root_ / "one", root_ / "linked");
  add_vaults({{"v", "vault", VaultMode::Edit}, {"l", "linked", VaultMode::Edit}});
  EXPECT_EQ(get("/v1/read?vault=l&path=a.md").body, R"({"content":"one","dirty":false,"live":false})");
  // The vault's stored path stays the same while the link under it gets a new target, so the root
  // must not be remembered in its resolved form.
  fs::remove(root_ / "linked");
  fs::create_directory_symlink(root_ / "two", root_ / "linked");
  EXPECT_EQ(get("/v1/read?vault=l&path=a.md").body, R"({"content":"two","dirty":false,"live":false})");

  write_text(vault_dir() / "notes/a.md", "old");
  write_text(root_ / "outside/a.md", "secret");
  const std::string target = "/v1/read?vault=v&path=notes/a.md";
  EXPECT_EQ(get(target).body, R"({"content":"old","dirty":false,"live":false})");

  // The old folder lives on under another name. A server that held on to it would still answer
  // "old" after the new one is in place.
  fs::rename(vault_dir(), root_ / "moved");
  write_text(vault_dir() / "notes/a.md", "new");
  EXPECT_EQ(get(target).body, R"({"content":"new","dirty":false,"live":false})");

  fs::remove_all(vault_dir() / "notes");
  // A link inside the vault that leads out of it is refused, although the file behind it exists
  // and could be read. This differs from a link at the vault's own root, which is followed above.
  fs::create_directory_symlink(root_ / "outside", vault_dir() / "notes");
  Response swapped = get(target);
  EXPECT_EQ(swapped.status, 400);
  EXPECT_EQ(swapped.body, "Path outside vault");

  fs::remove(vault_dir() / "notes");
  // The rule covers the last part of the path too, not just the folders on the way.
  fs::create_symlink(root_ / "outside/a.md", vault_dir() / "a.md");
  EXPECT_EQ(get("/v1/read?vault=v&path=a.md").body, "Path outside vault");
}

// Every read gives the note's bytes as they are now, even when it changed in place to the
// same size, and notes of equal bytes each answer their own.
TEST_F(RoutesTest, ReadsGiveTheBytesOnDiskNow) {
  add_vaults({{"v", "vault", VaultMode::Edit}});
  // Many requests per step, so that each serving thread answers some.
  auto reads = [&](const std::string& path, const std::string& content) {
    for (int i = 0; i < 12; ++i)
      ASSERT_EQ(get("/v1/read?vault=v&path=" + path).body,
                R"({"content":")" + content + R"(","dirty":false,"live":false})");
  };
  write_text(vault_dir() / "a.md", "first");
  reads("a.md", "first");
  {
    // Opening for reading and writing keeps the file and does not cut it to zero. "first" and
    // "other" have five bytes each, so the size does not give the change away. The inner block
    // closes the stream, which writes the bytes out before the next read.
    std::ofstream same_size(vault_dir() / "a.md", std::ios::in | std::ios::out | std::ios::binary);
    same_size << "other";
  }
  reads("a.md", "other");
  // Six notes hold the same bytes, so an answer kept by content could be mixed up with that of
  // another note. The read of a.md afterwards checks that its own text still stands.
  for (int note = 0; note < 6; ++note) {
    write_text(vault_dir() / ("n" + std::to_string(note) + ".md"), "same");
    reads("n" + std::to_string(note) + ".md", "same");
  }
  reads("a.md", "other");
  // Going back to the very first text must not be confused with what was kept of it earlier.
  write_text(vault_dir() / "a.md", "first");
  reads("a.md", "first");
}

// A note and config.json left alone for a while are answered from what each serving thread
// kept of them; a change to either, even in place to the same size, is seen: a note's at once,
// config.json's as soon as its folder watch reports it.
TEST_F(RoutesTest, ReadsOfSettledFilesFollowEveryChange) {
  add_vaults({{"v", "vault1", VaultMode::Edit}, {"w", "vault2", VaultMode::Edit}});
  write_text(root_ / "vault1/a.md", "first");
  write_text(root_ / "vault2/a.md", "other");
  write_text(root_ / "vault1/empty.md", "");
  // A failed ASSERT returns from this lambda alone; the test itself goes on to its next step.
  auto reads = [&](const std::string& target, const std::string& content) {
    for (int i = 0; i < 12; ++i)
      ASSERT_EQ(get(target).body, R"({"content":")" + content + R"(","dirty":false,"live":false})") << target;
  };
  // Older than the coarsest timestamp tick: from here on an unchanged stat is trusted.
  std::this_thread::sleep_for(std::chrono::milliseconds(2200));
  // The answers given here, after the pause, are the ones a serving thread may keep, and the
  // changes below have to break through them.
  reads("/v1/read?vault=v&path=a.md", "first");
  reads("/v1/read?vault=v&path=empty.md", "");
  {
    std::ofstream same_size(root_ / "vault1/a.md", std::ios::in | std::ios::out | std::ios::binary);
    same_size << "again";
  }
  reads("/v1/read?vault=v&path=a.md", "again");
  write_text(root_ / "vault1/empty.md", "x");
  reads("/v1/read?vault=v&path=empty.md", "x");
  // The file is empty, then one byte long, then empty again. An empty note must be told from
  // having nothing kept, and a size seen before must not bring back an old answer.
  fs::resize_file(root_ / "vault1/empty.md", 0);
  reads("/v1/read?vault=v&path=empty.md", "");

  // The vault ids swapped in place in config.json, the file keeping its size.
  auto config = config_path(app_);
  ASSERT_TRUE(config.ok());
  std::string text = read_text(*config);
  // The id is searched with and without a space after the colon, so the test does not depend on
  // how config.json is laid out.
  size_t v = text.find(R"("id": "v")"), w = text.find(R"("id": "w")");
  if (v == std::string::npos) v = text.find(R"("id":"v")"), w = text.find(R"("id":"w")");
  ASSERT_NE(v, std::string::npos);
  ASSERT_NE(w, std::string::npos);
  // The first five characters of the match are the quoted key and its colon, so the search from +
  // 5 finds the value's letter. One letter replaces one letter, which keeps the file size.
  std::swap(text[text.find('v', v + 5)], text[text.find('w', w + 5)]);
  {
    std::ofstream in_place(*config, std::ios::in | std::ios::out | std::ios::binary);
    in_place << text;
  }
  // After the swap id w leads to vault1, whose note says "again". The wait has to come first,
  // because until the change is noticed the old answer is still given.
  until([&] { return get("/v1/read?vault=w&path=a.md").body.find("again") != std::string::npos; });
  reads("/v1/read?vault=w&path=a.md", "again");
  reads("/v1/read?vault=v&path=a.md", "other");
  // The new list holds w alone and points it back to vault2. No wait is needed this time, and the
  // last check shows that v is gone.
  add_vaults({{"w", "vault2", VaultMode::Edit}});
  reads("/v1/read?vault=w&path=a.md", "other");
  EXPECT_EQ(get("/v1/read?vault=v&path=a.md").body, "Vault not found: v");
}

// A vault removed from config.json or given another id there is no longer read from, by any
// serving thread: at once when this program saved the change, and as soon as it is noticed
// when another program wrote the file, in place or by replacing it.
TEST_F(RoutesTest, ReadsFollowTheVaultListAsItChanges) {
  add_vaults({{"v", "vault1", VaultMode::Edit}, {"w", "vault2", VaultMode::Edit}});
  write_text(root_ / "vault1/a.md", "one");
  write_text(root_ / "vault2/a.md", "two");
  auto answer = [](const std::string& content) {
    return R"({"content":")" + content + R"(","dirty":false,"live":false})";
  };
  // Many requests per step, so that each serving thread answers some.
  auto reads = [&](const std::string& vault, const std::string& body) {
    for (int i = 0; i < 12; ++i) ASSERT_EQ(get("/v1/read?vault=" + vault + "&path=a.md").body, body) << vault;
  };
  reads("v", answer("one"));
  reads("w", answer("two"));

  // The change is saved through the program itself, so the reads that follow must be right at once
  // and do not go through until().
  ASSERT_TRUE(update_config(app_, [](Config& config) -> Status {
                std::erase_if(config.vaults, [](const Vault& vault) { return vault.id == "w"; });
                return {};
              }).ok());
  reads("w", "Vault not found: w");
  reads("v", answer("one"));

  auto config = config_path(app_);
  ASSERT_TRUE(config.ok());
  // Both later versions start from this text, which lists v alone, so the second one turns v into
  // y and not x into y.
  const std::string listed = read_text(*config);
  auto renamed = [&](const std::string& from, const std::string& to) {
    std::string text = listed;
    // The match begins at the quote that closes the key. Adding 4 steps over that quote, the
    // colon, the space and the opening quote, so the value alone is replaced.
    size_t at = text.find(R"(": ")" + from + R"(")");
    EXPECT_NE(at, std::string::npos);
    if (at != std::string::npos) text.replace(at + 4, from.size(), to);
    return text;
  };
  auto refused_soon = [&](const std::string& vault) {
    // The first refusal comes from one serving thread; the twelve reads after it check that the
    // others have dropped the vault too.
    until([&] { return get("/v1/read?vault=" + vault + "&path=a.md").status == 400; });
    reads(vault, "Vault not found: " + vault);
  };
  // Another program writes the file in place.
  write_text(*config, renamed("v", "x"));
  refused_soon("v");
  // The new id leads to the same folder, so the entry was renamed and not lost.
  reads("x", answer("one"));
  // Another program replaces the file.
  write_text(root_ / "config.json.new", renamed("v", "y"));
  // The rename puts another file in place of the old one, so a watch on the old file itself would
  // not hear of it; a watch on the folder does.
  fs::rename(root_ / "config.json.new", *config);
  refused_soon("x");
  reads("y", answer("one"));
}

TEST_F(RoutesTest, LiveStateRoutes) {
  EXPECT_EQ(get("/v1/active-note").body, "null");
  EXPECT_EQ(get("/v1/tabs").body, "[]");
  EXPECT_EQ(get("/v1/selection").body, "null");
  push(R"({"activeVaultId":"w","activeNote":{"vaultId":"v","relativePath":"a.md","content":"t","isDirty":true},
           "openTabs":[{"vaultId":"v","relativePath":"a.md","isDirty":true},{"vaultId":"v","relativePath":"b.png","isDirty":false}],
           "selection":{"text":"   "}})");
  EXPECT_EQ(get("/v1/active-note").body, R"({"content":"t","isDirty":true,"relativePath":"a.md","vaultId":"v"})");
  // The vault parameter does not filter the tabs, and a tab that is not a note is listed as well.
  EXPECT_EQ(get("/v1/tabs?vault=x").body,
            R"([{"isDirty":true,"relativePath":"a.md","vaultId":"v"},{"isDirty":false,"relativePath":"b.png","vaultId":"v"}])");
  // A selection of blanks is passed on untrimmed and is not taken for none.
  EXPECT_EQ(get("/v1/selection").body, R"({"text":"   "})");
  // An empty snapshot brings back the answers from before the first push.
  push("{}");
  EXPECT_EQ(get("/v1/active-note").body, "null");
  EXPECT_EQ(get("/v1/tabs").body, "[]");
  EXPECT_EQ(get("/v1/selection").body, "null");
}

TEST(FormDecoding, WhatwgRules) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  // An empty part between two "&" is dropped, and a name without "=" gets an empty value. "%41"
  // becomes A and "%2b" a plus sign, which is not turned into a space afterwards. "%zz" and the
  // cut-off "%4" are no valid escapes and stay as they are.
  EXPECT_EQ(parse_form("a=1&&b=x+y&c&d=%41%2b%zz%4"), (Pairs{{"a", "1"}, {"b", "x y"}, {"c", ""}, {"d", "A+%zz%4"}}));
  // FF can never occur in UTF-8 and becomes one replacement character, C3 A9 is a valid letter,
  // and the cut-off pair E2 82 becomes one replacement for both bytes.
  EXPECT_EQ(parse_form("k=%FF%C3%A9%E2%82"), (Pairs{{"k", "\xEF\xBF\xBD\xC3\xA9\xEF\xBF\xBD"}}));
  // The first "=" splits name and value and later ones belong to the value. An empty name is kept.
  EXPECT_EQ(parse_form("=v&a==b"), (Pairs{{"", "v"}, {"a", "=b"}}));
  EXPECT_EQ(parse_form(""), Pairs{});
}

TEST(Outline, HeadingRules) {
  auto outline = [](std::string_view text) { return outline_to_json(extract_outline(text)).dump(); };
  EXPECT_EQ(outline("# A\r\n## B\r\n"), R"([{"level":1,"line":1,"text":"A"},{"level":2,"line":2,"text":"B"}])");
  EXPECT_EQ(outline("#Title\n####### Seven\n#\tTab\n#\n   ## Indented\n# \n## Title ##\n"),
            R"([{"level":2,"line":5,"text":"Indented"},{"level":1,"line":6,"text":""},{"level":2,"line":7,"text":"Title ##"}])");
  EXPECT_EQ(outline("```\n~~~\n# inside\n````js\n# after\n"), R"([{"level":1,"line":5,"text":"after"}])");
  EXPECT_EQ(outline("~~~\n# hidden\n"), "[]");
  EXPECT_EQ(outline("\xEF\xBB\xBF# Title\n# Next"), R"([{"level":1,"line":2,"text":"Next"}])");
  EXPECT_EQ(outline("---\n# in front matter\n---\n"), R"([{"level":1,"line":2,"text":"in front matter"}])");
  // The leading character is the ideographic space U+3000, which is skipped like other leading
  // white space.
  EXPECT_EQ(outline("\xE3\x80\x80# wide space\n"), R"([{"level":1,"line":1,"text":"wide space"}])");
  EXPECT_EQ(outline("# end\r"), R"([{"level":1,"line":1,"text":"end"}])");
}

TEST(ApiErrors, KindsAndStatuses) {
  EXPECT_EQ(api_response(ApiError{ApiErrorKind::WriteDisabled, "no"}).status, 403u);
  // A dirty buffer and an existing file share status 409, so the status alone does not tell a
  // client which of them it met.
  EXPECT_EQ(api_response(ApiError{ApiErrorKind::DirtyBuffer, "d"}).status, 409u);
  EXPECT_EQ(api_response(ApiError{ApiErrorKind::AlreadyExists, "a"}).status, 409u);
  EXPECT_EQ(api_response(ApiError{ApiErrorKind::Internal, "i"}).body, "i");
  EXPECT_EQ(api_response(nlohmann::json{{"path", 1}, {"dirty", 2}, {"content", 3}}).body,
            R"({"content":3,"dirty":2,"path":1})");
  // The same error gets another kind by operation. A missing file stays NotFound for Update and
  // EditActive but is a bad request for Append; an existing one stays AlreadyExists for Create but
  // is a bad request for Update.
  EXPECT_EQ(classify_api_error(WriteOp::Append, make_error(ErrorKind::NotFound, "File not found: x")).kind, ApiErrorKind::BadRequest);
  EXPECT_EQ(classify_api_error(WriteOp::Update, make_error(ErrorKind::NotFound, "File not found: x")).kind, ApiErrorKind::NotFound);
  EXPECT_EQ(classify_api_error(WriteOp::EditActive, make_error(ErrorKind::NotFound, "File not found: x")).kind, ApiErrorKind::NotFound);
  EXPECT_EQ(classify_api_error(WriteOp::Create, make_error(ErrorKind::AlreadyExists, "File already exists: x")).kind, ApiErrorKind::AlreadyExists);
  EXPECT_EQ(classify_api_error(WriteOp::Update, make_error(ErrorKind::AlreadyExists, "File already exists: x")).kind, ApiErrorKind::BadRequest);
  // The kind of the error decides and not its text: the same words without the kind give a bad
  // request.
  EXPECT_EQ(classify_api_error(WriteOp::Create, make_error("File already exists: x")).kind, ApiErrorKind::BadRequest);
}

class SearchRouteTest : public RoutesTest {};

TEST_F(SearchRouteTest, OneVaultAndAllVaults) {
  EXPECT_EQ(get("/v1/search?q=%28").body, "[]");  // no vault registered: even a bad pattern finds nothing
  add_vaults({{"a", "one", VaultMode::Edit}, {"b", "two", VaultMode::Edit}, {"c", "three", VaultMode::Edit}});
  write_text(root_ / "three" / "n.md", "intro\nSee Alpha here\n");
  write_text(root_ / "one" / "m.md", "nothing\n");
  Response one = get("/v1/search?vault=c&q=alpha&json=1");
  EXPECT_EQ(one.status, 200);
  // The offsets count from 0 and the end is exclusive: "See " takes 4 characters and "Alpha" 5, so
  // the match runs from 4 to 9. Line numbers count from 1.
  EXPECT_EQ(one.body,
            R"([{"hits":[{"lineContent":"See Alpha here","lineNumber":2,"matchEnd":9,"matchStart":4}],"relativePath":"n.md"}])");
  EXPECT_EQ(get("/v1/search?vault=c&q=alpha&caseSensitive=true").body, "[]");
  // Without a vault the hits are grouped by vault id. Vaults a and b have no match and do not
  // appear with an empty list.
  EXPECT_EQ(get("/v1/search?q=Al.ha&regex=true&wholeWord=false").body,
            R"([{"matches":[{"hits":[{"lineContent":"See Alpha here","lineNumber":2,"matchEnd":9,"matchStart":4}],)"
            R"("relativePath":"n.md"}],"vaultId":"c"}])");

  // An empty vault parameter is an id that does not exist; it does not mean all vaults, as leaving
  // it out does.
  const std::pair<std::string, std::string> refused[] = {
      {"/v1/search?vault=&q=x", "Vault not found: "},
      {"/v1/search?vault=zz&q=x", "Vault not found: zz"},
  };
  for (const auto& [target, message] : refused) {
    Response response = get(target);
    EXPECT_EQ(response.status, 400) << target;
    EXPECT_EQ(response.body, message);
  }
  Response bad_pattern = get("/v1/search?q=%28&regex=true");
  EXPECT_EQ(bad_pattern.status, 400);
  EXPECT_TRUE(bad_pattern.body.starts_with("invalid query: ")) << bad_pattern.body;

  // A vault whose folder is gone fails the whole all-vault search, except for an empty query.
  fs::remove_all(root_ / "two");
  // Vault c would still match, but the answer is an error and not a shorter list, so a client
  // cannot take a partial search for a full one.
  Response gone = get("/v1/search?q=alpha");
  EXPECT_EQ(gone.status, 400);
  EXPECT_EQ(gone.body, "vault path is not a directory: " + (root_ / "two").string());
  EXPECT_EQ(get("/v1/search?q=").body, "[]");
}

TEST(CompactJson, AgreesWithTheLibraryWriterAndRepairsBadBytes) {
  // The length is given because the text has a zero byte inside, at which a plain C string would
  // end. The 12 bytes also take in the literal's closing zero.
  const std::string texts[] = {"plain", "quote \" back \\ slash", std::string("nul \0 and \x1f", 12),
                               "\b\f\n\r\t\x7f", "é ü 中 😀", "", "</script>"};
  for (const auto& text : texts) {
    // Each text is tried as a direct member and inside an array, and the keys are given out of
    // order so that their sorting is compared too.
    nlohmann::json value{{"z", text}, {"a", {1, -2, 1.5, true, nullptr, text}}};
    EXPECT_EQ(compact_json(value), value.dump()) << text;
  }
  // The library's dump() throws on invalid UTF-8 by default, so the expected text is written out
  // here. The literals are split because a hex escape would otherwise swallow the "b" that follows
  // it.
  EXPECT_EQ(compact_json("a\xFF" "b\xC3"), "\"a\xEF\xBF\xBD" "b\xEF\xBF\xBD\"");
  // E2 82 AC is the valid euro sign. ED A0 80 encodes a surrogate, which UTF-8 forbids, and each
  // of its three bytes is replaced separately.
  EXPECT_EQ(compact_json("\xE2\x82\xAC\xED\xA0\x80"), "\"\xE2\x82\xAC\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"");
}

// The escaper scans whole blocks of bytes; a special byte must be found at every
// position of a block, and at the tail after the last whole block.
TEST(CompactJson, FindsSpecialBytesAtEveryOffset) {
  // The cut-off pair E2 82 gives two replacement characters here, where the form decoder above
  // gives one. The byte 7F is no character that JSON needs escaped and passes unchanged.
  const std::pair<std::string, std::string> cases[] = {
      {"\"", "\\\""},  {"\\", "\\\\"},  {"\n", "\\n"},   {std::string("\0", 1), "\\u0000"},
      {"\x1f", "\\u001f"}, {"\x7f", "\x7f"},   {"\xC3\xA9", "\xC3\xA9"}, {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xFF", "\xEF\xBF\xBD"}, {"\xC3", "\xEF\xBF\xBD"}, {"\xE2\x82", "\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  // The two fillers always add up to 33, so the text keeps its length while the special byte moves
  // through offsets 0 to 33.
  for (size_t pad = 0; pad < 34; ++pad) {
    std::string before(pad, 'a'), after(33 - pad, 'z');
    for (const auto& [raw, escaped] : cases) {
      EXPECT_EQ(compact_json(before + raw + after), "\"" + before + escaped + after + "\"") << pad << " " << escaped;
      // Without the filler behind it the byte ends the text. A cut-off sequence must be repaired
      // there without looking for the bytes that would follow.
      EXPECT_EQ(compact_json(before + raw), "\"" + before + escaped + "\"") << pad << " " << escaped;
    }
  }
}

TEST_F(RoutesTest, UnresolvableConfigurationFolder) {
  // The resolver is swapped while the server runs, so the failure shows just because the folder is
  // asked for again on later requests.
  app_.set_config_dir_resolver([]() -> Result<fs::path> { return make_error("unknown path"); });
  // The same failure gets 500 from the two routes that take no parameters and need the list, and
  // 400 from those that look up a vault or search. Info needs the settings alone and falls back to
  // the defaults.
  const std::tuple<std::string, long, std::string> cases[] = {
      {"/v1/vaults", 500, "Cannot resolve app config dir: unknown path"},
      {"/v1/recent", 500, "Cannot resolve app config dir: unknown path"},
      {"/v1/notes?vault=v", 400, "Cannot resolve app config dir: unknown path"},
      {"/v1/read?vault=v&path=a.md", 400, "Cannot resolve app config dir: unknown path"},
      {"/v1/search?q=x", 400, "Cannot resolve app config dir: unknown path"},
      {"/v1/info", 200, R"({"version":"0.1.0-alpha.4","writeEnabled":false})"},
  };
  for (const auto& [target, status, body] : cases) {
    Response response = get(target);
    EXPECT_EQ(response.status, status) << target;
    EXPECT_EQ(response.body, body) << target;
  }
  // Settings that cannot be found count as writes being off, so the write is refused with 403
  // before the folder error could show.
  EXPECT_EQ(write({{"op", "create"}, {"vault", "v"}, {"path", "a.md"}}).status, 403);
}

}  // namespace
}  // namespace quivet::agent_server::testing
