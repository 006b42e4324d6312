/*
 * Checks how config.json is decoded, written out and replaced on disk. The first tests work on
 * text and JSON values alone and compare error messages word for word, including the column. The
 * ConfigFile tests then place a file in a temporary folder and reach it through the app commands,
 * update_config or the path functions, looking afterwards at the file, its .bak copy, the log and
 * the notices sent to the page. Bytes that were read but cannot be used must be in the .bak before
 * a save replaces them. The last tests run saves from two processes and from many threads at once.
 */
#include "store/config.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/command_runner.hpp"
#include "quivet/atomic_file.hpp"

namespace quivet {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using namespace quivet::testing;

// A bare member without braces, so that it can be spliced into an object after other members. Its
// values match the defaults of Config, which lets a test compare a saved file with the text of
// default_config().
constexpr const char* kSettings = R"("settings":{"autoSaveDelayMs":1500,"theme":"system"})";

// The inner members come first, so columns in messages count from them with one added for the
// brace. In {"version":1.0 the key and colon fill columns 2 to 11 and the number 12 to 14, hence
// "column 14" below.
std::string with_settings(const std::string& inner) { return "{" + inner + "," + kSettings + "}"; }

// The message must match to the last character, position included.
struct RefusedText {
  std::string text;
  std::string message;
};

// Holds the decoder to one fault per text. Where the settings are not the point, with_settings
// supplies them, so that a missing `settings` cannot be the message instead of the fault under
// test.
TEST(ConfigReader, RefusesMalformedTextsWithTheirMessage) {
  // The position depends on the kind of fault. A wrong scalar is reported at its last character:
  // null after "vaults": ends at column 26. A wrong sequence is reported just before its bracket,
  // so [] at the root gives column 0. A duplicate is reported at the end of the repeated key,
  // column 33, and a missing field at the closing brace, column 25 for the 25 characters of
  // {"version":1,"vaults":[]}. Text that is not UTF-8 is refused with no position.
  const RefusedText cases[] = {
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"[]", "invalid type: sequence, expected struct Config at line 1 column 0"},
      {R"({"version":1,"vaults":[]})", "missing field `settings` at line 1 column 25"},
      {R"({"vaults":[],"settings":{"autoSaveDelayMs":1,"theme":""}})", "missing field `version` at line 1 column 57"},
      {with_settings(R"("version":1.0,"vaults":[])"),
       "invalid type: floating point `1.0`, expected u32 at line 1 column 14"},
      {with_settings(R"("version":-1,"vaults":[])"), "invalid value: integer `-1`, expected u32 at line 1 column 13"},
      {with_settings(R"("version":4294967296,"vaults":[])"),
       "invalid value: integer `4294967296`, expected u32 at line 1 column 21"},
      {with_settings(R"("version":1,"vaults":null)"), "invalid type: null, expected a sequence at line 1 column 26"},
      {with_settings(R"("version":1,"vaults":[],"vaults":[])"), "duplicate field `vaults` at line 1 column 33"},
      {with_settings(R"("version":1,"vaults":[{"id":"a","name":"n","path":"/p","mode":"edit"}])"),
       "missing field `color` at line 1 column 70"},
      {with_settings(R"("version":1,"vaults":[{"id":"a","name":"n","path":"/p","mode":"Readonly","color":"#000000"}])"),
       "unknown variant `Readonly`, expected `edit` or `readonly` at line 1 column 73"},
      {with_settings(R"("version":1,"vaults":[{"id":"a","name":"n","path":"/p","mode":1,"color":"#000000"}])"),
       "invalid type: integer `1`, expected enum VaultMode at line 1 column 64"},
      {with_settings(R"("version":1,"vaults":[7])"), "invalid type: integer `7`, expected struct Vault at line 1 column 24"},
      {with_settings(R"("version":1,"vaults":[],"lastOpenedFile":"x")"),
       "invalid type: string \"x\", expected struct LastOpenedFile at line 1 column 45"},
      {with_settings(R"("version":1,"vaults":[],"vaultStates":[])"),
       "invalid type: sequence, expected a map at line 1 column 39"},
      {with_settings(R"("version":1,"vaults":[],"vaultStates":{"a":{"expandedFolders":null}})"),
       "invalid type: null, expected a sequence at line 1 column 67"},
      {R"({"version":1,"vaults":[],"settings":null})", "invalid type: null, expected struct Settings at line 1 column 40"},
      {R"({"version":1,"vaults":[],"settings":{"autoSaveDelayMs":1500,"theme":"s"}} x)",
       "trailing characters at line 1 column 75"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"{\"version\":1,\"vaults\":[],\"settings\":{\"autoSaveDelayMs\":1,\"theme\":\"\xFF\"}}",
       "stream did not contain valid UTF-8"},
  };
  // The text is streamed into the failure output because the loop gives no other sign of which
  // entry failed.
  for (const auto& c : cases) {
    auto parsed = parse_config(c.text);
    ASSERT_FALSE(parsed.ok()) << c.text;
    EXPECT_EQ(parsed.error(), c.message) << c.text;
  }
}

// The counterpart to the refusals: blanks around the object, unknown keys at two levels, a zero
// delay and empty strings for color and theme all pass, so the reader checks form and not sense.
TEST(ConfigReader, AcceptsOptionalKeysModesAndSkipsUnknownKeys) {
  // The mode may be a string or a map with one key and a null value; the first vault uses the map
  // form and the second the string form.
  auto parsed = parse_config(R"( {"version":2,"extra":{"x":[1]},
    "vaults":[{"id":"a","name":"N","path":"/p","mode":{"readonly":null},"color":"#111111","other":1},
              {"id":"b","name":"M","path":"/q","mode":"edit","color":""}],
    "settings":{"autoSaveDelayMs":0,"theme":""},
    "vaultStates":{"a":{"expandedFolders":["x"]},"a":{"expandedFolders":["y"]},"b":{}}}
  )");
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  const Config& config = *parsed;
  EXPECT_EQ(config.version, 2u);
  ASSERT_EQ(config.vaults.size(), 2u);
  EXPECT_TRUE(config.vaults[0].readonly());
  EXPECT_FALSE(config.vaults[1].readonly());
  // A missing lastOpenedFile leaves the optional empty and is no error, unlike a missing
  // `settings`.
  EXPECT_FALSE(config.last_opened_file.has_value());
  EXPECT_EQ(config.settings.auto_save_delay_ms, 0u);
  // vaultStates holds the key "a" twice. In a map the later entry replaces the earlier one, giving
  // y alone and not x and y, whereas a repeated struct field such as `vaults` is refused.
  EXPECT_THAT(config.vault_states.at("a").expanded_folders, ElementsAre("y"));
  // The state of "b" is an empty object, so expandedFolders may be left out and then counts as an
  // empty list.
  EXPECT_TRUE(config.vault_states.at("b").expanded_folders.empty());
  // What was unknown does not come back out.
  EXPECT_THAT(serialize_config(config), ::testing::Not(HasSubstr("extra")));
  EXPECT_THAT(serialize_config(config), ::testing::Not(HasSubstr("other")));
}

// Command arguments arrive as parsed values with no text to point into, so this form of the
// decoder leaves out "at line … column …".
TEST(ConfigReader, ArgumentFormNamesTheFormsWithoutPosition) {
  const json::Decoder decoder(json::Decoder::Positions::Omit);
  // A map stands for a mode only with exactly one key, so no key and two keys get the same
  // message. The variant name is compared by case: Edit is refused where edit is taken. With the
  // right key, the value must still be null.
  const std::pair<std::string, std::string> modes[] = {
      {"1", "invalid type: integer `1`, expected string or map"},
      {"{}", "invalid value: map, expected map with a single key"},
      {R"({"edit":null,"readonly":null})", "invalid value: map, expected map with a single key"},
      {R"("Edit")", "unknown variant `Edit`, expected `edit` or `readonly`"},
      {R"({"other":null})", "unknown variant `other`, expected `edit` or `readonly`"},
      {R"({"edit":1})", "invalid type: integer `1`, expected unit"},
  };
  for (const auto& [text, message] : modes) {
    auto mode = parse_vault_mode_arg(decoder, *json::parse(text));
    ASSERT_FALSE(mode.ok()) << text;
    EXPECT_EQ(mode.error(), message);
  }
  // The map form and the string form decode to the same enum values.
  EXPECT_EQ(*parse_vault_mode_arg(decoder, *json::parse(R"({"edit":null})")), VaultMode::Edit);
  EXPECT_EQ(*parse_vault_mode_arg(decoder, *json::parse(R"("readonly")")), VaultMode::Readonly);

  // The whole record goes through the same decoder, so the missing field keeps its wording from
  // the text form and merely loses the position.
  auto config = parse_config_arg(decoder, *json::parse(R"({"version":1,"vaults":[]})"));
  ASSERT_FALSE(config.ok());
  EXPECT_EQ(config.error(), "missing field `settings`");
}

// Fixes the bytes of the file: two spaces of indent, keys in declared order and no newline at the
// end.
TEST(ConfigWriter, WritesTwoSpacePrettyTextInDeclaredOrder) {
  Config config;
  // The name holds a quote and an accented letter. The quote must come out escaped and the letter
  // as plain UTF-8.
  config.vaults.push_back({"id-1", "Notes \"é\"", "/home/u/Notes", VaultMode::Readonly, "#aabbcc"});
  config.last_opened_file = LastOpenedFile{"id-1", "a/b.md"};
  config.vault_states["id-1"].expanded_folders = {"a"};
  // The subscript alone inserts an empty state, which must be written with an empty list and not
  // be dropped.
  config.vault_states["id-2"];
  EXPECT_EQ(serialize_config(config),
            "{\n"
            "  \"version\": 1,\n"
            "  \"vaults\": [\n"
            "    {\n"
            "      \"id\": \"id-1\",\n"
            "      \"name\": \"Notes \\\"é\\\"\",\n"
            "      \"path\": \"/home/u/Notes\",\n"
            "      \"mode\": \"readonly\",\n"
            "      \"color\": \"#aabbcc\"\n"
            "    }\n"
            "  ],\n"
            "  \"lastOpenedFile\": {\n"
            "    \"vaultId\": \"id-1\",\n"
            "    \"relativePath\": \"a/b.md\"\n"
            "  },\n"
            "  \"settings\": {\n"
            "    \"autoSaveDelayMs\": 1500,\n"
            "    \"theme\": \"system\"\n"
            "  },\n"
            "  \"vaultStates\": {\n"
            "    \"id-1\": {\n"
            "      \"expandedFolders\": [\n"
            "        \"a\"\n"
            "      ]\n"
            "    },\n"
            "    \"id-2\": {\n"
            "      \"expandedFolders\": []\n"
            "    }\n"
            "  }\n"
            "}");
  // Empty containers stay on one line as [] and {}, and an unset lastOpenedFile is written as null
  // instead of being left out.
  EXPECT_EQ(serialize_config(Config{}),
            "{\n  \"version\": 1,\n  \"vaults\": [],\n  \"lastOpenedFile\": null,\n  \"settings\": {\n"
            "    \"autoSaveDelayMs\": 1500,\n    \"theme\": \"system\"\n  },\n  \"vaultStates\": {}\n}");
  // The compact form sent to the page must have the same keys in the same order as the file.
  EXPECT_EQ(config_to_json(Config{}).dump(),
            R"({"version":1,"vaults":[],"lastOpenedFile":null,"settings":{"autoSaveDelayMs":1500,"theme":"system"},"vaultStates":{}})");

  // Reading the text back and writing it again must give identical bytes, so nothing the writer
  // emits is lost or altered by the reader.
  auto again = parse_config(serialize_config(config));
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(serialize_config(*again), serialize_config(config));
}

// Gives the tests the path of config.json inside the fixture's folder. The path alone creates
// nothing; tests that need the folder make it themselves or let write_text or a save do so.
class ConfigFile : public AppFixture {
 protected:
  std::filesystem::path file() const { return config_dir / "config.json"; }
};

// A first start without a file is no fault: the command succeeds with the defaults, and a mere
// load must leave no trace on disk.
TEST_F(ConfigFile, MissingFileGivesDefaultsAndCreatesNothing) {
  auto reply = invoke(app, "config_load");
  ASSERT_TRUE(reply.ok) << reply.json;
  EXPECT_EQ(reply.json, config_to_json(default_config()).dump());
  EXPECT_FALSE(std::filesystem::exists(temp.path() / "config"));
}

// A load that meets malformed JSON copies the bytes to .bak but leaves config.json itself alone.
// Replacing it is left to a later save.
TEST_F(ConfigFile, UnparsableFileIsBackedUpByteForByte) {
  // The capture must exist before the load, since the load is what logs.
  LogCapture log("quivet_lib::commands::config");
  write_text(file(), "{");
  Config loaded = load_config_from_path(file());
  EXPECT_EQ(serialize_config(loaded), serialize_config(default_config()));
  EXPECT_EQ(read_text(config_dir / "config.json.bak"), "{");
  EXPECT_EQ(read_text(file()), "{");
  EXPECT_THAT(log.messages(),
              ElementsAre("warning config: malformed JSON at " + file().string() +
                          " (EOF while parsing an object at line 1 column 1) \u2014 backing up to .bak and falling "
                          "back to defaults"));
}

// A failed backup must not stop a load. The defaults still come back, and the failure shows up as
// a second log line after the one about the malformed JSON.
TEST_F(ConfigFile, BackupThatCannotBeWrittenIsOnlyLogged) {
  LogCapture log("quivet_lib::commands::config");
  write_text(file(), "{");
  // Putting a file below config.json.bak makes that name a folder, so writing the backup there
  // fails with error 21, EISDIR.
  write_text(config_dir / "config.json.bak" / "inside", "x");
  EXPECT_EQ(load_config_from_path(file()).version, 1u);
  auto messages = log.messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[1], "warning config: failed to write .bak backup (Is a directory (os error 21))");
}

