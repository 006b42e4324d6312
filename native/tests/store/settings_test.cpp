#include "commands/settings_commands.hpp"
#include "store/settings.hpp"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/command_runner.hpp"
#include "platform/reveal.hpp"

namespace quivet {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using namespace quivet::testing;

// Holds just what the reader insists on. Sections such as sidebar and mcp, and all keys of
// appearance, may be missing. It is 141 characters long, which the trailing characters test relies
// on.
constexpr const char* kMinimal =
    R"({"version":9,"appearance":{},"editor":{"autosaveDelayMs":1500,"spellCheck":true},)"
    R"("source":{"monoFont":"auto"},"files":{"confirmDelete":true}})";

// kMinimal with `insert` placed before the closing brace of `section` ("" for the root).
std::string minimal_with(const std::string& section, const std::string& insert) {
  // For the root, the last brace is cut off and put back after the insertion. A section name must
  // be one that kMinimal has, and the first closing brace after it ends the section because
  // kMinimal nests no deeper. An empty section gets no comma: appearance takes the insertion
  // alone, while editor becomes {"autosaveDelayMs":1500,"spellCheck":true,"spellCheck":1} for a
  // second spellCheck.
  std::string text = kMinimal;
  if (section.empty()) return text.substr(0, text.size() - 1) + "," + insert + "}";
  size_t at = text.find("\"" + section + "\":{");
  size_t close = text.find('}', at);
  bool empty = text[close - 1] == '{';
  return text.substr(0, close) + (empty ? "" : ",") + insert + text.substr(close);
}

// Ties the reader's fallbacks to default_user_settings(): a default changed in one place and not
// the other fails here.
TEST(SettingsReader, SmallestFileTakesEveryDefault) {
  auto parsed = parse_user_settings(kMinimal);
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  EXPECT_EQ(*parsed, default_user_settings());
}

struct Refused {
  std::string value;  // the "settings" argument
  std::string message;
};

// Checks decoded values, as a command receives them, so the messages have no position.
// TextMessagesEndWithTheirPosition covers the text form.
TEST(SettingsReader, RefusesEachWrongFormWithItsMessage) {
  // Decoding stops at the first fault met on the way through the object. {"version":-1} is refused
  // for its value though four sections are missing too, since absent fields are noticed at the
  // end. A repeated key is refused before its value is looked at: the second spellCheck is 1, yet
  // the message is about the duplicate. Optional sections may be absent but not null, and a
  // sidebar that is present must have hideNonMarkdown.
  const Refused cases[] = {
      {"[]", "invalid type: sequence, expected struct UserSettings"},
      {"{}", "missing field `version`"},
      {R"({"Version":9,"appearance":{},"editor":{"autosaveDelayMs":1,"spellCheck":true},"source":{"monoFont":""},"files":{"confirmDelete":true}})",
       "missing field `version`"},
      {R"({"version":9,"appearance":{},"source":{"monoFont":""},"files":{"confirmDelete":true}})",
       "missing field `editor`"},
      {R"({"version":9,"editor":{"autosaveDelayMs":1,"spellCheck":true},"source":{"monoFont":""},"files":{"confirmDelete":true}})",
       "missing field `appearance`"},
      {R"({"version":9,"appearance":{},"editor":{"autosaveDelayMs":1,"spellCheck":true},"files":{}})",
       "missing field `confirmDelete`"},
      {minimal_with("", R"("version":9)"), "duplicate field `version`"},
      {minimal_with("", R"("sidebar":{})"), "missing field `hideNonMarkdown`"},
      {minimal_with("", R"("sidebar":null)"), "invalid type: null, expected struct SidebarSettings"},
      {minimal_with("", R"("privacy":[])"), "invalid type: sequence, expected struct PrivacySettings"},
      {minimal_with("", R"("meta":{"lastSeenChangelogVersion":1})"), "invalid type: integer `1`, expected a string"},
      {minimal_with("", R"("mcp":{"enabled":"true"})"), "invalid type: string \"true\", expected a boolean"},
      {minimal_with("", R"("updates":true)"), "invalid type: boolean `true`, expected struct UpdatesSettings"},
      {R"({"version":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"version":9.0})", "invalid type: floating point `9.0`, expected u32"},
      {minimal_with("editor", R"("spellCheck":1)"), "duplicate field `spellCheck`"},
      {R"({"version":9,"appearance":{},"editor":{"autosaveDelayMs":4294967296,"spellCheck":true}})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"version":9,"appearance":{},"editor":{"autosaveDelayMs":1500.0,"spellCheck":true}})",
       "invalid type: floating point `1500.0`, expected u32"},
      {R"({"version":9,"appearance":{},"editor":{"autosaveDelayMs":1,"spellCheck":1}})",
       "invalid type: integer `1`, expected a boolean"},
      {R"({"version":9,"appearance":{},"editor":{"autosaveDelayMs":1,"spellCheck":true},"source":{"monoFont":null}})",
       "invalid type: null, expected a string"},
      // The appearance section.
      {R"({"version":9,"appearance":"dark"})", "invalid type: string \"dark\", expected struct AppearanceSettings"},
      {R"({"version":9,"appearance":{"editorBodyFontSize":16.0}})", "invalid type: floating point `16.0`, expected u32"},
      {R"({"version":9,"appearance":{"editorBodyFontSize":16.5}})", "invalid type: floating point `16.5`, expected u32"},
      {R"({"version":9,"appearance":{"editorBodyFontSize":-1}})", "invalid value: integer `-1`, expected u32"},
      {R"({"version":9,"appearance":{"editorBodyFontSize":4294967296}})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"version":9,"appearance":{"themeMode":"a","themeMode":"b"}})", "duplicate field `themeMode`"},
      {R"({"version":9,"appearance":{"darkTheme":null}})", "invalid type: null, expected a string"},
      {R"({"version":9,"appearance":{"editorTypoScale":"1"}})", "invalid type: string \"1\", expected f64"},
      {R"({"version":9,"appearance":{"editorLineHeight":true}})", "invalid type: boolean `true`, expected f64"},
      {R"({"version":9,"appearance":{"colorFolders":null}})", "invalid type: null, expected a boolean"},
  };
  const json::Decoder decoder(json::Decoder::Positions::Omit);
  for (const auto& c : cases) {
    auto value = json::parse(c.value);
    // Separates a typing error in the case's own JSON from the refusal under test.
    ASSERT_TRUE(value.ok()) << c.value;
    auto parsed = parse_user_settings_value(decoder, *value);
    ASSERT_FALSE(parsed.ok()) << c.value;
    EXPECT_EQ(parsed.error(), c.message) << c.value;
  }
}

// The same decoder with positions kept. They are counted from the text as given, including blanks
// and line breaks.
TEST(SettingsReader, TextMessagesEndWithTheirPosition) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {" \n\t", "EOF while parsing a value at line 2 column 1"},
      {"{}", "missing field `version` at line 1 column 2"},
      {"{\n  \"version\": 9\n}", "missing field `appearance` at line 3 column 1"},
      {std::string(kMinimal) + " \n", ""},
      {std::string(kMinimal) + " {}", "trailing characters at line 1 column 143"},
      {"\xEF\xBB\xBF" + std::string(kMinimal), "expected value at line 1 column 1"},
      {"{\"version\":9,\"x\":\"\xC3\"}", "stream did not contain valid UTF-8"},
  };
  for (const auto& [text, message] : cases) {
    auto parsed = parse_user_settings(text);
    // Accepted texts leave the loop here, as they have no error to compare.
    if (message.empty()) {
      EXPECT_TRUE(parsed.ok()) << text;
      continue;
    }
    ASSERT_FALSE(parsed.ok()) << text;
    EXPECT_EQ(parsed.error(), message) << text;
  }
}

