// POST /v1/write: the order of its checks, what each operation leaves on disk, the
// events sent to the page before the answer, and concurrent appends.
#include <climits>
#include <thread>

#include "fixture.hpp"

namespace quivet::agent_server::testing {
namespace {

// Drives the write endpoint of a running server and checks three things for a request: the status,
// the exact answer text, and what is left on disk. SetUp registers an editable and a read-only
// vault under root_, starts the server and turns writing on, so a test about disabled writing has
// to switch it off itself. The editor's side is simulated with push, whose snapshot of open tabs
// and active note decides the unsaved-edits guard and the target of edit-active; it must therefore
// precede the write it should affect. Events sent to the page are read back through events().
class WriteTest : public AgentTest {
 protected:
  void SetUp() override {
    AgentTest::SetUp();
    // Requests name a vault by its id, while the disk checks use the folder name: "v" lives in
    // root_/vault and "ro" in root_/readonly.
    add_vaults({{"v", "vault", VaultMode::Edit}, {"ro", "readonly", VaultMode::Readonly}});
    start();
    allow_writes(true);
  }
  fs::path vault_dir() { return root_ / "vault"; }
  // The whole answer is compared, not a fragment, so a changed wording fails too. The request is
  // printed on failure because the reported position is inside this helper, whichever case called
  // it.
  void expect(const nlohmann::json& body, long status, const std::string& answer) {
    Response response = write(body);
    EXPECT_EQ(response.status, status) << body.dump();
    EXPECT_EQ(response.body, answer) << body.dump();
  }
};

const std::string kOk = R"({"ok":true})";
// Only the tail of the message; callers put the note's path in front of it.
const std::string kDirty = " has unsaved edits open in the editor; pass force=true to overwrite";

TEST_F(WriteTest, OperationAndPermissionComeFirst) {
  allow_writes(false);
  // Writing is off and vault and path are missing, yet the answer is about the op, which proves
  // the name is checked first.
  expect({{"op", "nope"}}, 400, "unknown op: nope");
  // Operation names are case-sensitive.
  expect({{"op", "Create"}, {"vault", "v"}, {"path", "a.md"}}, 400, "unknown op: Create");
  Response disabled = write({{"op", "create"}, {"vault", "v"}, {"path", "a.md"}});
  EXPECT_EQ(disabled.status, 403);
  EXPECT_EQ(disabled.body, "MCP writing is disabled — enable it in Settings → MCP");
  EXPECT_EQ(disabled.header("content-type"), "text/plain; charset=utf-8");
  EXPECT_FALSE(fs::exists(vault_dir() / "a.md"));
  // With the settings file gone the answer stays 403: a missing setting must not count as
  // permission.
  fs::remove(config_dir_ / "settings.json");
  expect({{"op", "append"}, {"vault", "v"}, {"path", "a.md"}}, 403,
         "MCP writing is disabled — enable it in Settings → MCP");
}

TEST_F(WriteTest, TargetAndDirtyGuard) {
  // Nothing has been pushed yet, so there is no active note; a snapshot that lacks activeNote, as
  // in the next step, gets the same answer.
  expect({{"op", "edit-active"}, {"content", "x"}}, 400, "No note is currently open in the editor");
  push(R"({"openTabs":[]})");
  expect({{"op", "edit-active"}}, 400, "No note is currently open in the editor");
  expect({{"op", "create"}, {"path", "a.md"}}, 400, "vault and path required");
  // A null path is treated like an absent one.
  expect({{"op", "update"}, {"vault", "v"}, {"path", nullptr}}, 400, "vault and path required");

  write_text(vault_dir() / "a.md", "old");
  // Marks a.md as dirty in the editor, which blocks both update and append with 409 until force is
  // given.
  push(R"({"openTabs":[{"vaultId":"v","relativePath":"a.md","isDirty":true}]})");
  expect({{"op", "update"}, {"vault", "v"}, {"path", "a.md"}, {"content", "new"}}, 409, "a.md" + kDirty);
  expect({{"op", "append"}, {"vault", "v"}, {"path", "a.md"}, {"content", "new"}}, 409, "a.md" + kDirty);
  EXPECT_EQ(read_text(vault_dir() / "a.md"), "old");
  // Other spellings of the path are not stopped by the guard.
  expect({{"op", "append"}, {"vault", "v"}, {"path", "./a.md"}, {"content", "+"}}, 200, kOk);
  expect({{"op", "update"}, {"vault", "v"}, {"path", "a.md"}, {"content", "new"}, {"force", true}}, 200, kOk);
  // The append through "./a.md" had made the file "old+"; update replaces the whole text, so none
  // of that remains.
  EXPECT_EQ(read_text(vault_dir() / "a.md"), "new");
  // create never consults the guard; it only refuses what exists.
  push(R"({"openTabs":[{"vaultId":"v","relativePath":"b.md","isDirty":true}]})");
  expect({{"op", "create"}, {"vault", "v"}, {"path", "b.md"}, {"content", "b"}}, 200, kOk);
  // force lifts only the guard for unsaved edits. It does not turn create into an overwrite, even
  // while b.md is also dirty.
  expect({{"op", "create"}, {"vault", "v"}, {"path", "b.md"}, {"force", true}}, 409, "File already exists: b.md");
}

// Text written over a picture destroys it, and a note too large for the editor was never
// loaded into its tab: neither is a base for a write.
TEST_F(WriteTest, OnlyMarkdownNotesAreWrittenOver) {
  // The length is given because the bytes contain NULs; without it the string would end after the
  // first 8 of the 16 bytes.
  const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
  write_text(vault_dir() / "pic.png", png);
  write_text(vault_dir() / "a.md", "note");
  const std::string not_note = "pic.png is not a Markdown note";
  const std::string too_large = "big.md is too large to open in the editor (over 10 MiB)";
  struct Case {
    std::string snapshot;
    nlohmann::json body;
    long status;
    std::string answer;
  };
  // These fragments have no braces, so that a case can add "kind" or "tooLarge" before closing the
  // object.
  const std::string picture_tab = R"("vaultId":"v","relativePath":"pic.png","content":"","isDirty":false)";
  const std::string big_tab = R"("vaultId":"v","relativePath":"big.md","content":"","isDirty":false)";
  // The cases share one vault and run in order; only the last one may write. big.md is not created
  // on disk, so its refusal has to come from the pushed flags and not from looking at the file.
  // force is set in two picture cases to show that it does not help there.
  const Case cases[] = {
      {"{\"activeNote\":{" + picture_tab + ",\"kind\":\"image\"}}", {{"op", "edit-active"}, {"content", "x"}}, 400, not_note},
      // Without the tab's kind, the name decides.
      {"{\"activeNote\":{" + picture_tab + "}}", {{"op", "edit-active"}, {"content", "x"}, {"force", true}}, 400, not_note},
      {"{}", {{"op", "update"}, {"vault", "v"}, {"path", "pic.png"}, {"content", "x"}, {"force", true}}, 400, not_note},
      {"{\"activeNote\":{" + big_tab + ",\"kind\":\"binary\",\"tooLarge\":true}}", {{"op", "edit-active"}, {"content", ""}}, 400,
       too_large},
      {R"({"activeNote":{"vaultId":"v","relativePath":"a.md","content":"note","isDirty":false,"kind":"markdown"}})",
       {{"op", "edit-active"}, {"content", "edited"}}, 200, kOk},
  };
  for (const Case& c : cases) {
    push(c.snapshot);
    expect(c.body, c.status, c.answer);
  }
  // Byte for byte the same picture after three refused writes.
  EXPECT_EQ(read_text(vault_dir() / "pic.png"), png);
  EXPECT_EQ(read_text(vault_dir() / "a.md"), "edited");

  // The active route says why it has no text instead of answering an empty note.
  push("{\"activeNote\":{" + big_tab + ",\"kind\":\"binary\",\"tooLarge\":true}}");
  Response active = get("/v1/active-note");
  EXPECT_EQ(active.status, 400);
  EXPECT_EQ(active.body, too_large);
}

// A note the system cannot open by its whole path could be created folder by folder, yet
// never be read or updated afterwards.
TEST_F(WriteTest, CreateRefusesWhatReadCouldNotReadBack) {
  // Each round adds 201 characters, so 21 rounds give 4221 and the name brings it to 4225, past
  // Linux's limit of 4096. Each folder name is only 200 long, under the usual 255, so it is the
  // whole path that is too long and not one part of it.
  std::string deep;
  while (deep.size() < 4200) deep += std::string(200, 'd') + "/";
  deep += "n.md";
  const std::string too_long = ": File name too long (os error 36)";
  Response read = get("/v1/read?vault=v&path=" + deep);
  EXPECT_EQ(read.status, 400);
  EXPECT_EQ(read.body, "Failed to read " + deep + too_long);
  expect({{"op", "create"}, {"vault", "v"}, {"path", deep}, {"content", "x"}}, 400, "Failed to write " + deep + too_long);
  // Not even the first folder may appear: the length has to be refused before any parent is made.
  EXPECT_FALSE(fs::exists(vault_dir() / std::string(200, 'd')));
}

// One rule for every operation, by what the file is: a Markdown note, or nothing is written.
TEST_F(WriteTest, EveryOperationWritesMarkdownNotesOnly) {
  // Valid UTF-8 text, so the refusal cannot come from unreadable bytes; the name has to decide.
  const std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\"/>";
  write_text(vault_dir() / "icon.svg", svg);
  write_text(vault_dir() / "notes.txt", "text");
  // The name check comes before the existence check: create on the existing icon.svg gives 400
  // rather than 409, and update on the absent new.txt gives 400 rather than 404.
  for (const char* op : {"create", "update", "append"}) {
    SCOPED_TRACE(op);
    for (const char* path : {"icon.svg", "notes.txt", "new.txt", "README"})
      expect({{"op", op}, {"vault", "v"}, {"path", path}, {"content", "x"}, {"force", true}}, 400,
             std::string(path) + " is not a Markdown note");
  }
  // The extension is matched without regard to case, and .markdown and .mdx count as Markdown too.
  for (const char* path : {"n.md", "N.MARKDOWN", "page.mdx"}) {
    expect({{"op", "create"}, {"vault", "v"}, {"path", path}, {"content", "a"}}, 200, kOk);
    expect({{"op", "append"}, {"vault", "v"}, {"path", path}, {"content", "b"}}, 200, kOk);
    expect({{"op", "update"}, {"vault", "v"}, {"path", path}, {"content", "c"}}, 200, kOk);
    EXPECT_EQ(read_text(vault_dir() / path), "c");
  }
  EXPECT_EQ(read_text(vault_dir() / "icon.svg"), svg);
  EXPECT_EQ(read_text(vault_dir() / "notes.txt"), "text");
  EXPECT_FALSE(fs::exists(vault_dir() / "new.txt"));
}

// A note whose absolute path is past the system's limit, while its path in the vault is
// not, is created, read, updated and appended to alike.
TEST_F(WriteTest, NotesPastTheAbsolutePathLimitTakeEveryOperation) {
  // Stops at 3800 to 4000 characters, as one step adds 201: still short enough to create the
  // folders by their absolute path. The note's path adds a slash and 354 more, so the total is at
  // least 4155.
  fs::path deep = root_;
  while (deep.string().size() < 3800) deep /= std::string(200, 'd');
  fs::create_directories(deep);
  add_vaults({{"v", "vault", VaultMode::Edit}, {"deep", fs::relative(deep, root_).string(), VaultMode::Edit}});
  const std::string path = std::string(150, 's') + "/" + std::string(200, 'n') + ".md";
  // Stops the test if the lengths above are changed, since it would otherwise pass without
  // reaching the limit.
  ASSERT_GT(deep.string().size() + 1 + path.size(), size_t(PATH_MAX));
  expect({{"op", "create"}, {"vault", "deep"}, {"path", path}, {"content", "a"}}, 200, kOk);
  expect({{"op", "update"}, {"vault", "deep"}, {"path", path}, {"content", "b"}}, 200, kOk);
  expect({{"op", "append"}, {"vault", "deep"}, {"path", path}, {"content", "c"}}, 200, kOk);
  expect({{"op", "create"}, {"vault", "deep"}, {"path", path}, {"content", "x"}}, 409, "File already exists: " + path);
  Response read = get("/v1/read?vault=deep&path=" + path);
  // "a" was replaced by "b", then "c" was appended; the refused create left that text alone.
  EXPECT_EQ(read.body, R"({"content":"bc","dirty":false,"live":false})");
}

TEST_F(WriteTest, FailuresOfTheNoteOperation) {
  // The byte FF cannot occur in UTF-8. Append has to read the existing text first, so it fails
  // here instead of adding to it.
  write_text(vault_dir() / "bad.md", "\xFF");
  write_text(root_ / "readonly" / "exists.md", "keep");
  // A folder that bears a note's name also counts as existing for create.
  fs::create_directories(vault_dir() / "folder.md");
  // In the read-only vault, existence is judged before the mode: create on a present note is 409
  // and update on an absent one is 404. "Vault is readonly" appears only when the operation could
  // otherwise go ahead.
  const std::tuple<nlohmann::json, long, std::string> cases[] = {
      {{{"op", "update"}, {"vault", "nope"}, {"path", "a.md"}}, 400, "Vault not found: nope"},
      {{{"op", "create"}, {"vault", ""}, {"path", "a.md"}}, 400, "Vault not found: "},
      {{{"op", "create"}, {"vault", "v"}, {"path", "../out.md"}}, 400, "Path outside vault"},
      {{{"op", "create"}, {"vault", "v"}, {"path", "folder.md"}}, 409, "File already exists: folder.md"},
      {{{"op", "update"}, {"vault", "v"}, {"path", "missing.md"}}, 404, "File not found: missing.md"},
      {{{"op", "append"}, {"vault", "v"}, {"path", "bad.md"}}, 400,
       "Failed to read bad.md: stream did not contain valid UTF-8"},
      {{{"op", "create"}, {"vault", "ro"}, {"path", "exists.md"}}, 409, "File already exists: exists.md"},
      {{{"op", "create"}, {"vault", "ro"}, {"path", "new.md"}}, 400, "Vault is readonly"},
      {{{"op", "update"}, {"vault", "ro"}, {"path", "missing.md"}}, 404, "File not found: missing.md"},
      {{{"op", "update"}, {"vault", "ro"}, {"path", "exists.md"}}, 400, "Vault is readonly"},
      {{{"op", "append"}, {"vault", "ro"}, {"path", "exists.md"}}, 400, "Vault is readonly"},
  };
  for (const auto& [body, status, answer] : cases) expect(body, status, answer);
  EXPECT_EQ(read_text(root_ / "readonly" / "exists.md"), "keep");
  // "../out.md" taken from the vault folder would land here.
  EXPECT_FALSE(fs::exists(root_ / "out.md"));
  // A refused write must not tell the page that a note changed.
  EXPECT_TRUE(events().empty());
}

TEST_F(WriteTest, WhatEachOperationWrites) {
  // Missing parent folders are created, and the CRLF is kept as sent.
  expect({{"op", "create"}, {"vault", "v"}, {"path", "deep/er/n.md"}, {"content", "a\r\nb"}}, 200, kOk);
  EXPECT_EQ(read_text(vault_dir() / "deep/er/n.md"), "a\r\nb");
  expect({{"op", "append"}, {"vault", "v"}, {"path", "deep/er/n.md"}, {"content", "c"}}, 200, kOk);
  // Append joins the texts directly and puts no line break between them.
  EXPECT_EQ(read_text(vault_dir() / "deep/er/n.md"), "a\r\nbc");
  expect({{"op", "create"}, {"vault", "v"}, {"path", "empty.md"}}, 200, kOk);
  EXPECT_TRUE(fs::exists(vault_dir() / "empty.md"));
  EXPECT_EQ(read_text(vault_dir() / "empty.md"), "");
  // Append to a missing note creates it instead of answering 404, as update does.
  expect({{"op", "append"}, {"vault", "v"}, {"path", "fresh.md"}, {"content", "only"}}, 200, kOk);
  EXPECT_EQ(read_text(vault_dir() / "fresh.md"), "only");
  // The byte order mark must survive the read and rewrite that append performs.
  write_text(vault_dir() / "bom.md", "\xEF\xBB\xBFhead");
  expect({{"op", "append"}, {"vault", "v"}, {"path", "bom.md"}, {"content", " tail"}}, 200, kOk);
  EXPECT_EQ(read_text(vault_dir() / "bom.md"), "\xEF\xBB\xBFhead tail");
  // Without a content field, update empties the note, mark included.
  expect({{"op", "update"}, {"vault", "v"}, {"path", "bom.md"}}, 200, kOk);
  EXPECT_EQ(read_text(vault_dir() / "bom.md"), "");
}

TEST_F(WriteTest, EventsReachThePageBeforeTheAnswer) {
  // A slow page: if the answer did not wait for the event, it would arrive first.
  app_.set_event_sink([this](std::string_view name, const nlohmann::json& payload) {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    std::lock_guard lock(events_mutex_);
    // The name arrives as a view, so it is copied into a string that can outlive the call.
    events_.emplace_back(std::string(name), payload);
  });
  write_text(vault_dir() / "notes/active.md", "before");
  expect({{"op", "update"}, {"vault", "v"}, {"path", "./notes/active.md"}, {"content", "u"}}, 200, kOk);
  // Read at once, with no waiting: the event can be here only if the sink had finished before the
  // answer was sent.
  auto seen = events();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].first, "mcp-note-written");
  // The event repeats the path as the request spelled it. The keys are in alphabetical order
  // because the JSON library sorts them on output.
  EXPECT_EQ(seen[0].second.dump(), R"({"path":"./notes/active.md","vaultId":"v"})");