// Two faults share the log wording "failed to read" but differ in the backup. Bytes that are not
// UTF-8 were read and can be kept; a folder in place of the file yields no bytes to keep.
TEST_F(ConfigFile, UnreadableFileGivesDefaultsWithoutBackup) {
  LogCapture log("quivet_lib::commands::config");
  // Not UTF-8: unusable like malformed JSON, so its bytes are kept in the backup.
  write_text(file(), "{\"version\":\xFF}");
  load_config_from_path(file());
  EXPECT_EQ(read_text(config_dir / "config.json.bak"), "{\"version\":\xFF}");
  // The first backup has to go, or the last existence check could not tell whether the second load
  // made one.
  std::filesystem::remove(config_dir / "config.json.bak");
  std::filesystem::remove(file());
  std::filesystem::create_directory(file());
  load_config_from_path(file());
  EXPECT_FALSE(std::filesystem::exists(config_dir / "config.json.bak"));
  EXPECT_THAT(log.messages(),
              ElementsAre("warning config: failed to read " + file().string() +
                              " (stream did not contain valid UTF-8) \u2014 falling back to defaults",
                          "warning config: failed to read " + file().string() +
                              " (Is a directory (os error 21)) \u2014 falling back to defaults"));
}

// Follows a damaged file through a load and then an update. The user's vault list must survive in
// the backup even though config.json is replaced by one built from the defaults.
TEST_F(ConfigFile, UnusableFileKeepsItsVaultListInTheBackupAndTellsThePage) {
  std::vector<std::string> notices;
  nlohmann::json last;
  app.set_event_sink([&](std::string_view name, const nlohmann::json& payload) {
    // The comma joins both assignments under the one condition, so `last` changes only together
    // with the list of notices.
    if (name == "config-file-notice") notices.push_back(payload["message"]), last = payload;
  });
  Config three;
  for (std::string id : {"a", "b", "c"}) three.vaults.push_back({id, "Vault " + id, "/v/" + id, VaultMode::Edit, "#000000"});
  const std::string good = serialize_config(three);
  std::string not_utf8 = good, with_nul = good;
  // Adding 5 steps over the letters of "Vault", so the bad byte lands inside the name's string.
  // 0xFF can occur nowhere in UTF-8.
  not_utf8.insert(not_utf8.find("Vault b") + 5, "\xFF");
  // A string of explicit length is needed, because the literal "\0" passed as a C string would
  // have length zero and insert nothing.
  with_nul.insert(with_nul.find("Vault c") + 5, std::string(1, '\0'));
  for (const std::string& bad : {not_utf8, with_nul}) {
    // Cleared in each round, so the backup checked below can only come from this round's file.
    std::filesystem::remove(config_dir / "config.json.bak");
    write_text(file(), bad);
    EXPECT_EQ(invoke(app, "config_load").json, config_to_json(default_config()).dump());
    // A vault command replaces the file; the three vaults stay in the backup.
    ASSERT_TRUE(update_config(app, [](Config& config) -> Status {
      // The change is applied to the defaults, as the three vaults could not be read. The saved
      // file therefore holds this one vault, which the count of 1 below confirms.
      config.vaults.push_back({"d", "New", "/v/d", VaultMode::Edit, "#000000"});
      return {};
    }));
    // Both the load and the update met the bad file; the backup must still hold the damaged bytes
    // and not the new contents.
    EXPECT_EQ(read_text(config_dir / "config.json.bak"), bad);
    EXPECT_EQ(load_config_from_path(file()).vaults.size(), 1u);
  }
  // A raw NUL is well-formed UTF-8 but no JSON: each problem is told once, in its own words.
  EXPECT_THAT(notices,
              ElementsAre("config.json could not be used (stream did not contain valid UTF-8). It was "
                          "copied to config.json.bak; the defaults are in use until it is saved again.",
                          "config.json could not be used (control character (\\u0000-\\u001F) found while parsing a "
                          "string at line 20 column 21). It was copied to config.json.bak; the defaults are in use "
                          "until it is saved again."));
  // The interface words the notice in its own language from these.
  EXPECT_EQ(last["kind"], "unusable");
  EXPECT_EQ(last["file"], "config.json");
  EXPECT_EQ(last["error"], "control character (\\u0000-\\u001F) found while parsing a string at line 20 column 21");
}

