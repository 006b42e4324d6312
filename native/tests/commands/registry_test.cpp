/*
 * Runs the vault registry commands and compares their replies with what config.json holds
 * afterwards. The fixture sets up a temporary configuration folder and a parent folder for new
 * vaults, and most tests send a command through testing::invoke, then read the file again.
 * Refusals are checked three ways: by text, by error kind and by the file staying as it was. The
 * last test repeats the main path with a separate process per command, so the configuration file
 * alone carries the vaults from one step to the next.
 */
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "commands/vaults.hpp"
#include "support/command_runner.hpp"
#include "platform/handoffs.hpp"
#include "vault/vault_paths.hpp"

// POSIX leaves this declaration to the program. The spawned tool gets it as its environment, which
// leads it to the test's configuration folder rather than the user's own.
extern char** environ;

namespace quivet {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::read_text;
using testing::write_text;

class Registry : public testing::AppFixture {
 protected:
  // The base set-up runs first because it fixes config_dir and points the app's resolver at it,
  // before any command can run.
  void SetUp() override {
    AppFixture::SetUp();
    parent = temp / "parent";
    fs::create_directories(parent);
  }
  // Parses the file again at each call, so assertions see what was persisted and not a copy held
  // by the app.
  json vaults_on_disk() { return json::parse(read_text(config_dir / "config.json"))["vaults"]; }
  // Returns the reply unchecked, so callers can test both successes and refusals. Mode and colour
  // are fixed because the tests that use it vary the command, name and parent.
  testing::Reply create(const std::string& command, const std::string& name, const std::string& parent_dir) {
    return testing::invoke(app, command,
                           {{"parentDir", parent_dir}, {"name", name}, {"mode", "edit"}, {"color", "#112233"}});
  }
  fs::path parent;
};

TEST_F(Registry, AddStoresThePathAsSentAndChecksIt) {
  // An empty name and a colour that is no colour are both accepted and stored untouched; of these
  // values the path is the one checked against the disk.
  json args = {{"name", ""}, {"path", parent.string()}, {"mode", "readonly"}, {"color", "not a colour"}};
  auto first = testing::invoke(app, "vault_add", args);
  auto second = testing::invoke(app, "vault_add", args);
  ASSERT_TRUE(first.ok && second.ok) << first.json;
  // Adding the same path twice is no error: it gives two entries told apart by their ids.
  EXPECT_NE(first.value()["id"], second.value()["id"]);
  json stored = vaults_on_disk();
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0], first.value());
  // Compares raw text because comparing parsed objects would ignore key order. This fixes the
  // order as id, name, path, mode, color.
  EXPECT_EQ(first.json, R"({"id":)" + first.value()["id"].dump() + R"(,"name":"","path":")" + parent.string() +
                            R"(","mode":"readonly","color":"not a colour"})");

  write_text(parent / "file.md", "");
  args["path"] = (parent / "file.md").string();
  EXPECT_EQ(testing::invoke(app, "vault_add", args).error(), "Path is not a directory: " + (parent / "file.md").string());
  args["path"] = (parent / "missing").string();
  auto missing = testing::invoke(app, "vault_add", args);
  EXPECT_EQ(missing.error(), "Path does not exist: " + (parent / "missing").string());
  EXPECT_EQ(missing.kind, ErrorKind::NotFound);
  // The explicit length 3 keeps the NUL inside the string. An API that stops at the NUL would see
  // just the existing parent folder, so the path has to be refused as a whole. The first 21
  // characters are exactly "Path does not exist: ", which leaves the rendering of the NUL open.
  args["path"] = parent.string() + std::string("\0/x", 3);
  EXPECT_EQ(testing::invoke(app, "vault_add", args).error().substr(0, 21), "Path does not exist: ");
  // The file, the absent path and the NUL path were refused without adding an entry, so the two
  // from the start remain.
  EXPECT_EQ(vaults_on_disk().size(), 2u);

  // Two faults at once, no name and an unknown mode: the reply names the absent key, so that one
  // is reported first.
  args.erase("name");
  args["mode"] = "write";
  EXPECT_EQ(testing::invoke(app, "vault_add", args).error(),
            "invalid args `name` for command `vault_add`: command vault_add missing required key name");
}