// Separates three things: values that are known but odd are kept as they are, unknown keys vanish,
// and missing keys take their defaults.
TEST(SettingsReader, KeepsWhatItKnowsAndDropsTheRest) {
  std::string text = R"({"version":12,"retired":{"deep":[1,2]},
    "appearance":{"themeMode":"sepia","lightTheme":"nope","theme":"dark","editorFontSize":14,
                  "editorLineHeight":null,"editorTypoScale":1,"highlightAiAware":true,"editorBodyFontSize":4294967295},
    "editor":{"autosaveDelayMs":0,"spellCheck":false,"openInSourceMode":true},
    "source":{"monoFont":""},
    "files":{"confirmDelete":false,"assetsLocation":"elsewhere","SpellCheck":1},
    "meta":{"lastSeenChangelogVersion":"0.2.0"},
    "mcp":{"allowWrite":true}})";
  auto parsed = parse_user_settings(text);
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  const UserSettings& s = *parsed;
  // A version other than the current 9 is accepted and kept, without being raised or lowered.
  EXPECT_EQ(s.version, 12u);
  EXPECT_EQ(s.appearance.theme_mode, "sepia");
  EXPECT_EQ(s.appearance.light_theme, "nope");
  EXPECT_EQ(s.appearance.dark_theme, "vardeck-dark");
  EXPECT_EQ(s.appearance.theme, "dark");
  EXPECT_EQ(s.appearance.editor_font_size, 14u);
  // For this optional field null means the same as leaving it out, whereas null for darkTheme or
  // colorFolders is refused.
  EXPECT_FALSE(s.appearance.editor_line_height.has_value());
  // A whole number is accepted where a fraction is expected. The reverse does not hold: 16.0 is
  // refused for a font size.
  EXPECT_EQ(s.appearance.editor_typo_scale, 1.0);
  // The largest value a u32 holds; one more is refused in the cases above.
  EXPECT_EQ(s.appearance.editor_body_font_size, 4294967295u);
  EXPECT_EQ(s.files.assets_location, "elsewhere");
  EXPECT_EQ(s.files.assets_dir, "assets");
  // An absent section as a whole equals its defaults, while mcp below has one key set and the
  // other filled in.
  EXPECT_EQ(s.sidebar, SidebarSettings{});
  EXPECT_EQ(s.meta.last_seen_changelog_version, "0.2.0");
  EXPECT_TRUE(s.mcp.allow_write);
  EXPECT_FALSE(s.mcp.enabled);

  std::string written = user_settings_to_json(s);
  EXPECT_THAT(written, HasSubstr(R"("themeMode":"sepia","lightTheme":"nope","darkTheme":"vardeck-dark","theme":"dark",)"
                                 R"("editorFontSize":14,"editorFontFamily":"auto")"));
  // The 1 that was read comes out as 1.0, so a fractional field keeps its kind in the text.
  EXPECT_THAT(written, HasSubstr(R"("editorTypoScale":1.0})"));
  EXPECT_THAT(written, ::testing::Not(HasSubstr("retired")));
  EXPECT_THAT(written, ::testing::Not(HasSubstr("highlightAiAware")));
  // An empty optional is left out and not written as null. The search is exact, so
  // editorBodyLineHeight does not match it.
  EXPECT_THAT(written, ::testing::Not(HasSubstr("editorLineHeight")));
  EXPECT_THAT(written, ::testing::Not(HasSubstr("SpellCheck")));
  // Once the unknown keys are gone, writing and reading again must give an equal record.
  EXPECT_EQ(*parse_user_settings(serialize_user_settings(s)), s);
}

