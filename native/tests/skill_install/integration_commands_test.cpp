/*
 * Checks the commands for desktop integration at three levels: the extension functions called
 * directly with a recording reveal service, the commands sent through the dispatcher of an App
 * with replaced services, and the skill commands run in a separate process. The replaced services
 * record what would have been shown in the file manager, so no window opens.
 */
#include <future>

#include <gtest/gtest.h>

#include "runtime/app.hpp"
#include "dispatch/dispatcher.hpp"
#include "runtime/task_runtime.hpp"
#include "platform/reveal.hpp"
#include "skill_install/desktop_extension.hpp"
#include "support/command_runner.hpp"

namespace fs = std::filesystem;

namespace quivet {
namespace {

// Runs one command and waits for the tasks it started.
std::pair<bool, std::string> invoke(App& app, const std::string& name) {
  auto reply = testing::invoke(app, name);
  app.runtime().drain();
  // The reply stays JSON text, so an expected string carries its own quotes and an empty result
  // reads "null".
  return {reply.ok, reply.json};
}

TEST(DesktopExtension, StatusAndRevealFollowTheBundledFile) {
  testing::TempDir base;
  std::vector<fs::path> revealed;
  RevealService record = [&](const fs::path& path) -> Status {
    revealed.push_back(path);
    return {};
  };
  const std::string not_bundled = "the Claude Desktop extension isn't bundled in this build";

  EXPECT_FALSE(desktop_extension_status(base.path()));
  EXPECT_EQ(desktop_extension_reveal(base.path(), record).error(), not_bundled);

  fs::create_directories(base.path() / "resources" / "Quivet.mcpb");  // a folder is no bundle
  EXPECT_FALSE(desktop_extension_status(base.path()));
  EXPECT_EQ(desktop_extension_reveal(base.path(), record).error(), not_bundled);
  EXPECT_TRUE(revealed.empty());

  // The folder has to go first, or the link couldn't take its name.
  fs::remove(base.path() / "resources" / "Quivet.mcpb");
  testing::write_text(base.path() / "elsewhere.mcpb", "bundle");
  fs::create_symlink(base.path() / "elsewhere.mcpb", base.path() / "resources" / "Quivet.mcpb");
  EXPECT_TRUE(desktop_extension_status(base.path()));
  EXPECT_TRUE(desktop_extension_reveal(base.path(), record));
  ASSERT_EQ(revealed.size(), 1u);
  // A link to a file counts as bundled, and the path revealed is the link itself, not the file it
  // leads to.
  EXPECT_EQ(revealed[0], base.path() / "resources" / "Quivet.mcpb");

  RevealService failing = [](const fs::path&) -> Status { return make_error("no file manager"); };
  EXPECT_EQ(desktop_extension_reveal(base.path(), failing).error(), "could not reveal the extension: no file manager");

  // When the resource folder can't be found, status simply says no, while reveal fails and puts
  // its own words before the cause.
  Result<fs::path> unresolved = make_error("no resource folder");
  EXPECT_FALSE(desktop_extension_status(unresolved));
  EXPECT_EQ(desktop_extension_reveal(unresolved, record).error(),
            "could not resolve the extension resource: no resource folder");
}

// Records the revealed paths. Opening with a default app fails, so a command that took that way
// would show up as an error reply.
class RecordingHandoffs : public platform::Handoffs {
 public:
  std::vector<fs::path> revealed;
  Status reveal_in_file_manager(const fs::path& path) override {
    revealed.push_back(path);
    return {};
  }
  Status open_with_default_app(const std::string&) override { return make_error("not expected"); }
};

TEST(IntegrationCommands, RepliesThroughTheDispatcher) {
  testing::TempDir base;
  testing::write_text(base.path() / "resources" / "Quivet.mcpb", "bundle");
  App app;
  // The callback refers to `base`, which is declared before `app` and therefore outlives it.
  app.states().manage(std::make_shared<ResourceBase>(ResourceBase{[&]() -> Result<fs::path> { return base.path(); }}));
  auto handoffs = std::make_shared<RecordingHandoffs>();
  // Registered under the interface type, not the recording class. The test keeps its own pointer
  // to read the records afterwards.
  app.states().manage<platform::Handoffs>(handoffs);
  const std::string windows_only = "\"The `quivet` command shim exists only on Windows; run quivet-cli directly on this system.\"";
  struct Case {
    const char* name;
    bool ok;
    std::string json;
  };
  const Case cases[] = {
      {"cli_status", true, "\"unsupported\""},
      {"install_cli", false, windows_only},
      {"uninstall_cli", false, windows_only},
      {"desktop_extension_status", true, "true"},
      {"desktop_extension_reveal", true, "null"},
  };
  // Only desktop_extension_reveal may reach the file manager, so exactly one path is expected
  // after all five commands.
  for (const auto& c : cases) {
    auto [ok, json] = invoke(app, c.name);
    EXPECT_EQ(ok, c.ok) << c.name;
    EXPECT_EQ(json, c.json) << c.name;
  }
  EXPECT_EQ(handoffs->revealed, std::vector<fs::path>{base.path() / "resources" / "Quivet.mcpb"});
}

TEST(IntegrationCommands, SkillCommandsUseTheHomeFolder) {
  // The home folder is read once per process, so this runs the command probe with a
  // home of its own.
  testing::TempDir home;
  fs::create_directories(home.path() / ".codex");
  std::string probe = std::string(QUIVET_BINARY_DIR) + "/tools/quivet-invoke";
  // Both HOME and XDG_CONFIG_HOME point into the temporary folder, which keeps the probe away from
  // the real user's files. Error output is dropped, so `out` holds just the reply and its line
  // end.
  auto run = [&](const std::string& name) {
    std::string command = "HOME='" + home.path().string() + "' XDG_CONFIG_HOME='" + home.path().string() +
                          "/config' '" + probe + "' " + name + " 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string out;
    char buffer[4096];
    while (size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, got);
    // pclose waits for the probe and returns a wait status, from which WEXITSTATUS takes the exit
    // code.
    int status = ::pclose(pipe);
    return std::make_pair(WEXITSTATUS(status), out);
  };
  // The three runs build on each other through the shared home: the status needs the installed
  // file, and the uninstall removes it.
  EXPECT_EQ(run("install_skill"), std::make_pair(0, std::string(R"j([{"id":"codex","result":{"kind":"installed"}}])j") + "\n"));
  EXPECT_TRUE(fs::exists(home.path() / ".agents" / "skills" / "use-quivet" / "SKILL.md"));
  EXPECT_NE(run("skill_status").second.find(R"j({"id":"codex","detected":true,"installed":true,"blocked":null})j"),
            std::string::npos);
  EXPECT_EQ(run("uninstall_skill"), std::make_pair(0, std::string(R"j([{"id":"codex","result":{"kind":"removed"}}])j") + "\n"));
}

}  // namespace
}  // namespace quivet