TEST_F(Registry, CreateChecksInOrderAndTrimsTheName) {
  // U+3000 is the ideographic space, so trimming has to know Unicode whitespace and not just
  // ASCII. The slash at the end of the parent must not turn into "//" in the stored path.
  auto made = create("vault_create", "  Notes \u3000", parent.string() + "/");
  ASSERT_TRUE(made.ok) << made.json;
  EXPECT_EQ(made.value()["name"], "Notes");
  EXPECT_EQ(made.value()["path"], parent.string() + "/Notes");
  EXPECT_TRUE(fs::is_directory(parent / "Notes"));

  write_text(parent / "taken", "keep");
  // Each refusal carries its kind, which the page words in the user's language.
  struct Case {
    // Some rows combine faults to fix the order of the checks: "a/b" under an absent parent
    // reports the parent, so the parent is checked before the name. ".." holds no separator and
    // passes the name checks, but parent/.. exists, so it is refused like any taken name. The NUL
    // row needs its explicit length, or the string would end after "a".
    std::string name, parent_dir, error;
    ErrorKind kind;
  } refused[] = {
      {"a/b", (parent / "missing").string(), "Parent path is not a directory: " + (parent / "missing").string(),
       ErrorKind::InvalidInput},
      {"   ", parent.string(), "Vault name cannot be empty", ErrorKind::InvalidInput},
      {"a/b", parent.string(), "Vault name cannot contain path separators", ErrorKind::InvalidInput},
      {"a\\b", parent.string(), "Vault name cannot contain path separators", ErrorKind::InvalidInput},
      {std::string("a\0b", 3), parent.string(), "Vault name cannot contain a NUL byte", ErrorKind::InvalidInput},
      {"taken", parent.string(), "A directory or file already exists at: " + (parent / "taken").string(),
       ErrorKind::AlreadyExists},
      {"Notes", parent.string(), "A directory or file already exists at: " + (parent / "Notes").string(),
       ErrorKind::AlreadyExists},
      {"..", parent.string(), "A directory or file already exists at: " + parent.string() + "/..",
       ErrorKind::AlreadyExists},
  };
  for (const auto& c : refused) {
    auto answer = create("vault_create", c.name, c.parent_dir);
    EXPECT_EQ(answer.error(), c.error) << c.name;
    EXPECT_EQ(answer.kind, c.kind) << c.name;
  }
  // A refusal must leave the file that already bears the name as it was, and register nothing
  // beyond the first vault.
  EXPECT_EQ(read_text(parent / "taken"), "keep");
  EXPECT_EQ(vaults_on_disk().size(), 1u);
}

