/*
 * Drives commands the way the program does, but with a reply channel that records what comes back.
 * make_call builds a call from a name and a JSON payload, the call goes through invoke_handler or
 * one of the args::run_ wrappers, and reply_of waits for the answer. The expectations pin exact
 * names and reply texts, so a reworded message or a renamed command fails here. Since the answer
 * sits behind a promise, it can be fetched once per call, and the App must outlive the call that
 * points to it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <set>
#include <stdexcept>

#include "commands/platform.hpp"
#include "runtime/app.hpp"
#include "command_call/args.hpp"
#include "dispatch/dispatcher.hpp"
#include "runtime/task_runtime.hpp"

using namespace quivet;

namespace {

// Stands in for the real channel by overriding the two protected send hooks. The base class still
// decides whether a reply goes out at all, so the count in sends shows what got past it.
class RecordingReply : public ReplyChannel {
 public:
  std::promise<std::pair<bool, std::string>> promise;
  int sends = 0;
  // Starts as Other, so a test that finds a different kind knows send_failure delivered it.
  ErrorKind kind = ErrorKind::Other;

 protected:
  void send(bool ok, std::string json) override {
    ++sends;
    // A promise takes one value: a second send would throw std::future_error here instead of
    // passing unnoticed.
    promise.set_value({ok, std::move(json)});
  }
  void send_failure(std::string json, ErrorKind failure_kind) override {
    // Stored before send, because fulfilling the promise wakes the test thread, which may read
    // kind straight away.
    kind = failure_kind;
    send(false, std::move(json));
  }
};

// The reply is held here as well as inside the call, so a test can still read it after moving the
// call into a pool or task.
struct Call {
  CommandCall call;
  std::shared_ptr<RecordingReply> reply = std::make_shared<RecordingReply>();
};

// The payload is parsed from text, so tests write it as JSON. Only the address of app is stored,
// which means the app has to stay alive until the reply has arrived.
Call make_call(App& app, std::string name, std::string_view payload = "{}") {
  Call c;
  c.call.name = std::move(name);
  auto parsed = json::parse(payload);
  EXPECT_TRUE(parsed) << payload;
  c.call.payload = std::move(parsed).value();
  c.call.reply = c.reply;
  c.call.app = &app;
  return c;
}

// Works whether the reply was sent before or after this point, since the promise keeps its value.
// Call it once per Call: asking the same promise for a second future throws.
std::pair<bool, std::string> reply_of(Call& c) {
  auto future = c.reply->promise.get_future();
  EXPECT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  return future.get();
}

// Runs a wrapper built from takers, outside the table.
template <class... Takers>
std::pair<bool, std::string> decode(std::string_view payload, const Takers&... takers) {
  App app;
  Call c = make_call(app, "probe_command", payload);
  // The job accepts whatever the takers produce and returns "ran", so a successful decode shows up
  // as that text in JSON quotes and everything else is a refusal.
  args::run_now(c.call, [](auto&&...) { return std::string("ran"); }, takers...);
  return reply_of(c);
}

// A command's text result: the one reply, sent as its JSON unless the channel takes texts as
// they are (the window's bridge hands a note's text over without JSON).
TEST(ReplyChannel, ATextResultIsTheOneReplyAndGoesAsJsonUnlessTheChannelTakesText) {
  RecordingReply json_reply;
  // The input holds a quote, a newline and the byte FF, which is not valid UTF-8. The first two
  // are escaped, and the bad byte becomes U+FFFD, the bytes EF BF BD in the expected text.
  json_reply.resolve_text("a \"b\"\n\xFF");
  // Comes after the channel has already answered, so it must be dropped: sends stays at 1 and the
  // promise keeps the first text.
  json_reply.resolve("1");
  EXPECT_EQ(json_reply.sends, 1);
  auto [ok, json] = json_reply.promise.get_future().get();
  EXPECT_TRUE(ok);
  EXPECT_EQ(json, "\"a \\\"b\\\"\\n\xEF\xBF\xBD\"");

  // Overriding send_text takes the text before it is turned into JSON, so the byte FF arrives
  // unchanged.
  struct TextReply : RecordingReply {
    std::vector<std::string> texts;
    void send_text(std::string text) override { texts.push_back(std::move(text)); }
  } text_reply;
  text_reply.resolve_text("caf\xC3\xA9\xFF");
  text_reply.resolve_text("again");
  text_reply.reject("late");
  EXPECT_EQ(text_reply.texts, std::vector<std::string>{"caf\xC3\xA9\xFF"});
  // Zero shows two things: the text did not also go out as JSON, and the late reject was dropped
  // even though the first answer went through another hook.
  EXPECT_EQ(text_reply.sends, 0);
}

}  // namespace

TEST(Dispatcher, MatchesWholeNamesExactly) {
  App app;
  // The near misses differ from platform_os by case, a trailing space, a hyphen or a missing
  // letter. An unmatched name returns false and sends nothing, which leaves the answer to the
  // caller.
  for (std::string name : {"Platform_os", "platform_os ", "platform-os", "platform_o", "", "plugin:window|close"}) {
    Call c = make_call(app, name);
    EXPECT_FALSE(invoke_handler(c.call)) << name;
    EXPECT_EQ(c.reply->sends, 0);
  }
  EXPECT_EQ(not_found_message("file-read"), "Command file-read not found");
  // Payload keys that the command does not use, here app and handle, do not make it fail.
  Call c = make_call(app, "platform_os", R"({"app": 1, "handle": 2})");
  EXPECT_TRUE(invoke_handler(c.call));
  EXPECT_EQ(reply_of(c), std::make_pair(true, std::string("\"linux\"")));
}

TEST(Dispatcher, TableNamesAreUniqueAndKnown) {
  const std::set<std::string> known = {
      "config_load", "config_save", "settings_read", "settings_write", "settings_export", "settings_import",
      "settings_config_folder_reveal", "vault_add", "vault_remove", "vault_update", "vault_create",
      "vault_create_sample", "vault_clone_git", "vault_pick_directory", "vault_scan", "file_read", "file_write",
      "file_create", "file_delete", "file_rename", "folder_create", "folder_delete", "file_duplicate",
      "file_import", "file_stat", "file_read_base64", "file_open_external", "file_reveal_in_finder",
      "asset_write", "asset_delete", "file_export", "url_open", "watch_vault", "watch_paths", "watch_stop",
      "frontmatter_state_read", "frontmatter_state_write", "search_in_vault", "mcp_start", "mcp_stop",
      "mcp_status", "mcp_sync_state", "mcp_launch_error", "cli_status", "install_cli", "uninstall_cli", "skill_status",
      "install_skill", "uninstall_skill", "desktop_extension_status", "desktop_extension_reveal",
      "list_system_fonts", "list_user_themes", "write_user_theme", "delete_user_theme", "themes_folder_reveal",
      "platform_os", "print_webview", "window_set_background_color", "confirm_quit"};
  // A set swallows repeats, so the size check catches a name typed twice or lost while editing the
  // list above. Adding a command means changing this number too.
  ASSERT_EQ(known.size(), 60u);
  // These names must have a mode other than Loop, and the remaining ones must have Loop. Moving a
  // command between modes therefore needs a change here as well.
  const std::set<std::string> task_commands = {"url_open", "file_open_external", "file_reveal_in_finder",
                                               "vault_pick_directory", "vault_clone_git", "mcp_start", "mcp_stop", "mcp_launch_error",
                                               "install_cli", "uninstall_cli", "install_skill", "uninstall_skill"};
  std::set<std::string> seen;
  for (const auto& row : command_table()) {
    std::string name(row.name);
    EXPECT_TRUE(seen.insert(name).second) << "twice: " << name;
    EXPECT_TRUE(known.count(name)) << "unknown: " << name;
    EXPECT_EQ(row.mode != CommandMode::Loop, task_commands.count(name) == 1) << name;
  }
  // The loop rejects repeated and unknown rows; this comparison adds the other direction, a known
  // command with no row in the table.
  EXPECT_EQ(seen, known);
}

TEST(Arguments, RefusalsNameTheKeyAndTheCommand) {
  using args::boolean;
  using args::optional_text;
  using args::text;
  using args::texts;
  using args::u64;
  struct Case {
    std::string_view payload;
    std::pair<bool, std::string> reply;
  };
  // Refusals are JSON strings, so dump adds the outer quotes and escapes the inner ones: string
  // "3" is sent as string \"3\".
  auto refused = [](std::string text) { return std::make_pair(false, nlohmann::json(text).dump()); };
  const std::pair<bool, std::string> ran{true, "\"ran\""};
  // One table over the taker kinds: text, boolean, u64, list of texts, optional text.
  Case text_cases[] = {
      {R"({"vaultId":"v"})", ran},
      {R"({"vaultId":""})", ran},
      {"{}", refused("invalid args `vaultId` for command `probe_command`: command probe_command missing required key vaultId")},
      {R"({"VaultId":"v"})", refused("invalid args `vaultId` for command `probe_command`: command probe_command missing required key vaultId")},
      {R"(["v"])", refused("invalid args `vaultId` for command `probe_command`: command probe_command missing required key vaultId")},
      {R"({"vaultId":null})", refused("invalid args `vaultId` for command `probe_command`: invalid type: null, expected a string")},
      {R"({"vaultId":3})", refused("invalid args `vaultId` for command `probe_command`: invalid type: integer `3`, expected a string")},
  };
  // An empty string counts as a value. A key in different case and an array payload both read as a
  // missing key, while null is present and fails on its type instead.
  for (const auto& c : text_cases) EXPECT_EQ(decode(c.payload, text("vaultId")), c.reply) << c.payload;

  Case number_cases[] = {
      {R"({"minGeneration":0})", ran},
      {R"({"minGeneration":18446744073709551615})", ran},
      {R"({"minGeneration":-1})", refused("invalid args `minGeneration` for command `probe_command`: invalid value: integer `-1`, expected u64")},
      {R"({"minGeneration":1.5})", refused("invalid args `minGeneration` for command `probe_command`: invalid type: floating point `1.5`, expected u64")},
      {R"({"minGeneration":"3"})", refused("invalid args `minGeneration` for command `probe_command`: invalid type: string \"3\", expected u64")},
  };
  // 18446744073709551615 is 2^64 - 1, the largest value that fits. -1 is an integer out of range
  // and so an invalid value, whereas 1.5 and "3" are the wrong type.
  for (const auto& c : number_cases) EXPECT_EQ(decode(c.payload, u64("minGeneration")), c.reply) << c.payload;

  EXPECT_EQ(decode(R"({"markdownOnly":"true"})", boolean("markdownOnly")),
            refused("invalid args `markdownOnly` for command `probe_command`: invalid type: string \"true\", expected a boolean"));
  EXPECT_EQ(decode(R"({"relDirs":[]})", texts("relDirs")), ran);
  // A bad element is reported under the key of the whole list, with the type expected of the
  // element and no index. A bare string, in the next check, is not taken as a list of one.
  EXPECT_EQ(decode(R"({"relDirs":[1]})", texts("relDirs")),
            refused("invalid args `relDirs` for command `probe_command`: invalid type: integer `1`, expected a string"));
  EXPECT_EQ(decode(R"({"relDirs":"a"})", texts("relDirs")),
            refused("invalid args `relDirs` for command `probe_command`: invalid type: string \"a\", expected a sequence"));
  // For an optional text, null and a missing key both count as absent. A value of another type is
  // still refused, and the message is the same as for a required text.
  EXPECT_EQ(decode(R"({"withApp":null})", optional_text("withApp")), ran);
  EXPECT_EQ(decode("{}", optional_text("withApp")), ran);
  EXPECT_EQ(decode(R"({"withApp":false})", optional_text("withApp")),
            refused("invalid args `withApp` for command `probe_command`: invalid type: boolean `false`, expected a string"));
  // The first failing argument in order is the reply; later ones are not looked at.
  EXPECT_EQ(decode(R"({"b":1})", text("a"), text("b")),
            refused("invalid args `a` for command `probe_command`: command probe_command missing required key a"));
}

TEST(Arguments, ByteBodiesFailEveryArgument) {
  App app;
  Call c = make_call(app, "probe_command");
  // Replaces the JSON payload with raw bytes. An optional argument would accept a missing key, but
  // with a byte body it is refused too, so the job's true never becomes the reply.
  c.call.payload = std::vector<uint8_t>{1, 2};
  args::run_now(c.call, [](const std::optional<std::string>&) { return true; }, args::optional_text("withApp"));
  EXPECT_EQ(reply_of(c).second,
            nlohmann::json("invalid args `withApp` for command `probe_command`: command probe_command expected a "
                           "value for key withApp but the IPC call used a bytes payload")
                .dump());
}

TEST(Tasks, BlockingJobFailuresCarryThePrefixAndTheTaskNumber) {
  App app;
  Call thrown = make_call(app, "probe_task");
  // The exception text is escaped twice: first quoted inside the panic message, then as part of
  // the JSON string. That is why one quote around gone appears as three backslashes and a quote.
  // The task number varies, so the pattern accepts any digits.
  args::run_in_pool(std::move(thrown.call), "install task failed: ",
                    []() -> Status { throw std::runtime_error("disk \"gone\""); });
  auto [ok, text] = reply_of(thrown);
  EXPECT_FALSE(ok);
  EXPECT_THAT(text, testing::MatchesRegex(R"re("install task failed: task [0-9]+ panicked with message \\"disk \\\\\\"gone\\\\\\"\\"")re"));

  Call failed = make_call(app, "probe_task");
  // An error the job returns is sent as it is. The prefix belongs only to jobs that throw, so it
  // must not appear in this reply.
  args::run_in_pool(std::move(failed.call), "Clone task panicked: ", []() -> Status { return make_error("Vault not found: x"); });
  EXPECT_EQ(reply_of(failed), std::make_pair(false, std::string("\"Vault not found: x\"")));

  Call value = make_call(app, "probe_task", R"({"url":"u"})");
  // The taker's value is handed to the job as its parameter: u goes in, and u! comes back as a
  // JSON string.
  args::run_in_pool(std::move(value.call), "p: ", [](const std::string& url) { return url + "!"; }, args::text("url"));
  EXPECT_EQ(reply_of(value), std::make_pair(true, std::string("\"u!\"")));

  // A task command's argument errors arrive from the task, after dispatch returned.
  Call missing = make_call(app, "probe_task");
  args::run_in_task(std::move(missing.call), [](const std::string&) {}, args::text("url"));
  EXPECT_EQ(reply_of(missing).second,
            nlohmann::json("invalid args `url` for command `probe_task`: command probe_task missing required key url").dump());
  // Lets outstanding work finish before app, which the calls point to, is destroyed at the end of
  // the test.
  app.runtime().drain();
}

// The kind rides beside the text, also across the blocking pool; the text stays as it was.
TEST(Tasks, FailuresKeepTheirKind) {
  App app;
  Call pooled = make_call(app, "probe_task");
  args::run_in_pool(std::move(pooled.call), "p: ",
                    []() -> Status { return make_error(ErrorKind::NotFound, "File not found: a.md"); });
  EXPECT_EQ(reply_of(pooled), std::make_pair(false, std::string("\"File not found: a.md\"")));
  EXPECT_EQ(pooled.reply->kind, ErrorKind::NotFound);

  // The same check without a pool, and with a Result that carries a value type instead of a
  // Status.
  Call now = make_call(app, "probe_now");
  args::run_now(now.call, []() -> Result<std::string> { return make_error(ErrorKind::AlreadyExists, "File already exists: b"); });
  EXPECT_EQ(reply_of(now), std::make_pair(false, std::string("\"File already exists: b\"")));
  EXPECT_EQ(now.reply->kind, ErrorKind::AlreadyExists);

  // An error made without a kind is reported as Other, and its text is sent the same way.
  Call plain = make_call(app, "probe_now");
  args::run_now(plain.call, []() -> Status { return make_error("no kind"); });
  EXPECT_EQ(reply_of(plain), std::make_pair(false, std::string("\"no kind\"")));
  EXPECT_EQ(plain.reply->kind, ErrorKind::Other);
  app.runtime().drain();
}

TEST(HostCommands, HexColours) {
  struct Case {
    std::string text;
    std::optional<Rgba> colour;
  } cases[] = {
      {"#1e1e1e", Rgba{30, 30, 30, 255}},
      {"1e1e1e", Rgba{30, 30, 30, 255}},
      {"  #1E1E1E80\t", Rgba{30, 30, 30, 128}},
      {"\u00a0#ffffff\u2003", Rgba{255, 255, 255, 255}},
      {"##1e1e1e", std::nullopt},
      {"# 1e1e1e", std::nullopt},
      {"#fff", std::nullopt},
      {"#1e1e1e1", std::nullopt},
      {"", std::nullopt},
      {"#1e1e\xC3\xA9", std::nullopt},
      {"#1g1e1e", std::nullopt},
  };
  // Outer whitespace is trimmed, Unicode spaces included, then one optional # and exactly six or
  // eight hex digits must follow. 1e gives 30 and 80 gives 128; without an alpha pair alpha is
  // 255. The case ending in C3 A9 has six bytes after the #, so checking the length alone would
  // let it through.
  for (const auto& c : cases) {
    auto parsed = parse_hex_color(c.text);
    if (c.colour) {
      ASSERT_TRUE(parsed) << c.text;
      EXPECT_EQ(*parsed, *c.colour) << c.text;
    } else {
      ASSERT_FALSE(parsed) << c.text;
      EXPECT_EQ(parsed.error(), "invalid hex color: " + c.text);
    }
  }
}

TEST(HostCommands, PrintIsRefusedAndQuitAsksTheLoopToEnd) {
  App app;
  // Starts at a value the test does not expect, so the final 0 can only come from the exit
  // handler.
  int exit_code = -1;
  app.set_exit_handler([&](int code) {
    exit_code = code;
    return true;
  });
  Call print = make_call(app, "print_webview");
  // invoke_handler returns true because the name was found; that the command refuses to print is
  // told by the reply alone.
  ASSERT_TRUE(invoke_handler(print.call));
  EXPECT_EQ(reply_of(print), std::make_pair(false, std::string("\"unsupported-platform\"")));
  Call quit = make_call(app, "confirm_quit");
  ASSERT_TRUE(invoke_handler(quit.call));
  // A command with no result still answers, with the JSON null.
  EXPECT_EQ(reply_of(quit), std::make_pair(true, std::string("null")));
  EXPECT_EQ(exit_code, 0);
}