// The output is the shortest text that reads back as the same number, with .0 added to whole
// numbers so that they stay recognisable as fractions.
TEST(SettingsWriter, FloatsTakeTheirShortestFormWithPointZero) {
  // The change to exponents lies between 1e15 and 1e16 at the large end and between 1e-5 and 1e-6
  // at the small end. Negative zero keeps its sign, and 0.1 + 0.2 needs all 17 digits because it
  // is not the same double as 0.3.
  const std::pair<double, std::string> cases[] = {
      {1.0, "1.0"},       {1.6, "1.6"},         {0.0, "0.0"},           {-0.0, "-0.0"},
      {2.5e-3, "0.0025"}, {1e-5, "0.00001"},    {1e-6, "1e-6"},         {1.25e-7, "1.25e-7"},
      {100.0, "100.0"},   {1e15, "1000000000000000.0"}, {1e16, "1e16"}, {1.5e17, "1.5e17"},
      {0.1 + 0.2, "0.30000000000000004"},       {-1.3, "-1.3"},         {123456.789, "123456.789"},
  };
  for (const auto& [number, text] : cases) EXPECT_EQ(format_settings_float(number), text) << text;
}

// Fixes the file's bytes with the defaults in view, so a new key, a changed default or a moved
// field shows up here.
TEST(SettingsWriter, WritesEveryKeyPrettyInDeclaredOrder) {
  UserSettings s;
  // Set so that one optional key appears in its declared place. theme and editorFontSize stay
  // empty and must not appear below.
  s.appearance.editor_line_height = 1.5;
  s.meta.last_seen_changelog_version = "a\"\\/\t\x01é";
  EXPECT_EQ(serialize_user_settings(s),
            "{\n"
            "  \"version\": 9,\n"
            "  \"appearance\": {\n"
            "    \"themeMode\": \"system\",\n"
            "    \"lightTheme\": \"vardeck-light\",\n"
            "    \"darkTheme\": \"vardeck-dark\",\n"
            "    \"editorLineHeight\": 1.5,\n"
            "    \"editorFontFamily\": \"auto\",\n"
            "    \"editorBodyFontSize\": 16,\n"
            "    \"editorBodyLineHeight\": 1.6,\n"
            "    \"editorH1FontSize\": 30,\n"
            "    \"editorH2FontSize\": 24,\n"
            "    \"editorH3FontSize\": 20,\n"
            "    \"editorHeadingLineHeight\": 1.3,\n"
            "    \"editorColoredHeadings\": false,\n"
            "    \"editorContentWidth\": 60,\n"
            "    \"editorFloatingBarPosition\": \"top\",\n"
            "    \"colorFolders\": false,\n"
            "    \"editorBlockSpacing\": 3,\n"
            "    \"editorHeadingTopSpace\": 18,\n"
            "    \"editorNestedIndent\": 24,\n"
            "    \"editorTypoScale\": 1.0\n"
            "  },\n"
            "  \"editor\": {\n"
            "    \"autosaveDelayMs\": 1500,\n"
            "    \"spellCheck\": true,\n"
            "    \"openInSourceMode\": false\n"
            "  },\n"
            "  \"source\": {\n"
            "    \"monoFont\": \"auto\"\n"
            "  },\n"
            "  \"files\": {\n"
            "    \"confirmDelete\": true,\n"
            "    \"watchExternalChanges\": true,\n"
            "    \"assetsDir\": \"assets\",\n"
            "    \"assetsLocation\": \"sibling\"\n"
            "  },\n"
            "  \"sidebar\": {\n"
            "    \"hideNonMarkdown\": true,\n"
            "    \"showFolderCounts\": true\n"
            "  },\n"
            "  \"privacy\": {\n"
            "    \"crashReporting\": true\n"
            "  },\n"
            "  \"meta\": {\n"
            "    \"lastSeenChangelogVersion\": \"a\\\"\\\\/\\t\\u0001é\"\n"
            "  },\n"
            "  \"mcp\": {\n"
            "    \"enabled\": false,\n"
            "    \"allowWrite\": false\n"
            "  },\n"
            "  \"updates\": {\n"
            "    \"betaChannel\": false\n"
            "  }\n"
            "}");
  EXPECT_EQ(*parse_user_settings(serialize_user_settings(s)), s);
}

