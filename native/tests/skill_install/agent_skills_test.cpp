/*
 * Installs, inspects and removes the skill file for each supported agent inside a temporary home
 * folder. Install acts on agents whose own folder is detected, while uninstall goes by the skill
 * files it finds. Both report one outcome per agent in the order of AGENT_SKILL_TARGETS, so
 * trouble with one agent doesn't stop the rest. Files that aren't the program's own and linked
 * skill folders must come through untouched.
 */
#include "skill_install/agent_skills.hpp"

#include <mutex>

#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>

#include "quivet/log.hpp"
#include "quivet_client/skill.hpp"
#include "support/temp_files.hpp"

namespace fs = std::filesystem;

namespace quivet {
namespace {

using Kind = SkillOpResult::Kind;

// Has the same skill name as the real file, so the name alone can't prove ownership.
const std::string kForeign = "---\nname: use-quivet\ndescription: someone else's\n---\n";

// Throws for an unknown id, so a mistyped agent in a test fails at once.
const AgentSkillTarget& target(std::string_view id) {
  for (const auto& t : AGENT_SKILL_TARGETS)
    if (t.id == id) return t;
  throw std::out_of_range("no such agent");
}

TEST(AgentSkills, EachAgentGetsItsOwnSkillsFolder) {
  struct Case {
    std::string_view id;
    const char* detect;
    const char* installed;
  };
  // The rows follow the order of AGENT_SKILL_TARGETS, since both are read with the same index
  // below. For amp and codex the folder that reveals the agent isn't the one the skill goes into:
  // .codex is detected, but the file lands under .agents.
  const Case cases[] = {
      {"claude-code", ".claude", ".claude/skills/use-quivet/SKILL.md"},
      {"cursor", ".cursor", ".cursor/skills/use-quivet/SKILL.md"},
      {"cline", ".cline", ".cline/skills/use-quivet/SKILL.md"},
      {"gemini-cli", ".gemini", ".gemini/skills/use-quivet/SKILL.md"},
      {"github-copilot", ".copilot", ".copilot/skills/use-quivet/SKILL.md"},
      {"kiro", ".kiro", ".kiro/skills/use-quivet/SKILL.md"},
      {"opencode", ".config/opencode", ".config/opencode/skills/use-quivet/SKILL.md"},
      {"amp", ".config/amp", ".config/agents/skills/use-quivet/SKILL.md"},
      {"codex", ".codex", ".agents/skills/use-quivet/SKILL.md"},
  };
  ASSERT_EQ(std::size(cases), AGENT_SKILL_TARGETS.size());
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    EXPECT_EQ(AGENT_SKILL_TARGETS[i].id, c.id);
    // A new home for each round, so that only this row's agent can be detected.
    testing::TempDir home;
    // Finding no agent is a success with an empty list, not an error.
    ASSERT_TRUE(install_skill(home.path())->empty()) << "nothing detected yet";
    fs::create_directories(home.path() / c.detect);

    auto first = install_skill(home.path());
    ASSERT_TRUE(first);
    ASSERT_EQ(first->size(), 1u) << c.id;
    EXPECT_EQ((*first)[0].id, c.id);
    EXPECT_EQ((*first)[0].result.kind, Kind::Installed);
    EXPECT_EQ(testing::read_text(home.path() / c.installed), client::render_skill()) << c.id;
    // A second install reports Updated even though the content is the same.
    EXPECT_EQ(install_skill(home.path()).value()[0].result.kind, Kind::Updated);

    auto statuses = skill_status(home.path());
    ASSERT_EQ(statuses.size(), 9u);
    for (size_t j = 0; j < statuses.size(); ++j) {
      // Only the agent of this round may show up; a target that shared another's folder would fail
      // here.
      EXPECT_EQ(statuses[j].detected, i == j) << c.id << " " << statuses[j].id;
      EXPECT_EQ(statuses[j].installed, i == j) << c.id << " " << statuses[j].id;
      EXPECT_FALSE(statuses[j].blocked);
    }
  }
}

TEST(AgentSkills, DetectionFollowsALinkToAFolderButNotAFile) {
  testing::TempDir home;
  fs::create_directories(home.path() / "real-claude");
  fs::create_directory_symlink(home.path() / "real-claude", home.path() / ".claude");
  testing::write_text(home.path() / ".cursor", "a file, not a folder");
  EXPECT_TRUE(detect_agent(target("claude-code"), home.path()));
  EXPECT_FALSE(detect_agent(target("cursor"), home.path()));
  EXPECT_FALSE(detect_agent(target("cline"), home.path()));
  EXPECT_FALSE(detect_agent(target("cline"), std::nullopt));
}

TEST(AgentSkills, StatusReportsWhatBlocksEachAgent) {
  testing::TempDir home;
  fs::create_directories(home.path() / ".claude");
  testing::write_text(*skill_file_path(target("claude-code"), home.path()), kForeign);
  fs::create_directories(home.path() / ".cursor" / "skills");
  // The link leads to a real folder, yet it still blocks: the skill folder itself may not be a
  // link, unlike the agent's folder in the detection test.
  fs::create_directory_symlink(home.path(), home.path() / ".cursor" / "skills" / "use-quivet");
  // Not detected, but an owned file is there.
  testing::write_text(*skill_file_path(target("codex"), home.path()), client::render_skill());

  auto statuses = skill_status(home.path());
  // Detected and installed are independent: codex has an owned file but no .codex folder. The
  // first two agents are detected and blocked, each for its own reason.
  EXPECT_EQ(to_json(statuses).dump(),
            R"j([{"id":"claude-code","detected":true,"installed":false,"blocked":"conflictNotOwned"},)j"
            R"j({"id":"cursor","detected":true,"installed":false,"blocked":"symlink"},)j"
            R"j({"id":"cline","detected":false,"installed":false,"blocked":null},)j"
            R"j({"id":"gemini-cli","detected":false,"installed":false,"blocked":null},)j"
            R"j({"id":"github-copilot","detected":false,"installed":false,"blocked":null},)j"
            R"j({"id":"kiro","detected":false,"installed":false,"blocked":null},)j"
            R"j({"id":"opencode","detected":false,"installed":false,"blocked":null},)j"
            R"j({"id":"amp","detected":false,"installed":false,"blocked":null},)j"
            R"j({"id":"codex","detected":false,"installed":true,"blocked":null}])j");

  for (const auto& status : skill_status(std::nullopt)) {
    EXPECT_FALSE(status.detected);
    EXPECT_FALSE(status.installed);
    EXPECT_EQ(status.blocked, BlockedKind::BaseUnresolved);
  }
}

TEST(AgentSkills, InstallLeavesForeignFilesAndLinksAlone) {
  testing::TempDir home;
  fs::create_directories(home.path() / ".claude");
  fs::path foreign = *skill_file_path(target("claude-code"), home.path());
  testing::write_text(foreign, kForeign);
  fs::create_directories(home.path() / ".kiro" / "skills");
  fs::create_directories(home.path() / "elsewhere");
  fs::create_directory_symlink(home.path() / "elsewhere", home.path() / ".kiro" / "skills" / "use-quivet");
  fs::create_directories(home.path() / ".gemini");

  // The agents that aren't detected are left out of the list, and two blocked agents don't keep
  // gemini-cli from being installed.
  auto outcomes = install_skill(home.path());
  ASSERT_TRUE(outcomes);
  EXPECT_EQ(to_json(*outcomes).dump(),
            R"j([{"id":"claude-code","result":{"kind":"conflictNotOwned"}},)j"
            R"j({"id":"gemini-cli","result":{"kind":"installed"}},)j"
            R"j({"id":"kiro","result":{"kind":"skippedSymlink"}}])j");
  EXPECT_EQ(testing::read_text(foreign), kForeign);
  // Nothing was written through the link.
  EXPECT_TRUE(fs::is_empty(home.path() / "elsewhere"));

  // Without a home there is no agent to report on, so the whole call fails instead of giving
  // outcomes.
  auto without_home = install_skill(std::nullopt);
  ASSERT_FALSE(without_home);
  EXPECT_EQ(without_home.error(), "could not resolve a home directory");
}

// Keeps log records for the test to read. base_sink holds its mutex around sink_it_, and the
// payload is copied because it only refers to the logger's buffer during the call.
class CapturingSink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<std::pair<spdlog::level::level_enum, std::string>> records;