TEST_F(Registry, SampleVaultHoldsTheThreeNotes) {
  auto made = create("vault_create_sample", "Demo", parent.string());
  ASSERT_TRUE(made.ok) << made.json;
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(parent / "Demo")) names.push_back(entry.path().filename().string());
  // Directory iteration has no defined order, so the names are sorted before the comparison.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Astuces Quivet.md", "Bienvenue.md", "Syntaxe markdown.md"}));

  // Some literals are split right after an escape because a hex escape takes in all hex digits
  // that follow: "\xA9" directly before "diteur" would swallow the d. Before a letter such as v no
  // split is needed.
  EXPECT_EQ(read_text(parent / "Demo/Bienvenue.md"),
            "# Bienvenue dans Quivet\n\n"
            "Quivet est un \xC3\xA9" "diteur Markdown pour d\xC3\xA9veloppeurs : portable, lisible par les IA, ami du "
            "`git`.\n\n"
            "## Quelques points cl\xC3\xA9s\n\n"
            "- Tes fichiers `.md` restent sur **ton disque**. Pas de base de donn\xC3\xA9" "es, pas de cloud "
            "propri\xC3\xA9taire.\n"
            "- L'\xC3\xA9" "diteur respecte **strictement** la syntaxe markdown \xE2\x80\x94 ce que tu vois est ce qui "
            "est \xC3\xA9" "crit sur disque.\n"
            "- Un **vault** = un dossier. Tu peux le versionner avec `git` comme n'importe quel autre projet.\n");
  // The size is in bytes, not characters, so an accented letter counts as two.
  EXPECT_EQ(fs::file_size(parent / "Demo/Bienvenue.md"), 459u);

  EXPECT_EQ(read_text(parent / "Demo/Astuces Quivet.md"),
            "---\ntitle: Astuces Quivet\ntags: [tips, quivet]\n---\n\n"
            "# Astuces Quivet\n\n"
            "## Raccourcis dans l'\xC3\xA9" "diteur\n\n"
            "- Tape `/` pour ouvrir la palette de blocs (slash menu).\n"
            "- S\xC3\xA9lectionne du texte \xE2\x86\x92 une **barre flottante** appara\xC3\xAEt (gras, italique, "
            "lien\xE2\x80\xA6).\n"
            "- Le toggle **Preview / Source** est en haut \xC3\xA0 droite de l'\xC3\xA9" "diteur.\n\n"
            "## Frontmatter\n\n"
            "Quivet respecte le YAML en haut des fichiers \xE2\x80\x94 ce fichier en a un (les trois tirets "
            "ci-dessus). Il est rendu dans un bloc r\xC3\xA9tractable au-dessus du contenu.\n");
  EXPECT_EQ(fs::file_size(parent / "Demo/Astuces Quivet.md"), 493u);

  std::string syntax = read_text(parent / "Demo/Syntaxe markdown.md");
  std::vector<std::string> lines;
  // Cuts at each newline and drops whatever follows the last one. As the text ends with a newline,
  // 30 lines also means 30 newlines.
  for (size_t start = 0, end; (end = syntax.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(syntax.substr(start, end - start));
  ASSERT_EQ(lines.size(), 30u);
  EXPECT_TRUE(syntax.ends_with("| a    | b    |\n") && !syntax.ends_with("\n\n"));
  EXPECT_EQ(lines[0], "# Syntaxe markdown");
  EXPECT_TRUE(lines[8].starts_with("**gras**, *italique*, `code`, [lien](https://")) << lines[8];
  EXPECT_EQ(lines[14], "  - sous-item");
  EXPECT_EQ(lines[16], "1. ordonn\xC3\xA9");
  EXPECT_EQ(lines[21], "```ts");
  EXPECT_EQ(lines[28], "|------|------|");
}

TEST_F(Registry, FailedSampleWriteKeepsTheConfiguration) {
  // Registers another vault first, so there is a configuration with content to compare against.
  ASSERT_TRUE(create("vault_create", "Other", parent.string()).ok);
  std::string before = read_text(config_dir / "config.json");
  // The file-size limit makes the first note's write fail.
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // By default SIGXFSZ ends the process. Once it is ignored, the write past the limit fails with
  // EFBIG instead, which is error 27 on Linux.
  auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit limited = saved;
  // 100 bytes is below the 459 of Bienvenue.md, so that note cannot be written whole. Lowering
  // just the soft limit lets the test raise it again afterwards.
  limited.rlim_cur = 100;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
  auto reply = create("vault_create_sample", "Demo", parent.string());
  // The limit covers the whole process, so it is lifted before the assertions read files or print
  // anything.
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous_handler);

  EXPECT_EQ(reply.error(), "Failed to write sample file Bienvenue.md: File too large (os error 27)");
  EXPECT_EQ(read_text(config_dir / "config.json"), before);
  // The new folder stays but the partly written note does not. The folder's presence is also why
  // the retry below is refused as already existing.
  EXPECT_TRUE(fs::is_directory(parent / "Demo"));
  EXPECT_TRUE(fs::is_empty(parent / "Demo"));
  EXPECT_EQ(create("vault_create_sample", "Demo", parent.string()).error(),
            "A directory or file already exists at: " + (parent / "Demo").string());
}