// Used for the commands on settings.json and, through SettingsExport, for export and import.
class SettingsFile : public AppFixture {
 protected:
  std::filesystem::path file() const { return config_dir / "settings.json"; }
  // The read command answers in compact form, while the file itself is written with indents.
  std::string defaults_reply() const { return user_settings_to_json(default_user_settings()); }
};

// A settings.json kept elsewhere through a link stays a link; the linked file takes the save.
TEST_F(SettingsFile, SaveThroughALinkReplacesTheLinkedFile) {
  std::filesystem::create_directories(config_dir);
  write_text(temp / "shared-settings.json", serialize_user_settings(default_user_settings()));
  std::filesystem::create_symlink(temp / "shared-settings.json", file());
  UserSettings changed = default_user_settings();
  // Flipping a flag makes the new text differ from the old, so a save that never reached the
  // linked file cannot pass.
  changed.mcp.enabled = !changed.mcp.enabled;
  ASSERT_TRUE(save_settings_to_path(file(), changed).ok());
  EXPECT_TRUE(std::filesystem::is_symlink(file()));
  EXPECT_EQ(read_text(temp / "shared-settings.json"), serialize_user_settings(changed));
}

// Reading without a file answers the defaults and does not store them.
TEST_F(SettingsFile, ReadWithoutFileAnswersDefaultsAndCreatesNothing) {
  auto reply = invoke(app, "settings_read");
  ASSERT_TRUE(reply.ok) << reply.json;
  EXPECT_EQ(reply.json, defaults_reply());
  EXPECT_FALSE(std::filesystem::exists(temp.path() / "config"));
}

// A damaged file is copied and left in place; the read itself does not repair it.
TEST_F(SettingsFile, UnparsableFilesAreBackedUpAndUnreadableOnesAreNot) {
  struct Case {
    std::string bytes;
    bool backed_up;
    std::string warning;
  };
  // A text that is valid JSON but lacks a required section is treated like broken syntax. The
  // third case is logged as a failed read and its line does not speak of a backup, but its bytes
  // are kept all the same.
  const Case cases[] = {
      {"{", true,
       "warning settings: malformed JSON at " + file().string() +
           " (EOF while parsing an object at line 1 column 1) \u2014 backing up to .bak and falling back to defaults"},
      {R"({"version":9,"appearance":{},"source":{"monoFont":"auto"},"files":{"confirmDelete":true}})", true,
       "warning settings: malformed JSON at " + file().string() +
           " (missing field `editor` at line 1 column 89) \u2014 backing up to .bak and falling back to defaults"},
      // Not UTF-8: as unusable as malformed JSON, so it is kept too.
      {"{\"version\":\xFF}", true,
       "warning settings: failed to read " + file().string() +
           " (stream did not contain valid UTF-8) \u2014 falling back to defaults"},
  };
  for (const auto& c : cases) {
    // Made anew for each case, so the list holds the one line of this case and nothing from
    // earlier ones.
    LogCapture log("quivet_lib::commands::settings");
    std::filesystem::remove(config_dir / "settings.json.bak");
    write_text(file(), c.bytes);
    auto reply = invoke(app, "settings_read");
    EXPECT_EQ(reply.json, defaults_reply());
    // The original must stay byte for byte; replacing it is the business of a write.
    EXPECT_EQ(read_text(file()), c.bytes);
    EXPECT_EQ(std::filesystem::exists(config_dir / "settings.json.bak"), c.backed_up) << c.bytes;
    if (c.backed_up) {
      EXPECT_EQ(read_text(config_dir / "settings.json.bak"), c.bytes);
    }
    EXPECT_THAT(log.messages(), ElementsAre(c.warning));
  }
}

// Reading either entry could block or go on without end, so the type has to be settled first. The
// write is refused for the same reason, since it would replace something that is not a settings
// file.
TEST_F(SettingsFile, FileThatCannotBeReadGivesDefaultsAndIsNeverReplaced) {
  std::vector<std::string> notices;
  app.set_event_sink([&](std::string_view, const nlohmann::json& payload) { notices.push_back(payload["message"]); });
  std::filesystem::create_directories(config_dir);
  ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0);
  // Round 0 uses the FIFO and round 1 a link to /dev/zero, each with one read and one write.
  for (int round = 0; round < 2; ++round) {
    if (round == 1) {
      std::filesystem::remove(file());
      std::filesystem::create_symlink("/dev/zero", file());
    }
    EXPECT_EQ(invoke(app, "settings_read").json, defaults_reply());
    auto saved = invoke(app, "settings_write", R"({"settings":)" + user_settings_to_json(UserSettings{}) + "}");
    EXPECT_EQ(saved.error(), "Failed to atomically install settings at " + file().string() + ": Not a regular file");
  }
  EXPECT_TRUE(std::filesystem::is_symlink(file()));
  EXPECT_FALSE(std::filesystem::exists(config_dir / "settings.json.bak"));
  // Both rounds end in the same message, so the page hears of it once and not again with every
  // command.
  EXPECT_THAT(notices, ElementsAre("settings.json could not be read (Not a regular file). The defaults are in use; "
                                   "the file stays as it is until it can be read."));
}