 protected:
  void sink_it_(const spdlog::details::log_msg& message) override {
    records.emplace_back(message.level, std::string(message.payload.begin(), message.payload.end()));
  }
  void flush_() override {}
};

TEST(AgentSkills, AFailedAgentIsItsOwnErrorOutcomeAndADebugRecord) {
  testing::TempDir home;
  fs::create_directories(home.path() / ".claude");
  // With a file in place of the folder, looking up anything below it fails with "Not a directory",
  // which is error 20 on Linux.
  testing::write_text(home.path() / ".claude" / "skills", "a file where the skills folder should be");
  fs::create_directories(home.path() / ".cline");
  auto sink = std::make_shared<CapturingSink>();
  auto log = logger("quivet_lib::skill_install");
  log->sinks().push_back(sink);

  auto outcomes = install_skill(home.path());
  // The logger is reached by name and outlives this test, so the sink is detached before an
  // assertion can end the test early.
  log->sinks().clear();
  ASSERT_TRUE(outcomes);
  EXPECT_EQ(to_json(*outcomes).dump(),
            R"j([{"id":"claude-code","result":{"kind":"error","message":"stat failed: Not a directory (os error 20)"}},)j"
            R"j({"id":"cline","result":{"kind":"installed"}}])j");
  // The successful install of cline adds no record to this logger.
  ASSERT_EQ(sink->records.size(), 1u);
  EXPECT_EQ(sink->records[0].first, spdlog::level::debug);
  EXPECT_EQ(sink->records[0].second, "[skill] install claude-code failed: stat failed: Not a directory (os error 20)");

  // With the agents given by the caller, a missing home becomes an outcome for each of them, where
  // install_skill fails as a whole.
  EXPECT_EQ(install_skill_for_agents({target("amp")}, std::nullopt)[0].result,
            SkillOpResult::error("base directory unresolved"));
}