// When no copy can be kept, the save is refused, since replacing the file would destroy the sole
// remaining bytes. A load in the same state still succeeds with the defaults.
TEST_F(ConfigFile, UnusableFileWithoutABackupIsNotReplaced) {
  write_text(file(), "{\"version\":\xFF}");
  write_text(config_dir / "config.json.bak" / "inside", "x");
  auto status = update_config(app, [](Config&) -> Status { return {}; });
  ASSERT_FALSE(status.ok());
  EXPECT_THAT(status.error(), HasSubstr("Failed to commit config file at " + file().string() + ": cannot keep a copy"));
  EXPECT_EQ(read_text(file()), "{\"version\":\xFF}");
}

// A FIFO would block a reader with no writer, and /dev/zero would never end, so both must be
// turned away by file type and not by reading. The save is refused as well, for the user's entry
// must stay.
TEST_F(ConfigFile, FileThatCannotBeReadGivesDefaultsAndIsNeverReplaced) {
  std::vector<std::string> notices;
  app.set_event_sink([&](std::string_view, const nlohmann::json& payload) { notices.push_back(payload["message"]); });
  std::filesystem::create_directories(config_dir);
  struct Case {
    const char* what;
    // An ASSERT inside a lambda returns from that lambda alone and needs a void result, which this
    // signature gives.
    std::function<void()> make;
    std::filesystem::file_type type;
  };
  const Case cases[] = {
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0); }, std::filesystem::file_type::fifo},
      {"a link to /dev/zero", [&] { std::filesystem::create_symlink("/dev/zero", file()); },
       std::filesystem::file_type::symlink},
  };
  for (const Case& c : cases) {
    // Clears the entry of the round before. For a link this removes the link itself and not its
    // target, and in the first round there is nothing to remove.
    std::filesystem::remove(file());
    c.make();
    auto loaded = invoke(app, "config_load");
    ASSERT_TRUE(loaded.ok) << c.what;
    EXPECT_EQ(loaded.json, config_to_json(default_config()).dump()) << c.what;
    auto saved = invoke(app, "config_save", std::string(R"({"config":{"version":1,"vaults":[],)") + kSettings + "}}");
    EXPECT_EQ(saved.error(), "Failed to commit config file at " + file().string() + ": Not a regular file") << c.what;
    // symlink_status does not follow links, so the second case sees the link and not the device
    // behind it.
    EXPECT_EQ(std::filesystem::symlink_status(file()).type(), c.type) << c.what;
    EXPECT_FALSE(std::filesystem::exists(config_dir / "config.json.bak")) << c.what;
  }
  // Two loads and two saves met the same problem, yet the page is told once. Both cases give the
  // same text, so the change from FIFO to link is no new notice.
  EXPECT_THAT(notices, ElementsAre("config.json could not be read (Not a regular file). The defaults are in use; the "
                                   "file stays as it is until it can be read."));
}