// The write command must look at the old file by itself, because nothing guarantees that a read
// came first to make the copy.
TEST_F(SettingsFile, UnusableFileIsKeptBeforeAWriteReplacesIt) {
  std::vector<std::string> notices;
  app.set_event_sink([&](std::string_view, const nlohmann::json& payload) { notices.push_back(payload["message"]); });
  const std::string bad = "{\"version\":9,\"x\":\"\xFF\"}";
  write_text(file(), bad);
  // The page writes without reading first: the write itself keeps the copy.
  ASSERT_TRUE(invoke(app, "settings_write", R"({"settings":)" + user_settings_to_json(UserSettings{}) + "}").ok);
  EXPECT_EQ(read_text(config_dir / "settings.json.bak"), bad);
  EXPECT_EQ(read_text(file()), serialize_user_settings(UserSettings{}));
  // A write alone tells the page nothing, as no defaults were handed out in place of the user's
  // settings. The read further down does give a notice.
  EXPECT_TRUE(notices.empty());
  // The same bad bytes again, this time met by a read. It notifies although the earlier write had
  // already made a copy.
  write_text(file(), bad);
  EXPECT_EQ(invoke(app, "settings_read").json, defaults_reply());
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0], "settings.json could not be used (stream did not contain valid UTF-8). It was copied to "
                        "settings.json.bak; the defaults are in use until it is saved again.");
}

// Each save writes a complete record, so the later one simply wins and nothing is merged. What
// must hold is that the file is whole at the end and no temporary file remains.
TEST_F(SettingsFile, TwoProcessesSavingAtOnceLeaveAParsableFile) {
  auto save = [&](uint32_t delay) {
    for (uint32_t i = 0; i < 150; ++i) {
      UserSettings settings;
      settings.editor.autosave_delay_ms = delay + i;
      // Returns false instead of asserting, since this also runs in the child, whose result is its
      // exit code.
      if (!save_settings_to_path(file(), settings)) return false;
    }
    return true;
  };
  // Makes the file and its folder before the fork, so both processes start by replacing an
  // existing file.
  ASSERT_TRUE(save(0));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // _exit keeps the child from running on into the remaining checks and the teardown of the shared
  // folder.
  if (child == 0) ::_exit(save(10000) ? 0 : 1);
  const bool saved = save(20000);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(saved);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // Which process saved last is open, so the check is for a readable file and not for a certain
  // delay.
  EXPECT_TRUE(parse_user_settings(read_text(file())).ok());
  for (const auto& entry : std::filesystem::directory_iterator(config_dir))
    EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
}

// What reaches the disk is the decoded record, not the text sent. The unknown `future` and `extra`
// are dropped and missing keys are filled in, so the file equals the defaults with the delay set
// to 900.
TEST_F(SettingsFile, WriteStoresTheDecodedRecordOnly) {
  std::string argument = R"({"settings":{"version":9,"appearance":{"future":1},"editor":{"autosaveDelayMs":900,"spellCheck":true},)"
                         R"("source":{"monoFont":"auto"},"files":{"confirmDelete":true},"extra":{"k":1}}})";
  auto reply = invoke(app, "settings_write", argument);
  ASSERT_TRUE(reply.ok) << reply.json;
  EXPECT_EQ(reply.json, "null");
  UserSettings expected;
  expected.editor.autosave_delay_ms = 900;
  EXPECT_EQ(read_text(file()), serialize_user_settings(expected));
  EXPECT_FALSE(std::filesystem::exists(config_dir / "settings.json.tmp"));
  // Reading back gives the stored record and not the defaults, as the delay of 900 shows.
  EXPECT_EQ(invoke(app, "settings_read").json, user_settings_to_json(expected));
}

// The mode belongs to the user's file and must outlast the exchange for a new one. chmod sets it
// exactly, whatever the umask, before each write.
TEST_F(SettingsFile, SaveKeepsTheModeOfTheFileItReplaces) {
  ASSERT_TRUE(save_settings_to_path(file(), UserSettings{}).ok());
  for (mode_t mode : {0600, 0640, 0664}) {
    ASSERT_EQ(::chmod(file().c_str(), mode), 0);
    ASSERT_TRUE(invoke(app, "settings_write", R"({"settings":)" + user_settings_to_json(UserSettings{}) + "}").ok);
    struct stat info {};
    ASSERT_EQ(::stat(file().c_str(), &info), 0);
    // Leaves the file type out of the comparison, which st_mode holds beside the permissions.
    EXPECT_EQ(info.st_mode & 07777, mode);
  }
}

TEST_F(SettingsFile, RefusedArgumentsWriteNothing) {
  // The second argument also lacks several sections, but its wrong value is met first and gives
  // the message.
  const std::pair<std::string, std::string> cases[] = {
      {"{}", "invalid args `settings` for command `settings_write`: command settings_write missing required key settings"},
      {R"({"settings":{"version":9,"appearance":{"editorH1FontSize":30.5}}})",
       "invalid args `settings` for command `settings_write`: invalid type: floating point `30.5`, expected u32"},
  };
  for (const auto& [payload, message] : cases) {
    auto reply = invoke(app, "settings_write", payload);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.error(), message);
  }
  // A refused argument stops the command before it makes even the folder.
  EXPECT_FALSE(std::filesystem::exists(temp.path() / "config"));
}

