// search_in_vault through the real dispatcher, with config.json in a temporary folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <mutex>
#include <utility>
#include <nlohmann/json.hpp>

#include "store/config.hpp"
#include "support/command_runner.hpp"
#include "runtime/app.hpp"
#include "dispatch/dispatcher.hpp"
#include "search/search.hpp"

namespace quivet {
namespace {

using testing::TempDir;

using testing::invoke;
using testing::Reply;

// Gives each test a fresh app with one stored vault, v1, that holds a single note. The environment
// variables and the resolver point into the temporary folder, so the user's own configuration is
// not touched.
class SearchCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("XDG_CONFIG_HOME", (temp.path() / "config").c_str(), 1);
    setenv("HOME", (temp.path() / "home").c_str(), 1);
    app.set_config_dir_resolver(
        [dir = temp.path() / "config/app"]() -> Result<std::filesystem::path> { return dir; });
    temp.write("vault/sub/dir/note.md", "first\nthe needle here\n");
    Vault vault;
    vault.id = "v1";
    vault.name = "V";
    vault.path = (temp.path() / "vault").string();
    // The vault goes through the normal config update, so the command later finds it by id as it
    // would any stored vault.
    ASSERT_TRUE(update_config(app, [&](Config& config) -> Status {
                  config.vaults.push_back(vault);
                  return {};
                }).ok());
  }

  // Declared before app, so it is destroyed after it: the folder is still there while the app
  // shuts down.
  TempDir temp;
  App app;
};

TEST_F(SearchCommand, RepliesTheMatchesOrTheErrorText) {
  struct Case {
    const char* payload;
    bool ok;
    // Null means that only the start of the reply is checked, for an error whose remaining text is
    // not fixed here.
    const char* reply;
  };
  // Line numbers start at 1 and matchEnd is exclusive: needle follows the four characters of "the
  // ", so it spans 4 to 10. Options may also be an array in the order caseSensitive, wholeWord,
  // regex, which is why NEEDLE with true first finds nothing.
  const std::vector<Case> cases = {
      {R"({"vaultId":"v1","query":"needle","options":{"caseSensitive":false,"wholeWord":false,"regex":false}})", true,
       R"([{"relativePath":"sub/dir/note.md","hits":[{"lineNumber":2,"lineContent":"the needle here","matchStart":4,"matchEnd":10}]}])"},
      {R"({"vaultId":"v1","query":"NEEDLE","options":[true,false,false]})", true, "[]"},
      {R"({"vaultId":"v1","query":"","options":[false,false,false]})", true, "[]"},
      // The vault is resolved first, so an unknown id fails even with an empty query.
      {R"({"vaultId":"V1","query":"","options":[false,false,false]})", false, R"("Vault not found: V1")"},
      {R"({"vaultId":"v1","query":"(","options":[false,false,true]})", false, nullptr},
      {R"({"vaultId":"v1","query":"x","options":{"regex":true}})", false,
       R"("invalid args `options` for command `search_in_vault`: missing field `caseSensitive`")"},
      {R"({"vaultId":"v1","query":"x"})", false,
       R"("invalid args `options` for command `search_in_vault`: command search_in_vault missing required key options")"},
  };
  for (const Case& c : cases) {
    Reply reply = invoke(app, "search_in_vault", c.payload);
    EXPECT_EQ(reply.ok, c.ok) << c.payload << " -> " << reply.json;
    if (c.reply) EXPECT_EQ(reply.json, c.reply) << c.payload;
    else EXPECT_EQ(reply.json.rfind("\"invalid query: ", 0), 0u) << reply.json;
  }
}

TEST_F(SearchCommand, ProgressBatchesComeBeforeTheReplyAndAddUpToItsFirstFiles) {
  // Forty files plus the fixture's note give the 41 matches expected below.
  for (int i = 0; i < 40; ++i) temp.write("vault/many/n" + std::to_string(i) + ".md", "a needle\nno\nneedle again\n");
  std::mutex mutex;
  std::vector<std::pair<std::string, nlohmann::json>> events;
  // The sink locks because events may arrive from a thread other than the test's.
  app.set_event_sink([&](std::string_view name, const nlohmann::json& payload) {
    std::lock_guard lock(mutex);
    events.emplace_back(std::string(name), payload);
  });
  auto take_events = [&] {
    std::lock_guard lock(mutex);
    // Empties the list while reading it, so the next call sees only events sent since this one.
    return std::exchange(events, {});
  };
  const std::string options = R"("options":{"caseSensitive":false,"wholeWord":false,"regex":false})";
  Reply reply = invoke(app, "search_in_vault", R"({"vaultId":"v1","query":"needle",)" + options + R"(,"progressId":"s7"})");
  ASSERT_TRUE(reply.ok) << reply.json;
  auto final_matches = nlohmann::json::parse(reply.json);
  ASSERT_EQ(final_matches.size(), 41u);

  auto sent = take_events();
  ASSERT_FALSE(sent.empty());
  // The first file with hits is sent alone, at once; every batch names the search.
  EXPECT_EQ(sent.front().second["matches"].size(), 1u);
  std::vector<nlohmann::json> streamed;
  for (const auto& [name, payload] : sent) {
    EXPECT_EQ(name, "search-progress");
    EXPECT_EQ(payload["searchId"], "s7");
    for (const auto& match : payload["matches"]) streamed.push_back(match);
  }
  // The batches may stop short of the full result, but what was sent must equal its beginning, in
  // the same order and with the same hits.
  ASSERT_LE(streamed.size(), final_matches.size());
  for (size_t i = 0; i < streamed.size(); ++i) {
    EXPECT_EQ(streamed[i]["relativePath"], final_matches[i]["relativePath"]) << i;
    EXPECT_EQ(streamed[i]["hits"], final_matches[i]["hits"]) << i;
  }

  // Without a progress id nothing is sent, and a malformed one is refused by its key.
  Reply quiet = invoke(app, "search_in_vault", R"({"vaultId":"v1","query":"needle",)" + options + "}");
  Reply bad = invoke(app, "search_in_vault", R"({"vaultId":"v1","query":"needle",)" + options + R"(,"progressId":3})");
  // The same search gives the same reply, order included, whether or not progress is requested.
  EXPECT_EQ(quiet.json, reply.json);
  // Covers both searches above: the quiet one and the refused one.
  EXPECT_TRUE(take_events().empty());
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.json.rfind("\"invalid args `progressId` for command `search_in_vault`: ", 0), 0u) << bad.json;
}

TEST_F(SearchCommand, DeletedVaultFolderNamesTheStoredPath) {
  // Only the folder goes; the config still lists the vault, so the id resolves and the failure
  // comes from the path check.
  std::filesystem::remove_all(temp.path() / "vault");
  // Calls the search directly, so the error is the plain text without JSON quotes.
  auto found = search_vault_by_id(app, "v1", "x", SearchOptions{});
  ASSERT_FALSE(found.ok());
  EXPECT_EQ(found.error(), "vault path is not a directory: " + (temp.path() / "vault").string());
}

}  // namespace
}  // namespace quivet