  push(R"({"activeNote":{"vaultId":"v","relativePath":"notes/active.md","content":"","isDirty":false}})");
  // The vault and path in the body are ignored for edit-active; had they been used, the read-only
  // vault or the missing other.md would have caused a refusal.
  expect({{"op", "edit-active"}, {"vault", "ro"}, {"path", "other.md"}, {"content", "edited"}}, 200, kOk);
  EXPECT_EQ(read_text(vault_dir() / "notes/active.md"), "edited");
  seen = events();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].first, "mcp-active-note-edit");
  EXPECT_EQ(seen[1].second.dump(), R"({"content":"edited","relativePath":"notes/active.md","vaultId":"v"})");

  // The active note is dirty: guarded unless forced, and a missing note is 404.
  push(R"({"activeNote":{"vaultId":"v","relativePath":"notes/active.md","content":"","isDirty":true},
           "openTabs":[{"vaultId":"v","relativePath":"notes/active.md","isDirty":true}]})");
  expect({{"op", "edit-active"}, {"content", "x"}}, 409, "notes/active.md" + kDirty);
  expect({{"op", "edit-active"}, {"content", "forced"}, {"force", true}}, 200, kOk);
  EXPECT_EQ(read_text(vault_dir() / "notes/active.md"), "forced");
  push(R"({"activeNote":{"vaultId":"v","relativePath":"gone.md","content":"","isDirty":false}})");
  expect({{"op", "edit-active"}, {"content", "x"}}, 404, "File not found: gone.md");
  // The list accumulates over the test: two earlier events plus the forced edit. The 409 and the
  // 404 added none.
  EXPECT_EQ(events().size(), 3u);
}