// Provokes a failure in each of the three steps, making the folder, writing the temporary file and
// installing it, and expects that step's own wording.
TEST_F(SettingsFile, SaveFailuresNameTheirStep) {
  write_text(temp.path() / "plain", "x");
  // `plain` is a file, so no folder can be made below it: error 20, ENOTDIR.
  auto status = save_settings_to_path(temp.path() / "plain" / "sub" / "s.json", UserSettings{});
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), "Failed to create settings parent directory " + (temp.path() / "plain" / "sub").string() +
                                ": Not a directory (os error 20)");
  // Every save takes a fresh temporary name; one that is too long cannot be created.
  const std::string stem(246, 's');
  // The name itself has 251 bytes and would fit the usual limit of 255; the 13 added for the
  // temporary name take it to 264.
  status = save_settings_to_path(config_dir / (stem + ".json"), UserSettings{});
  EXPECT_THAT(status.error(), HasSubstr("Failed to write settings tmp file " + (config_dir / stem).string() + ".json."));
  EXPECT_THAT(status.error(), HasSubstr(".tmp: File name too long (os error 36)"));
  // A folder of the usual temporary name is no obstacle.
  std::filesystem::create_directories(config_dir / "settings.json.tmp");
  EXPECT_TRUE(save_settings_to_path(file(), UserSettings{}).ok());
  std::filesystem::remove(config_dir / "settings.json.tmp");
  std::filesystem::remove(file());
  // Turns settings.json into a folder that is not empty, which a rename cannot replace. The file
  // saved above had to be removed first to free the name.
  write_text(file() / "inside", "x");
  status = save_settings_to_path(file(), UserSettings{});
  EXPECT_THAT(status.error(), HasSubstr("Failed to atomically install settings at " + file().string() + ": "));
  EXPECT_FALSE(std::filesystem::exists(config_dir / "settings.json.tmp"));
}

// The three commands that need the config folder pass on the resolver's error behind one common
// prefix.
TEST_F(SettingsFile, UnresolvableFolderRejectsTheFolderCommands) {
  app.set_config_dir_resolver([]() -> Result<std::filesystem::path> { return make_error("unknown path"); });
  const std::string expected = "Cannot resolve app config dir: unknown path";
  EXPECT_EQ(invoke(app, "settings_read").error(), expected);
  // The argument is valid, so the folder is the one thing left that can fail.
  EXPECT_EQ(invoke(app, "settings_write", std::string(R"({"settings":)") + kMinimal + "}").error(), expected);
  EXPECT_EQ(invoke(app, "settings_config_folder_reveal").error(), expected);
}

// Adds the export call to the settings fixture. Exports go to a path given by the user, outside
// the config folder.
class SettingsExport : public SettingsFile {
 protected:
  // Sends kMinimal as the settings, so what is exported must be the full record with the defaults
  // filled in. Building the payload as JSON also escapes control characters, which a path joined
  // into the text by hand would break.
  Reply export_to(const std::string& target) {
    return invoke(app, "settings_export",
                  nlohmann::json{{"targetPath", target}, {"settings", nlohmann::json::parse(kMinimal)}}.dump());
  }
};

// The order of the checks shows in "rel\tative.json", which is both relative and has a tab: the
// control character is reported.
TEST_F(SettingsExport, RefusesControlCharactersThenRelativePaths) {
  // Control characters reach beyond those under 0x20: 0x7F is one, and so are the bytes C2 85, the
  // UTF-8 form of U+0085. The check therefore has to look at characters and not at single bytes.
  const std::pair<std::string, std::string> cases[] = {
      {"quivet-settings.json", "Target path must be absolute"},
      {"./quivet-settings.json", "Target path must be absolute"},
      {(temp.path() / "a\tb.json").string(), "Target path contains control characters"},
      {"rel\tative.json", "Target path contains control characters"},
      {(temp.path() / "a\x7f.json").string(), "Target path contains control characters"},
      {(temp.path() / "a\xC2\x85.json").string(), "Target path contains control characters"},
  };
  for (const auto& [target, message] : cases) {
    auto reply = export_to(target);
    EXPECT_EQ(reply.error(), message) << target;
  }
  // The refusal comes before any folder or temporary file is made.
  EXPECT_TRUE(std::filesystem::is_empty(temp.path()));
}