// The version is set to 2 because a load that fell back to defaults would give 1 and could not be
// told from a successful one.
TEST_F(ConfigFile, SaveCreatesFolderAndLeavesNoTemporaryFile) {
  Config config;
  config.version = 2;
  ASSERT_TRUE(save_config_to_path(file(), config).ok());
  EXPECT_EQ(read_text(file()), serialize_config(config));
  EXPECT_FALSE(std::filesystem::exists(config_dir / "config.json.tmp"));
  EXPECT_EQ(load_config_from_path(file()).version, 2u);
}

// A save puts a new file in place of the old one, so the mode has to be carried over on purpose.
// 0664 matters because a common umask of 022 would strip its group write bit from a newly created
// file.
TEST_F(ConfigFile, SaveKeepsTheModeOfTheFileItReplaces) {
  ASSERT_TRUE(save_config_to_path(file(), Config{}).ok());
  for (mode_t mode : {0600, 0640, 0664}) {
    ASSERT_EQ(::chmod(file().c_str(), mode), 0);
    ASSERT_TRUE(invoke(app, "config_save", std::string(R"({"config":{"version":1,"vaults":[],)") + kSettings + "}}").ok);
    struct stat info {};
    ASSERT_EQ(::stat(file().c_str(), &info), 0);
    // The mask keeps the permission and special bits and drops the file type, which st_mode holds
    // as well.
    EXPECT_EQ(info.st_mode & 07777, mode);
  }
}