// Append reads the text and writes it back, so two overlapping requests could each start from the
// same text and one line would vanish. log.md does not exist at first, so the threads also compete
// to create it.
TEST_F(WriteTest, TwentyConcurrentAppendsLoseNothing) {
  std::vector<std::thread> writers;
  for (int i = 0; i < 20; ++i)
    writers.emplace_back([this, i] {
      Response response = write({{"op", "append"}, {"vault", "v"}, {"path", "log.md"},
                                 {"content", "line " + std::to_string(i) + "\n"}});
      EXPECT_EQ(response.status, 200) << response.body;
    });
  // All writers must finish before the file is read, or lines still on their way would look lost.
  for (auto& writer : writers) writer.join();
  std::string text = read_text(vault_dir() / "log.md");
  for (int i = 0; i < 20; ++i) EXPECT_NE(text.find("line " + std::to_string(i) + "\n"), std::string::npos) << i;
  // Finding each line does not exclude duplicates; the count of exactly 20 does.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 20);
}

// A body whose strings are not UTF-8 would leave a note the program cannot read back.
TEST_F(WriteTest, StringsThatAreNotUtf8AreMalformedJson) {
  std::string body = "{\"op\":\"create\",\"vault\":\"v\",\n\"path\":\"a.md\",\"content\":\"ok \xFF\xFE\"}";
  // Sent as raw bytes, since the JSON library refuses to serialise a string that is not UTF-8.
  Response response = send({"POST", "/v1/write", {"Content-Type: application/json"}, body});
  EXPECT_EQ(response.status, 400);
  EXPECT_EQ(response.body, "Failed to parse the request body as JSON: invalid unicode code point at line 2 column 29");
  // An overlong form and a lone surrogate in UTF-8 are not text either.
  for (std::string bad : {"\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80"}) {
    // In turn: a slash encoded in two bytes instead of one, U+D800, and U+110000, one past the
    // last code point.
    std::string text = R"({"op":"create","vault":"v","path":"a.md","content":")" + bad + "\"}";
    EXPECT_EQ(send({"POST", "/v1/write", {"Content-Type: application/json"}, text}).status, 400);
  }
  EXPECT_FALSE(fs::exists(vault_dir() / "a.md"));
  // The counterpart: valid two-byte and four-byte characters are accepted and stored unchanged.
  expect({{"op", "create"}, {"vault", "v"}, {"path", "a.md"}, {"content", "caf\xC3\xA9 \xF0\x9F\x93\x9D"}}, 200, kOk);
  EXPECT_EQ(read_text(vault_dir() / "a.md"), "caf\xC3\xA9 \xF0\x9F\x93\x9D");
}

TEST_F(WriteTest, PathEndingInASeparatorIsRefused) {
  // The name is not Markdown either, so this answer shows that the separator is checked before the
  // extension.
  expect({{"op", "create"}, {"vault", "v"}, {"path", "newdir/"}}, 400, "Path ends in a separator: newdir/");
  // A backslash counts as a separator as well, although Linux allows it in file names.
  expect({{"op", "append"}, {"vault", "v"}, {"path", "a\\"}, {"content", "x"}}, 400, "Path ends in a separator: a\\");
  write_text(vault_dir() / "b.md", "old");
  // With the slash dropped this would name an existing note, so the text must be refused and not
  // tidied up.
  expect({{"op", "update"}, {"vault", "v"}, {"path", "b.md/"}, {"content", "x"}}, 400, "Path ends in a separator: b.md/");
  EXPECT_EQ(read_text(vault_dir() / "b.md"), "old");
  EXPECT_FALSE(fs::exists(vault_dir() / "newdir"));
  EXPECT_FALSE(fs::exists(vault_dir() / "a"));
}

}  // namespace
}  // namespace quivet::agent_server::testing