// Export and import both leave the app's own settings.json alone; import merely answers with the
// record it read.
TEST_F(SettingsExport, ExportThenImportRoundTripsWithoutTouchingSettings) {
  // Neither folder exists yet, so the export has to make both.
  const std::string target = (temp.path() / "new" / "folder" / "quivet-settings.json").string();
  auto reply = export_to(target);
  ASSERT_TRUE(reply.ok) << reply.json;
  EXPECT_EQ(read_text(target), serialize_user_settings(default_user_settings()));
  EXPECT_THAT(std::vector<std::string>({std::filesystem::directory_iterator(temp.path() / "new" / "folder")->path().filename()}),
              ElementsAre("quivet-settings.json"));

  auto imported = invoke(app, "settings_import", nlohmann::json{{"sourcePath", target}}.dump());
  ASSERT_TRUE(imported.ok) << imported.json;
  EXPECT_EQ(imported.json, defaults_reply());
  // If the import had stored what it read, the config folder would now exist.
  EXPECT_FALSE(std::filesystem::exists(temp.path() / "config"));
}

TEST_F(SettingsExport, NeverTouchesAnUnrelatedTemporaryNamedFile) {
  const auto target = temp.path() / "backup.txt";
  write_text(temp.path() / "backup.json.tmp", "keep me");
  // The link's name is what a fixed temporary name for other.json would be. Writing to it would go
  // through the link and overwrite the victim.
  std::filesystem::create_symlink(temp.path() / "victim", temp.path() / "other.json.tmp");
  write_text(temp.path() / "victim", "victim");
  ASSERT_TRUE(export_to(target.string()).ok);
  ASSERT_TRUE(export_to((temp.path() / "other.json").string()).ok);
  EXPECT_EQ(read_text(temp.path() / "backup.json.tmp"), "keep me");
  EXPECT_EQ(read_text(temp.path() / "victim"), "victim");
  EXPECT_TRUE(std::filesystem::is_symlink(temp.path() / "other.json.tmp"));
  EXPECT_EQ(read_text(target), serialize_user_settings(default_user_settings()));
  EXPECT_EQ(read_text(temp.path() / "other.json"), serialize_user_settings(default_user_settings()));
  size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(temp.path())) ++entries;
  // The five are the two .tmp entries, the victim and the two exports.
  EXPECT_EQ(entries, 5u);  // nothing left behind under a fresh name
}

// An export over a file of the user's keeps its other hard links, the link that leads to
// it, and its mode, and it is written where its folder takes no new files.
TEST_F(SettingsExport, KeepsLinksAndModeAndWritesInAReadOnlyFolder) {
  if (geteuid() == 0) GTEST_SKIP() << "a read-only folder does not hold root back";
  namespace fs = std::filesystem;
  const fs::path folder = temp.path() / "exports";
  write_text(folder / "hard.json", "{}");
  // Two names for one file. A rename over hard.json would give that name a new file and leave
  // other.json with the old contents.
  fs::create_hard_link(folder / "hard.json", folder / "other.json");
  write_text(folder / "dotfiles/real.json", "{}");
  fs::permissions(folder / "dotfiles/real.json", fs::perms(0600));
  fs::create_symlink("dotfiles/real.json", folder / "link.json");
  write_text(folder / "locked/private.json", "{}");
  fs::permissions(folder / "locked/private.json", fs::perms(0600));
  // With 0500 the folder takes no new entries, so no temporary file can be made beside the target.
  // The file inside is still writable by its owner.
  fs::permissions(folder / "locked", fs::perms(0500));
  const std::string exported = serialize_user_settings(default_user_settings());
  // `chosen` is the path given to the export and `written` the one where the result is looked for:
  // the second hard link, the link's target, or the same path.
  struct Case {
    const char* chosen;
    const char* written;
    bool in_place;  // a rename would split the file or cannot be made there
  } cases[] = {{"hard.json", "other.json", true},
               {"link.json", "dotfiles/real.json", false},
               {"locked/private.json", "locked/private.json", true}};
  for (const auto& [chosen, written, in_place] : cases) {
    SCOPED_TRACE(chosen);
    struct stat before {};
    // Taken before the export, as mode and inode number are compared with it afterwards.
    ASSERT_EQ(::stat((folder / written).c_str(), &before), 0);
    auto reply = export_to((folder / chosen).string());
    ASSERT_TRUE(reply.ok) << reply.json;
    EXPECT_EQ(read_text(folder / written), exported);
    struct stat after {};
    ASSERT_EQ(::stat((folder / written).c_str(), &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode);
    if (in_place) {
      // The same inode number proves that the file was written in place. For the symbolic link
      // nothing is asked, because a rename beside its target is allowed.
      EXPECT_EQ(after.st_ino, before.st_ino);
    }
  }
  EXPECT_TRUE(fs::is_symlink(folder / "link.json"));
  EXPECT_EQ(fs::hard_link_count(folder / "hard.json"), 2u);
  // Gives the folder back its write permission; without it the entries inside could not be
  // removed.
  fs::permissions(folder / "locked", fs::perms(0700));
  size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::recursive_directory_iterator(folder)) ++entries;
  // The seven are hard.json, other.json, link.json, the folders dotfiles and locked, and one file
  // in each. The iterator does not go through links, so nothing is counted twice.
  EXPECT_EQ(entries, 7u);  // no temporary file left anywhere
}