// A config.json the user keeps elsewhere through a link: the save goes to the linked file
// and the link stays, with no temporary file left in either folder.
TEST_F(ConfigFile, SaveThroughALinkReplacesTheLinkedFile) {
  std::filesystem::create_directories(config_dir);
  std::filesystem::create_directories(temp / "dotfiles");
  write_text(temp / "dotfiles/quivet.json", serialize_config(Config{}));
  // A relative target is resolved from the link's own folder, not from the working directory.
  // config_dir lies two levels below temp, so ../../ leads back to it.
  std::filesystem::create_symlink("../../dotfiles/quivet.json", file());
  ASSERT_TRUE(invoke(app, "config_save", std::string(R"({"config":{"version":3,"vaults":[],)") + kSettings + "}}").ok);
  EXPECT_TRUE(std::filesystem::is_symlink(file()));
  EXPECT_EQ(load_config_from_path(temp / "dotfiles/quivet.json").version, 3u);
  // Loading by either path must give version 3: the link still leads to the file that took the
  // save.
  EXPECT_EQ(load_config_from_path(file()).version, 3u);
  for (const auto& folder : {config_dir, temp / "dotfiles"})
    for (const auto& entry : std::filesystem::directory_iterator(folder))
      EXPECT_FALSE(entry.path().extension() == ".tmp") << entry.path();
}

