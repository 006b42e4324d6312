/*
 * Exercises installing, updating, reading and removing the skill file on a real file system, first
 * through the functions that take a path and then through run_skill_subcommand. Each test works in
 * its own temporary folder and compares both the reported result and the bytes left on disk. The
 * rule behind most cases is that only a file recognised as the skill's own may be replaced or
 * deleted. A link at the file or its folder, a foreign file and a failed read must all leave
 * things as they were.
 */
#include "quivet_client/skill_files.hpp"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "quivet_client/skill.hpp"
#include "temp_dir.hpp"

namespace fs = std::filesystem;

namespace quivet::client {
namespace {

using Kind = SkillOpResult::Kind;

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Creates the parent folders first and replaces earlier contents. The stream would follow a link
// at the path, so tests put links in place after the files they point to.
void put(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// GoogleTest builds a new fixture object for each test, so no test sees another's files. Neither
// skills() nor the folder below it exists until a test or an install creates it.
class SkillFiles : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path skills() const { return dir.path() / "skills"; }
  fs::path skill_path() const { return skills() / "use-quivet" / "SKILL.md"; }
};

TEST_F(SkillFiles, InstallThenUpdateThenRemove) {
  EXPECT_EQ(install_skill_at(skill_path()).kind, Kind::Installed);
  EXPECT_EQ(slurp(skill_path()), render_skill());
  EXPECT_EQ(install_skill_at(skill_path()).kind, Kind::Updated);
  EXPECT_EQ(read_skill_text(skill_path()), render_skill());
  EXPECT_EQ(remove_skill_at(skill_path()).kind, Kind::Removed);
  // Removal takes the emptied use-quivet folder along with the file, but stops there: the skills
  // folder may hold other skills.
  EXPECT_FALSE(fs::exists(skill_path().parent_path()));
  EXPECT_TRUE(fs::exists(skills()));
  // Nothing there: still removed.
  EXPECT_EQ(remove_skill_at(skill_path()).kind, Kind::Removed);
}

TEST_F(SkillFiles, OwnedFileWithoutMarkersIsRewrittenAndRemoved) {
  std::string old = render_skill();
  // With both markers gone, ownership can only come from the rest of the text matching the
  // template. The line ends are part of each marker, so whole lines go and no blank ones stay
  // behind.
  for (std::string marker : {"  source: quivet-app\r\n", "  quivetManaged: true\r\n"})
    old.erase(old.find(marker), marker.size());
  put(skill_path(), old);
  EXPECT_EQ(install_skill_at(skill_path()).kind, Kind::Updated);
  EXPECT_EQ(slurp(skill_path()), render_skill());
  put(skill_path(), old);
  EXPECT_EQ(remove_skill_at(skill_path()).kind, Kind::Removed);
  EXPECT_FALSE(fs::exists(skill_path()));
}

TEST_F(SkillFiles, ForeignFileIsLeftByteIdentical) {
  // The name alone does not make a file owned: this text has neither marker and does not match the
  // template.
  const std::string foreign = "---\nname: use-quivet\n---\nmine\n";
  put(skill_path(), foreign);
  EXPECT_EQ(install_skill_at(skill_path()).kind, Kind::ConflictNotOwned);
  EXPECT_EQ(remove_skill_at(skill_path()).kind, Kind::ConflictNotOwned);
  EXPECT_EQ(slurp(skill_path()), foreign);
}

TEST_F(SkillFiles, RemovalKeepsOtherFilesAndTheFolder) {
  ASSERT_EQ(install_skill_at(skill_path()).kind, Kind::Installed);
  // A second file keeps the folder from being empty, so removal must delete SKILL.md only.
  put(skill_path().parent_path() / "notes.txt", "keep");
  EXPECT_EQ(remove_skill_at(skill_path()).kind, Kind::Removed);
  EXPECT_FALSE(fs::exists(skill_path()));
  EXPECT_EQ(slurp(skill_path().parent_path() / "notes.txt"), "keep");
}

TEST_F(SkillFiles, LinkedSkillFolderOrFileIsNeverTouched) {
  fs::path elsewhere = dir.path() / "elsewhere";
  fs::create_directories(elsewhere);
  // The file behind the link is a genuine skill, so ownership would allow the change; only the
  // link check can make the calls below skip it.
  put(elsewhere / "SKILL.md", render_skill());
  fs::create_directories(skills());
  fs::create_directory_symlink(elsewhere, skills() / "use-quivet");
  EXPECT_EQ(check_skill_symlink(skill_path()).value(), true);
  EXPECT_EQ(install_skill_at(skill_path()).kind, Kind::SkippedSymlink);
  EXPECT_EQ(remove_skill_at(skill_path()).kind, Kind::SkippedSymlink);
  EXPECT_EQ(read_skill_text(skill_path()), std::nullopt);
  EXPECT_TRUE(fs::exists(elsewhere / "SKILL.md"));

  // Removes the link itself, not the folder it points to. The second round then has a real folder
  // with a link in the file's place.
  fs::remove(skills() / "use-quivet");
  fs::create_directories(skills() / "use-quivet");
  fs::create_symlink(elsewhere / "SKILL.md", skill_path());
  EXPECT_EQ(install_skill_at(skill_path()).kind, Kind::SkippedSymlink);
  EXPECT_EQ(remove_skill_at(skill_path()).kind, Kind::SkippedSymlink);
  EXPECT_EQ(slurp(elsewhere / "SKILL.md"), render_skill());
  EXPECT_TRUE(fs::is_symlink(skill_path()));
  // A dangling link counts as a link too.
  fs::remove(skill_path());
  fs::create_symlink(dir.path() / "nowhere", skill_path());
  EXPECT_EQ(install_skill_at(skill_path()).kind, Kind::SkippedSymlink);
  // Writing through the dangling link would have created its target, so the target's absence shows
  // that nothing was written.
  EXPECT_FALSE(fs::exists(dir.path() / "nowhere"));
}

TEST_F(SkillFiles, LinkedSkillsFolderIsFollowed) {
  fs::path real = dir.path() / "real-skills";
  fs::create_directories(real);
  fs::create_directory_symlink(real, skills());
  // Only the use-quivet folder and SKILL.md are checked for links. A link higher up is followed,
  // and the install lands in the real folder behind it.
  EXPECT_EQ(check_skill_symlink(skill_path()).value(), false);
  EXPECT_EQ(install_skill_at(skill_path()).kind, Kind::Installed);
  EXPECT_EQ(slurp(real / "use-quivet" / "SKILL.md"), render_skill());
  EXPECT_TRUE(fs::is_symlink(skills()));
}

TEST_F(SkillFiles, ReadFailuresAreErrors) {
  // The byte FF never occurs in valid UTF-8, so the file can be opened but not taken as text.
  put(skill_path(), "\xFF\xFE not text");
  auto install = install_skill_at(skill_path());
  EXPECT_EQ(install, SkillOpResult::error("read failed: stream did not contain valid UTF-8"));
  // Removal has to read the file to judge ownership, so it fails with the same error instead of
  // deleting something it could not examine.
  EXPECT_EQ(remove_skill_at(skill_path()), install);
  fs::remove(skill_path());
  fs::create_directories(skill_path());  // a folder where the file should be
  EXPECT_EQ(install_skill_at(skill_path()), SkillOpResult::error("read failed: Is a directory (os error 21)"));
}

TEST_F(SkillFiles, ExaminationFailuresAreStatErrors) {
  put(dir.path() / "file", "not a folder");
  // A regular file stands where a folder is needed, so even looking at the path fails. That is
  // reported as an error, unlike a path that is simply absent, which counts as not installed.
  fs::path under_file = dir.path() / "file" / "skills" / "use-quivet" / "SKILL.md";
  const auto expected = SkillOpResult::error("stat failed: Not a directory (os error 20)");
  EXPECT_EQ(install_skill_at(under_file), expected);
  EXPECT_EQ(remove_skill_at(under_file), expected);
}

struct SkillRun {
  int code;
  std::string out;
  std::string err;
};

// Runs the subcommand inside the test process with string streams. The home folder comes from a
// callback, so the real HOME is not used.
SkillRun run_skill(const std::vector<std::string>& args, const fs::path& home) {
  std::ostringstream out, err;
  SkillCommandIo io{out, err, [home]() -> Result<fs::path> { return home; }};
  int code = run_skill_subcommand(args, io);
  return {code, out.str(), err.str()};
}

TEST_F(SkillFiles, SkillSubcommandPrintsOrInstalls) {
  auto printed = run_skill({}, dir.path());
  EXPECT_EQ(printed.code, 0);
  EXPECT_EQ(printed.out, render_skill());
  EXPECT_EQ(printed.err, "");

  auto installed = run_skill({"--install"}, dir.path());
  fs::path claude = dir.path() / ".claude" / "skills" / "use-quivet" / "SKILL.md";
  EXPECT_EQ(installed.code, 0);
  EXPECT_EQ(installed.out, "installed the quivet skill to " + claude.string() + "\n");
  EXPECT_EQ(slurp(claude), render_skill());

  fs::path folder = dir.path() / "F";
  // A later folder replaces an earlier one, and a bare --install does not reset it: E is set, F
  // replaces it, and the last flag leaves F. E must not even be created.
  auto replaced = run_skill({"--install", (dir.path() / "E").string(), "--install", folder.string(), "--install"},
                            dir.path());
  EXPECT_EQ(replaced.code, 0) << replaced.err;
  EXPECT_TRUE(fs::exists(folder / "use-quivet" / "SKILL.md"));
  EXPECT_FALSE(fs::exists(dir.path() / "E"));
}

TEST_F(SkillFiles, SkillSubcommandRefusals) {
  const std::string usage = " (usage: quivet skill [--install <dir>])\n";
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // Words starting with two dashes are reported as flags and are not taken as the folder after
  // --install; -x counts as a plain argument. In the last case a is the folder, which leaves b
  // over.
  const std::vector<Case> cases = {
      {{"--install", "--force"}, "quivet: unknown flag `--force`" + usage},
      {{"--help"}, "quivet: unknown flag `--help`" + usage},
      {{"extra"}, "quivet: unexpected argument `extra`" + usage},
      {{"-x"}, "quivet: unexpected argument `-x`" + usage},
      {{"--install", "a", "b"}, "quivet: unexpected argument `b`" + usage},
  };
  // The current folder belongs to the whole process. It is moved into the temporary folder so that
  // stray relative writes would show up there, and is put back before the fixture deletes that
  // folder.
  fs::path before = fs::current_path();
  fs::current_path(dir.path());
  for (const auto& c : cases) {
    auto run = run_skill(c.args, dir.path());
    EXPECT_EQ(run.code, 2);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.out, "");
  }
  EXPECT_TRUE(fs::is_empty(dir.path())) << "nothing may be written before every argument is checked";
  // A relative folder that does not exist yet is created in the current folder.
  auto relative = run_skill({"--install", "new/skills"}, dir.path());
  fs::current_path(before);
  EXPECT_EQ(relative.code, 0) << relative.err;
  // The message repeats the path as it was given, without making it absolute.
  EXPECT_EQ(relative.out, "installed the quivet skill to new/skills/use-quivet/SKILL.md\n");
  EXPECT_EQ(slurp(dir.path() / "new" / "skills" / "use-quivet" / "SKILL.md"), render_skill());

  const fs::path foreign = dir.path() / "G" / "use-quivet" / "SKILL.md";
  put(foreign, "foreign\n");
  auto conflict = run_skill({"--install", (dir.path() / "G").string()}, dir.path());
  // Exit code 1 means the operation itself could not be done; 2 is kept for wrong arguments.
  EXPECT_EQ(conflict.code, 1);
  EXPECT_EQ(conflict.err, "quivet: a different use-quivet skill already exists there \xE2\x80\x94 left untouched\n");
  EXPECT_EQ(slurp(foreign), "foreign\n");

  std::ostringstream out, err;
  SkillCommandIo no_home{out, err, []() -> Result<fs::path> { return make_error("unknown path"); }};
  EXPECT_EQ(run_skill_subcommand({"--install"}, no_home), 1);
  // The resolver's own message, `unknown path`, is replaced by this fixed one.
  EXPECT_EQ(err.str(), "quivet: could not resolve the home directory\n");
}

}  // namespace
}  // namespace quivet::client
