/*
 * Exercises the saved frontmatter state, a JSON map from text keys to booleans kept in one file of
 * the config folder. Reading is lenient: a missing or damaged file gives an empty map. Writing is
 * strict: unsuitable arguments are refused and leave the file as it was. The tests drive the two
 * commands and call the save function directly for failures on disk.
 */
#include "commands/frontmatter_state.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/command_runner.hpp"

namespace quivet {
namespace {

using ::testing::ElementsAre;
using namespace quivet::testing;

class FrontmatterState : public AppFixture {
 protected:
  std::filesystem::path file() const { return config_dir / "frontmatter-state.json"; }
};

TEST_F(FrontmatterState, MissingFileReadsEmptySilently) {
  LogCapture log("quivet_lib::commands::frontmatter_state");
  auto reply = invoke(app, "frontmatter_state_read");
  EXPECT_EQ(reply.json, "{}");
  EXPECT_TRUE(log.messages().empty());
  // Reading alone must not create a folder.
  EXPECT_FALSE(std::filesystem::exists(temp.path() / "config"));
}

TEST_F(FrontmatterState, BadFilesReadEmptyWithTheirWarningAndStayUntouched) {
  // Covers a wrong outer type, a wrong value type, extra text and broken UTF-8. Columns count from
  // 1: in {"k": 1} the digit is the seventh character.
  const std::pair<std::string, std::string> cases[] = {
      {"[]", "malformed JSON at " + file().string() + " (invalid type: sequence, expected a map at line 1 column 0)"},
      {R"({"k": 1})", "malformed JSON at " + file().string() + " (invalid type: integer `1`, expected a boolean at line 1 column 7)"},
      {R"({"k": true} x)", "malformed JSON at " + file().string() + " (trailing characters at line 1 column 13)"},
      {"{\"k\xFF\": true}", "failed to read " + file().string() + " (stream did not contain valid UTF-8)"},
  };
  for (const auto& [bytes, warning] : cases) {
    // Created anew for each case, so exactly one warning is expected every time.
    LogCapture log("quivet_lib::commands::frontmatter_state");
    write_text(file(), bytes);
    EXPECT_EQ(invoke(app, "frontmatter_state_read").json, "{}");
    EXPECT_THAT(log.messages(), ElementsAre("warning frontmatter_state: " + warning + " \u2014 empty map"));
    EXPECT_EQ(read_text(file()), bytes);
  }
  EXPECT_FALSE(std::filesystem::exists(config_dir / "frontmatter-state.json.bak"));
}

TEST_F(FrontmatterState, WriteThenReadKeepsEveryEntry) {
  // The key "v::a.md" occurs twice, and the later value, true, wins.
  auto reply = invoke(app, "frontmatter_state_write", R"({"state":{"v::a.md":false,"v::b.md":true,"v::a.md":true}})");
  ASSERT_TRUE(reply.ok) << reply.json;
  // The file is indented by two spaces and has no final line break.
  EXPECT_EQ(read_text(file()), "{\n  \"v::a.md\": true,\n  \"v::b.md\": true\n}");
  EXPECT_FALSE(std::filesystem::exists(config_dir / "frontmatter-state.json.tmp"));
  EXPECT_EQ(invoke(app, "frontmatter_state_read").json, R"({"v::a.md":true,"v::b.md":true})");

  ASSERT_TRUE(invoke(app, "frontmatter_state_write", R"({"state":{}})").ok);
  EXPECT_EQ(read_text(file()), "{}");
}

TEST_F(FrontmatterState, RefusedArgumentsLeaveTheFile) {
  // Existing content makes it visible if a refused write still changed the file.
  write_text(file(), R"({"x":false})");
  const std::pair<std::string, std::string> cases[] = {
      {"{}", "command frontmatter_state_write missing required key state"},
      {R"({"state":{"x":"yes"}})", "invalid type: string \"yes\", expected a boolean"},
      {R"({"state":[true]})", "invalid type: sequence, expected a map"},
  };
  for (const auto& [payload, reason] : cases) {
    EXPECT_EQ(invoke(app, "frontmatter_state_write", payload).error(),
              "invalid args `state` for command `frontmatter_state_write`: " + reason);
  }
  EXPECT_EQ(read_text(file()), R"({"x":false})");
}

TEST_F(FrontmatterState, SaveFailuresAndUnresolvableFolder) {
  // A non-empty folder stands where the file belongs, so the finished temporary file cannot be
  // moved into place. It must then be cleaned up.
  std::filesystem::create_directories(file() / "inside");
  auto status = save_frontmatter_state(file(), {{"k", true}});
  ASSERT_FALSE(status.ok());
  EXPECT_THAT(status.error(), ::testing::StartsWith("Failed to atomically install frontmatter state at " + file().string() + ": "));
  EXPECT_FALSE(std::filesystem::exists(config_dir / "frontmatter-state.json.tmp"));

  // An ordinary file takes the place of a parent folder, so creating "sub" below it fails with
  // error 20.
  write_text(temp.path() / "plain", "x");
  status = save_frontmatter_state(temp.path() / "plain" / "sub" / "frontmatter-state.json", {});
  EXPECT_EQ(status.error(), "Failed to create frontmatter-state parent dir " + (temp.path() / "plain" / "sub").string() +
                                ": Not a directory (os error 20)");

  // Both commands need the folder first, so they report the resolver's error in the same words.
  app.set_config_dir_resolver([]() -> Result<std::filesystem::path> { return make_error("unknown path"); });
  EXPECT_EQ(invoke(app, "frontmatter_state_read").error(), "Cannot resolve app config dir: unknown path");
  EXPECT_EQ(invoke(app, "frontmatter_state_write", R"({"state":{}})").error(),
            "Cannot resolve app config dir: unknown path");
}

}  // namespace
}  // namespace quivet