TEST(AgentSkills, UninstallRemovesOwnedFilesOnlyAndKeepsOtherFiles) {
  testing::TempDir home;
  // Nothing to remove, or no home to look in, gives an empty list and no error.
  EXPECT_TRUE(uninstall_skill(home.path()).empty());
  EXPECT_TRUE(uninstall_skill(std::nullopt).empty());

  fs::path claude = *skill_file_path(target("claude-code"), home.path());
  fs::path codex = *skill_file_path(target("codex"), home.path());
  fs::path opencode = *skill_file_path(target("opencode"), home.path());
  fs::path cline = *skill_file_path(target("cline"), home.path());
  testing::write_text(claude, client::render_skill());
  testing::write_text(claude.parent_path() / "extra.md", "mine");
  testing::write_text(codex, client::render_skill());  // codex itself is not detected
  testing::write_text(opencode, kForeign);
  // These bytes aren't valid UTF-8, so the file can't be read as text; it is reported as an error,
  // not removed.
  testing::write_text(cline, "\xFF\xFE");

  // No agent without a skill file is listed, and codex is cleaned up although its own folder is
  // missing.
  EXPECT_EQ(to_json(uninstall_skill(home.path())).dump(),
            R"j([{"id":"claude-code","result":{"kind":"removed"}},)j"
            R"j({"id":"cline","result":{"kind":"error","message":"read failed: stream did not contain valid UTF-8"}},)j"
            R"j({"id":"opencode","result":{"kind":"conflictNotOwned"}},)j"
            R"j({"id":"codex","result":{"kind":"removed"}}])j");
  EXPECT_FALSE(fs::exists(claude));
  EXPECT_EQ(testing::read_text(claude.parent_path() / "extra.md"), "mine");
  // The skill folder goes too once it is empty. Claude's stays, because extra.md is still in it.
  EXPECT_FALSE(fs::exists(codex.parent_path()));
  EXPECT_EQ(testing::read_text(opencode), kForeign);
}

}  // namespace
}  // namespace quivet