// What saves killed between creating and renaming their temporary file leave: removed once
// older than a minute, and nothing else with a name that merely looks alike.
TEST_F(ConfigFile, StaleSaveTemporariesAreRemovedAtStart) {
  std::filesystem::create_directories(config_dir);
  // Five minutes is well beyond the one-minute limit, so a slow test run cannot change the
  // outcome.
  const auto old = std::chrono::system_clock::now() - std::chrono::minutes(5);
  struct Case {
    const char* name;
    bool old;
    bool removed;
  };
  // A name qualifies when it is config.json or settings.json, a dot, eight lowercase hex digits
  // and .tmp, with nothing after it. Each kept old entry breaks one part of that: a suffix,
  // capital digits, six digits, no digits, or another stem.
  const Case cases[] = {
      {"config.json.0a1b2c3d.tmp", true, true},
      {"settings.json.deadbeef.tmp", true, true},
      {"config.json.0a1b2c3d.tmp.keep", true, false},
      {"config.json.0A1B2C3D.tmp", true, false},
      {"config.json.0a1b2c.tmp", true, false},
      {"config.json.tmp", true, false},
      {"themes.json.0a1b2c3d.tmp", true, false},
      {"settings.json.12345678.tmp", false, false},  // a save may still be running
  };
  for (const auto& c : cases) {
    write_text(config_dir / c.name, "{");
    if (!c.old) continue;
    // utimensat takes the access time first and the modification time second. Both are set alike.
    timespec times[2];
    times[0].tv_sec = times[1].tv_sec = std::chrono::system_clock::to_time_t(old);
    times[0].tv_nsec = times[1].tv_nsec = 0;
    ASSERT_EQ(::utimensat(AT_FDCWD, (config_dir / c.name).c_str(), times, 0), 0);
  }
  std::filesystem::create_directories(config_dir / "config.json.ffffffff.tmp.d");
  // The count covers the two entries marked as removed; the loop after it checks that it was those
  // two and no others.
  EXPECT_EQ(remove_stale_store_temps(config_dir), 2u);
  for (const auto& c : cases) EXPECT_EQ(std::filesystem::exists(config_dir / c.name), !c.removed) << c.name;
  EXPECT_FALSE(is_store_temp_name("config.json.ffffffff.tmp.d"));
}

namespace {
// Dates a path 300 seconds back, past the one-minute limit. A link would be dated itself and not
// its target. As a void function it can use ASSERT, but a failure there ends this helper and not
// the calling test.
void make_old(const std::filesystem::path& path) {
  timespec times[2];
  times[0].tv_sec = times[1].tv_sec = std::time(nullptr) - 300;
  times[0].tv_nsec = times[1].tv_nsec = 0;
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}
}  // namespace

// A save of a linked config.json or settings.json writes its temporary beside the file the
// link leads to: those left by a killed save go from there too, by the same name and age
// rules, and nothing else there is touched.
TEST_F(ConfigFile, StaleSaveTemporariesBesideALinkedFileAreRemovedAtStart) {
  namespace fs = std::filesystem;
  fs::create_directories(config_dir);
  const fs::path dotfiles = temp.path() / "dotfiles";
  write_text(dotfiles / "quivet.json", "{}");
  write_text(dotfiles / "deeper/real-settings.json", "{}");
  fs::create_symlink(dotfiles / "quivet.json", file());
  // settings.json reaches its file in two steps: first to settings-link.json in dotfiles, then by
  // a relative target to deeper/real-settings.json. The clean-up has to follow the chain to its
  // end to find the right folder and name.
  fs::create_symlink("deeper/real-settings.json", dotfiles / "settings-link.json");
  fs::create_symlink(dotfiles / "settings-link.json", config_dir / "settings.json");
  struct Case {
    fs::path path;
    bool old;
    bool removed;
  };
  // The name to match is that of the last file in the chain. In dotfiles that is quivet.json and
  // not config.json, and leftovers named after the link in the middle stay even when old.
  const Case cases[] = {
      {dotfiles / "quivet.json.0a1b2c3d.tmp", true, true},
      {dotfiles / "deeper/real-settings.json.deadbeef.tmp", true, true},
      {dotfiles / "quivet.json.12345678.tmp", false, false},  // a save may still be running
      {dotfiles / "config.json.0a1b2c3d.tmp", true, false},   // not the linked file's name
      {dotfiles / "settings-link.json.0a1b2c3d.tmp", true, false},
      {dotfiles / "quivet.json.tmp", true, false},
  };
  for (const auto& c : cases) {
    write_text(c.path, "{");
    if (c.old) make_old(c.path);
  }
  EXPECT_EQ(remove_stale_store_temps(config_dir), 2u);
  for (const auto& c : cases) EXPECT_EQ(fs::exists(c.path), !c.removed) << c.path;
}