// Each refusal names its stage: the path does not exist, the file cannot be read as text, or its
// JSON is no settings record.
TEST_F(SettingsExport, ImportRefusals) {
  write_text(temp.path() / "no-version.json", R"({"appearance":{}})");
  write_text(temp.path() / "latin1.json", "{\"version\":\xE9}");
  // Unlike an export target, a relative source is not refused for being relative; it is merely not
  // found. The missing version is reported at the closing brace, column 17 of {"appearance":{}}.
  // In latin1.json the byte 0xE9 opens a three-byte sequence that the brace breaks off.
  const std::pair<std::string, std::string> cases[] = {
      {"missing.json", "File not found: missing.json"},
      {(temp.path() / "no-version.json").string(), "Invalid settings JSON: missing field `version` at line 1 column 17"},
      {(temp.path() / "latin1.json").string(),
       "Failed to read " + (temp.path() / "latin1.json").string() + ": stream did not contain valid UTF-8"},
      {temp.path().string(), "Failed to read " + temp.path().string() + ": Is a directory (os error 21)"},
      // Read up to its NUL the path would name another, valid file.
      {(temp.path() / "no-version.json").string() + std::string(1, '\0') + "x",
       "File not found: " + (temp.path() / "no-version.json").string() + std::string(1, '\0') + "x"},
  };
  for (const auto& [source, message] : cases) {
    auto reply = invoke(app, "settings_import", nlohmann::json{{"sourcePath", source}}.dump());
    // The message must contain the NUL and what follows it, so the path was handled at its full
    // length.
    EXPECT_EQ(reply.error(), message);
  }
}

TEST_F(SettingsExport, ImportJudgesANulAsTextNotAsBrokenEncoding) {
  // An escaped NUL is ordinary JSON text: the file imports.
  const auto escaped = temp.path() / "escaped-nul.json";
  std::string text = serialize_user_settings(default_user_settings());
  // The search starts at editorFontFamily because monoFont has the value "auto" as well.
  const size_t value = text.find("\"auto\"", text.find("\"editorFontFamily\""));
  ASSERT_NE(value, std::string::npos);
  // Six characters are replaced, the word with both quotes. The raw string keeps the backslash, so
  // the file holds the escape and not a NUL byte.
  text.replace(value, 6, R"("Serif\u0000")");
  write_text(escaped, text);
  auto imported = invoke(app, "settings_import", nlohmann::json{{"sourcePath", escaped.string()}}.dump());
  ASSERT_TRUE(imported.ok) << imported.json;
  // The length of 6 counts the NUL; a plain literal would end after "Serif".
  EXPECT_EQ(nlohmann::json::parse(imported.json)["appearance"]["editorFontFamily"], std::string("Serif\0", 6));

  // A raw NUL is well-formed UTF-8 too: the refusal names the JSON fault, not the encoding.
  const auto raw = temp.path() / "raw-nul.json";
  // The object has 13 characters and the NUL is the 14th. Without the length the string would stop
  // before it and the NUL would never be written.
  write_text(raw, std::string("{\"version\":1}\0", 14));
  auto refused = invoke(app, "settings_import", nlohmann::json{{"sourcePath", raw.string()}}.dump());
  ASSERT_FALSE(refused.ok);
  EXPECT_THAT(refused.error(), ::testing::StartsWith("Invalid settings JSON: "));
}

// Stands in for the desktop, so the test opens no window. Calls are listed in order, and a text in
// `failure` makes the next open fail.
struct FakeHandoffs : platform::Handoffs {
  std::vector<std::string> opened;
  std::string failure;
  Status reveal_in_file_manager(const std::filesystem::path& path) override {
    // The prefix sets a reveal apart from an open, so a test can tell from the list which of the
    // two was called.
    opened.push_back("reveal " + path.string());
    return {};
  }
  Status open_with_default_app(const std::string& path_or_uri) override {
    opened.push_back(path_or_uri);
    // The call is recorded first, so a failed attempt appears in the list too.
    if (!failure.empty()) return make_error(failure);
    return {};
  }
};

// The folder may not exist yet when the user asks to see it, so the command makes it before
// handing it over.
TEST_F(SettingsFile, RevealCreatesTheFolderAndOpensIt) {
  auto handoffs = std::make_shared<FakeHandoffs>();
  // The test keeps its own pointer to the same object, through which it reads the list and sets
  // the failure later.
  app.states().manage<platform::Handoffs>(handoffs);
  auto reply = invoke(app, "settings_config_folder_reveal");
  ASSERT_TRUE(reply.ok) << reply.json;
  EXPECT_TRUE(std::filesystem::is_directory(config_dir));
  // The bare path shows that the folder was opened with the default application and not revealed
  // inside its parent.
  EXPECT_THAT(handoffs->opened, ElementsAre(config_dir.string()));

  handoffs->failure = "no handler";
  EXPECT_EQ(invoke(app, "settings_config_folder_reveal").error(), "Failed to open config folder: no handler");

  write_text(temp.path() / "file", "x");
  // The resolver now succeeds, but with a path below a plain file, so the failure comes from
  // making the folder and has its own wording.
  app.set_config_dir_resolver([&]() -> Result<std::filesystem::path> { return temp.path() / "file" / "sub"; });
  EXPECT_EQ(invoke(app, "settings_config_folder_reveal").error(), "Failed to create config dir: Not a directory (os error 20)");
}

}  // namespace
}  // namespace quivet