TEST_F(Registry, UpdateAndRemoveByFirstMatchingId) {
  std::string id = create("vault_create", "Notes", parent.string()).value()["id"];
  // The id has the form of a version 4 UUID: 36 characters, the version digit at index 14 and the
  // variant digit, one of 8, 9, a or b, at index 19.
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(id[14], '4');
  EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos);

  auto updated = testing::invoke(app, "vault_update", {{"id", id}, {"mode", "readonly"}});
  EXPECT_EQ(updated.value()["name"], "Notes");
  EXPECT_EQ(updated.value()["mode"], "readonly");
  // An empty string is a value and replaces the name, while null counts as not sent and leaves the
  // mode alone.
  updated = testing::invoke(app, "vault_update", {{"id", id}, {"name", ""}, {"mode", nullptr}});
  EXPECT_EQ(updated.value()["name"], "");
  EXPECT_EQ(updated.value()["mode"], "readonly");
  // With nothing but an id, the update changes nothing and answers the entry as stored.
  EXPECT_EQ(testing::invoke(app, "vault_update", {{"id", id}}).value(), vaults_on_disk()[0]);
  auto missing = testing::invoke(app, "vault_update", {{"id", "nope"}});
  EXPECT_EQ(missing.error(), "Vault not found: nope");
  EXPECT_EQ(missing.kind, ErrorKind::VaultNotFound);
  // The 44 characters compared stop inside the command name, so the decoder's wording of the
  // reason is not fixed here.
  EXPECT_EQ(testing::invoke(app, "vault_update", {{"id", id}, {"mode", "write"}}).error().substr(0, 44),
            "invalid args `mode` for command `vault_updat");

  ASSERT_TRUE(testing::invoke(app, "vault_remove", {{"id", id}}).ok);
  auto removed_twice = testing::invoke(app, "vault_remove", {{"id", id}});
  EXPECT_EQ(removed_twice.error(), "Vault not found: " + id);
  EXPECT_EQ(removed_twice.kind, ErrorKind::VaultNotFound);
  EXPECT_TRUE(vaults_on_disk().empty());
  // Removing a vault drops its entry but leaves the folder on disk.
  EXPECT_TRUE(fs::is_directory(parent / "Notes"));
}

TEST_F(Registry, ResolveVaultReadsTheFileEveryTime) {
  EXPECT_EQ(resolve_vault(app, "v1").error(), "Vault not found: v1");
  // Two entries share one id, so the lookup below has to settle on the first in file order.
  register_vault(parent / "first", VaultMode::Edit, "same");
  register_vault(parent / "second", VaultMode::Edit, "same");
  EXPECT_EQ(resolve_vault(app, "same")->path, (parent / "first").string());
  EXPECT_EQ(resolve_vault(app, "SAME").error(), "Vault not found: SAME");
  // A malformed file reads as one without vaults. The same lookup succeeded a moment ago, so this
  // also shows that no earlier result is reused.
  write_text(config_dir / "config.json", "{ not json");
  EXPECT_EQ(resolve_vault(app, "same").error(), "Vault not found: same");

  // When the folder itself cannot be resolved, that error comes through instead of "Vault not
  // found".
  App unresolved;
  unresolved.set_config_dir_resolver([]() -> Result<fs::path> { return make_error("unknown path"); });
  EXPECT_EQ(resolve_vault(unresolved, "same").error(), "Cannot resolve app config dir: unknown path");
  EXPECT_EQ(testing::invoke(unresolved, "vault_remove", {{"id", "same"}}).error(),
            "Cannot resolve app config dir: unknown path");
}