// The user's own link is followed; a further link found in a folder that others can write
// is not, since anyone there could point the save at another of the user's files. A link of
// the user's own in a sticky folder cannot be replaced by others and is followed.
TEST_F(ConfigFile, SaveRefusesALinkPlantedInAFolderOthersCanWrite) {
  namespace fs = std::filesystem;
  fs::create_directories(config_dir);
  const fs::path shared = temp.path() / "shared";
  const fs::path victim = temp.path() / "home/.profile";
  write_text(victim, "mine");
  fs::create_directories(shared);
  // The first link sits in the user's own config folder and the second in the shared one, so only
  // the second depends on the modes tried below.
  fs::create_symlink(shared / "config.json", file());
  fs::create_symlink(victim, shared / "config.json");
  // This has the name and age of a stale temporary beside the victim. It would be deleted if the
  // clean-up followed the second link.
  write_text(victim.native() + ".0a1b2c3d.tmp", "not a save's");
  make_old(victim.native() + ".0a1b2c3d.tmp");
  struct Case {
    fs::perms folder;
    bool followed;
  };
  // Write permission for the group is enough to refuse, as 0775 shows. With the sticky bit in
  // 01777 others may add files but not replace the user's link, so that one is followed despite
  // being open to all.
  const Case cases[] = {
      {fs::perms(0777), false},
      {fs::perms(0775), false},
      {fs::perms(01777), true},
      {fs::perms(0755), true},
  };
  for (const auto& c : cases) {
    // The mode is traced as a decimal number: 0777 appears as 511 and 01777 as 1023.
    SCOPED_TRACE(static_cast<int>(c.folder));
    fs::permissions(shared, c.folder);
    // Written anew in each round, since a save that followed the link has replaced the text.
    write_text(victim, "mine");
    Status saved = save_config_to_path(file(), Config{});
    EXPECT_EQ(saved.ok(), c.followed);
    // Compares two truths: the victim still reads "mine" exactly when the link was not followed.
    EXPECT_EQ(read_text(victim) == "mine", !c.followed);
    EXPECT_TRUE(fs::is_symlink(shared / "config.json"));
    if (c.followed) continue;
    EXPECT_EQ(saved.error(), "Failed to commit config file at " + file().string() + ": not following the link " +
                                 (shared / "config.json").string() +
                                 ": other users can write to its folder, so it may not be yours");
    // The start-up clean-up does not follow it either.
    EXPECT_EQ(remove_stale_store_temps(config_dir), 0u);
    EXPECT_TRUE(fs::exists(victim.native() + ".0a1b2c3d.tmp"));
  }
  fs::permissions(shared, fs::perms(0755));
}

// Walks through the steps of a save in order: making the folder, writing the temporary file and
// renaming it. The message has to name the step that failed.
TEST_F(ConfigFile, SaveFailuresNameTheirStep) {
  // The parent is a file.
  write_text(temp.path() / "plain", "x");
  auto status = save_config_to_path(temp.path() / "plain" / "sub" / "config.json", Config{});
  ASSERT_FALSE(status.ok());
  EXPECT_THAT(status.error(), HasSubstr("Failed to create config parent directory " + (temp.path() / "plain" / "sub").string() + ": "));
  EXPECT_THAT(status.error(), HasSubstr("(os error 20)"));

  // Every save takes a fresh temporary name; one that is too long cannot be created.
  const std::string stem(246, 'c');
  // The target's own name is 246 + 5 = 251 bytes and fits the usual limit of 255. The temporary
  // adds a dot, eight digits and .tmp, 13 more, and at 264 is too long.
  status = save_config_to_path(config_dir / (stem + ".json"), Config{});
  ASSERT_FALSE(status.ok());
  // The digits are fresh for each save, so the message is checked in two pieces around them.
  EXPECT_THAT(status.error(), HasSubstr("Failed to write config temp file at " + (config_dir / stem).string() + ".json."));
  EXPECT_THAT(status.error(), HasSubstr(".tmp: File name too long (os error 36)"));
  // A folder of the usual temporary name is no obstacle.
  std::filesystem::create_directories(config_dir / "config.json.tmp");
  ASSERT_TRUE(save_config_to_path(file(), Config{}).ok());
  std::filesystem::remove(config_dir / "config.json.tmp");
  // The saved file must go first, because the next step needs a folder of the same name.
  std::filesystem::remove(file());

  // The target is a non-empty folder: the rename fails and the temporary file goes.
  write_text(file() / "inside", "x");
  status = save_config_to_path(file(), Config{});
  ASSERT_FALSE(status.ok());
  EXPECT_THAT(status.error(), HasSubstr("Failed to commit config file at " + file().string() + ": "));
  EXPECT_FALSE(std::filesystem::exists(config_dir / "config.json.tmp"));
}

// The old text must be in the backup before the new one takes its place. The unknown key in the
// argument is dropped, so the file equals the text of the defaults.
TEST_F(ConfigFile, SaveCommandBacksUpMalformedFileThenReplacesIt) {
  write_text(file(), "not json");
  auto reply = invoke(app, "config_save", std::string(R"({"config":{"version":1,"vaults":[],"unknown":1,)") + kSettings + "}}");
  ASSERT_TRUE(reply.ok) << reply.json;
  EXPECT_EQ(reply.json, "null");
  EXPECT_EQ(read_text(config_dir / "config.json.bak"), "not json");
  EXPECT_EQ(read_text(file()), serialize_config(default_config()));
}

// The argument is decoded before the file is looked at. "old" is itself malformed, so going any
// further would have left a .bak behind.
TEST_F(ConfigFile, RefusedArgumentLeavesFileUntouched) {
  write_text(file(), "old");
  auto reply = invoke(app, "config_save", R"({"config":{"version":1,"vaults":[]}})");
  ASSERT_FALSE(reply.ok);
  // The two refusals differ in depth: here `config` is present but incomplete, and below the key
  // itself is absent.
  EXPECT_EQ(reply.error(), "invalid args `config` for command `config_save`: missing field `settings`");
  reply = invoke(app, "config_save", "{}");
  EXPECT_EQ(reply.error(), "invalid args `config` for command `config_save`: command config_save missing required key config");
  EXPECT_EQ(read_text(file()), "old");
  EXPECT_FALSE(std::filesystem::exists(config_dir / "config.json.bak"));
}