TEST_F(Registry, PickDirectoryAsksTheRegisteredPicker) {
  EXPECT_EQ(testing::invoke(app, "vault_pick_directory").json, "null");
  // Hands out scripted answers from the front, one per call. The list must hold at least as many
  // answers as there are calls, since front() on an empty vector is undefined.
  struct Picker : platform::FolderPicker {
    std::vector<std::optional<std::string>> answers;
    std::optional<std::string> pick_folder() override {
      auto answer = answers.front();
      answers.erase(answers.begin());
      return answer;
    }
  };
  auto picker = std::make_shared<Picker>();
  picker->answers = {std::string("/home/u/caf\xC3\xA9 \xFF"), std::nullopt};
  app.states().manage<platform::FolderPicker>(picker);
  // The byte 0xFF is not valid UTF-8 and JSON text has to be, so it arrives as U+FFFD, the bytes
  // EF BF BD, while the accented letter passes unchanged.
  EXPECT_EQ(testing::invoke(app, "vault_pick_directory").value(), "/home/u/caf\xC3\xA9 \xEF\xBF\xBD");
  EXPECT_EQ(testing::invoke(app, "vault_pick_directory").json, "null");
}

// The developer probe, run as its own process against a temporary configuration folder.
TEST_F(Registry, InvokeToolDrivesTheWholeRegistry) {
  std::string tool = std::string(QUIVET_BINARY_DIR) + "/tools/quivet-invoke";
  ASSERT_TRUE(fs::exists(tool)) << "build the quivet-invoke target first";
  fs::path out = temp / "tool.out";
  fs::path err = temp / "tool.err";
  // Runs one command in a new process and answers its exit code with its standard output parsed as
  // JSON. Failures print JSON too: the error text as a string.
  auto run = [&](const std::string& name, const json& args) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // O_TRUNC empties both files at every run, so after a call they hold the output of that run
    // alone. The check of the error file further down relies on this.
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::string payload = args.dump();
    char* argv[] = {tool.data(), const_cast<char*>(name.c_str()), payload.data(), nullptr};
    pid_t pid;
    EXPECT_EQ(posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    waitpid(pid, &status, 0);
    return std::make_pair(WEXITSTATUS(status), json::parse(read_text(out)));
  };
  fs::create_directories(parent / "existing");
  auto [added_code, added] = run("vault_add", {{"name", "Existing"}, {"path", (parent / "existing").string()},
                                               {"mode", "edit"}, {"color", "#010203"}});
  ASSERT_EQ(added_code, 0) << added;
  auto [created_code, created] =
      run("vault_create", {{"parentDir", parent.string()}, {"name", "Fresh"}, {"mode", "edit"}, {"color", "#010203"}});
  ASSERT_EQ(created_code, 0) << created;
  auto [seeded_code, seeded] = run("vault_create_sample", {{"parentDir", parent.string()}, {"name", "Seeded"},
                                                           {"mode", "readonly"}, {"color", "#010203"}});
  ASSERT_EQ(seeded_code, 0) << seeded;
  EXPECT_EQ(vaults_on_disk().size(), 3u);

  auto [scan_code, tree] = run("vault_scan", {{"vaultId", seeded["id"]}, {"markdownOnly", true}});
  ASSERT_EQ(scan_code, 0);
  EXPECT_EQ(tree["children"].size(), 3u);
  // Children come in name order: Astuces Quivet.md, then Bienvenue.md at index 1, then Syntaxe
  // markdown.md.
  EXPECT_EQ(tree["children"][1]["relativePath"], "Bienvenue.md");

  for (const json& vault : {added, created, seeded}) EXPECT_EQ(run("vault_remove", {{"id", vault["id"]}}).first, 0);
  auto [gone_code, gone] = run("vault_scan", {{"vaultId", seeded["id"]}, {"markdownOnly", false}});
  EXPECT_EQ(gone_code, 1);
  EXPECT_EQ(gone, "Vault not found: " + seeded["id"].get<std::string>());
  // The kind the bridge would send beside the text.
  EXPECT_EQ(read_text(err), "kind vaultNotFound\n");
  EXPECT_TRUE(vaults_on_disk().empty());
  EXPECT_TRUE(fs::exists(parent / "Seeded/Bienvenue.md"));
}

}  // namespace
}  // namespace quivet