TEST_F(ConfigFile, UnresolvableFolderRejectsBothCommands) {
  app.set_config_dir_resolver([]() -> Result<std::filesystem::path> { return make_error("unknown path"); });
  EXPECT_EQ(invoke(app, "config_load").error(), "Cannot resolve app config dir: unknown path");
  EXPECT_EQ(invoke(app, "config_save", std::string(R"({"config":{"version":1,"vaults":[],)") + kSettings + "}}").error(),
            "Cannot resolve app config dir: unknown path");
}

// An error from the change function comes back word for word, without the prefix of a save step,
// and nothing is written, not even the defaults it was given.
TEST_F(ConfigFile, UpdateKeepsChangeErrorAndSavesNothing) {
  auto status = update_config(app, [](Config&) -> Status { return make_error("Vault not found"); });
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), "Vault not found");
  EXPECT_FALSE(std::filesystem::exists(file()));
}

// The temporary files left in the configuration folder.
std::vector<std::string> temporaries(const std::filesystem::path& folder) {
  // extension() takes what follows the last dot, so config.json.0a1b2c3d.tmp counts as .tmp.
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.path().extension() == ".tmp") found.push_back(entry.path().filename());
  return found;
}

TEST_F(ConfigFile, TwoProcessesSavingAtOnceLoseNothing) {
  ASSERT_TRUE(save_config_to_path(file(), Config{}).ok());
  auto append = [&](const std::string& prefix) {
    for (int i = 0; i < 150; ++i) {
      // Loading, changing and saving must form one step across processes. Otherwise both could
      // load the same list and the later save would drop the other's vault.
      auto status = update_config(app, [&](Config& config) -> Status {
        config.vaults.push_back({prefix + std::to_string(i), "n", "/p", VaultMode::Edit, "#000000"});
        return {};
      });
      // A plain false and not an ASSERT, because the child has to report its result through its
      // exit code.
      if (!status) return false;
    }
    return true;
  };
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // _exit ends the child at once. A normal return would run the rest of the test and the fixture's
  // teardown a second time, in a folder the parent still uses.
  if (child == 0) ::_exit(append("child-") ? 0 : 1);
  const bool saved = append("parent-");
  int status = 0;
  // The file is judged after the child has ended, when no further save can come.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(saved);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  auto parsed = parse_config(read_text(file()));
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  // Each load-change-save saw the one before it, whichever process made it.
  EXPECT_EQ(parsed->vaults.size(), 300u);
  EXPECT_THAT(temporaries(config_dir), ElementsAre());
  EXPECT_FALSE(std::filesystem::exists(config_dir / "config.json.bak"));
}

// A reader polls the file while 200 threads save. If a save wrote into the file itself, the reader
// could catch half a text.
TEST_F(ConfigFile, ConcurrentSavesAlwaysLeaveAParsableFile) {
  std::atomic<bool> done{false};
  std::atomic<int> unparsable{0};
  std::thread reader([&] {
    while (!done) {
      auto text = read_file(file());
      // A failed read is passed over, as the file may not exist before the first save. What counts
      // is text that was read but does not parse.
      if (text && !parse_config(*text).ok()) ++unparsable;
    }
  });
  std::vector<std::thread> writers;
  for (int i = 0; i < 200; ++i) {
    writers.emplace_back([&, i] {
      std::string vaults = "[";
      // Writes i % 7 + 1 vaults, so i = 0 gives one and i = 13 gives seven. Texts of differing
      // length would make a mixed or cut-off write show.
      for (int k = 0; k <= i % 7; ++k)
        vaults += std::string(k ? "," : "") + R"({"id":")" + std::to_string(i) + R"(","name":"n","path":"/p","mode":"edit","color":"#000000"})";
      vaults += "]";
      auto reply = invoke(app, "config_save", R"({"config":{"version":)" + std::to_string(i) + R"(,"vaults":)" + vaults +
                                                  "," + kSettings + "}}");
      EXPECT_TRUE(reply.ok) << reply.json;
    });
  }
  for (auto& writer : writers) writer.join();
  // Set after the writers have joined, so the reader covers the whole run, and the counter is read
  // once the reader has stopped.
  done = true;
  reader.join();
  EXPECT_EQ(unparsable.load(), 0);
  EXPECT_TRUE(parse_config(read_text(file())).ok());
  EXPECT_FALSE(std::filesystem::exists(config_dir / "config.json.tmp"));
  // A save that finds malformed text keeps a backup, so no .bak means that no save met a broken
  // file either.
  EXPECT_FALSE(std::filesystem::exists(config_dir / "config.json.bak"));
}

}  // namespace
}  // namespace quivet
