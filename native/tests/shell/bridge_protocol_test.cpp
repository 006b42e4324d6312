/*
 * Checks the text that passes between the page and the native side: a call's envelope is read into
 * a message, and an answer or event is written as JavaScript for the page. Reading has three
 * outcomes that the tests keep apart: an error when there is no usable id or key, a message with
 * refusal set when only the call is unreadable, and a message with cmd and args. A refusal keeps
 * the id, so the page's waiting call can still be settled. The tests share no state and can run in
 * any order.
 */
#include "shell/bridge_protocol.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace quivet {
namespace {

// The page's envelope: {id, key, call} with the call {cmd, args} as JSON text.
std::string envelope(std::string_view call, uint64_t id = 7) {
  // The call is encoded twice: dump() turns its JSON text into a JSON string, so {"cmd":"x"}
  // travels as "{\"cmd\":\"x\"}". That keeps a broken call from breaking the envelope around it.
  // dump() throws on invalid UTF-8, so call must be valid UTF-8 here.
  return R"({"id":)" + std::to_string(id) + R"(,"key":"k1","call":)" + nlohmann::json(std::string(call)).dump() + "}";
}

TEST(BridgeMessage, ReadsIdKeyCommandAndArguments) {
  auto message = parse_bridge_message(envelope(R"({"cmd":"file_read","args":{"vaultId":"v"}})"));
  ASSERT_TRUE(message) << message.error();
  EXPECT_EQ(message->id, 7u);
  EXPECT_EQ(message->key, "k1");
  EXPECT_FALSE(message->refusal);
  EXPECT_EQ(message->cmd, "file_read");
  ASSERT_NE(message->args.find("vaultId"), nullptr);
  EXPECT_EQ(message->args.find("vaultId")->string, "v");

  // A call may leave out args; it then reads as an empty object, so a command can look up
  // arguments without first asking whether there are any.
  auto bare = parse_bridge_message(envelope(R"({"cmd":"platform_os"})", 1));
  ASSERT_TRUE(bare);
  EXPECT_FALSE(bare->refusal);
  EXPECT_TRUE(bare->args.is_object());
}

TEST(BridgeMessage, DropsEnvelopesWithNobodyToAnswer) {
  // Some of these lack a call too, but that alone would give a refusal and not an error. What
  // fails them is the id (absent, negative, fractional or a string), the key (absent or a number),
  // or text that is no JSON object.
  for (const char* text : {R"([1])", R"({"key":"k","call":"{}"})", R"({"id":-1,"key":"k"})", R"({"id":1.5,"key":"k"})",
                           R"({"id":"1","key":"k"})", R"({"id":1,"call":"{}"})", R"({"id":1,"key":3})",
                           R"({"id":1,"cmd":"platform_os","args":{}})", "{", ""}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_bridge_message(text));
  }
}

TEST(BridgeMessage, RefusesCallsItCannotReadWithTheReadersText) {
  // 200 nested arrays are well-formed JSON, so only the reader's depth limit can turn this call
  // away. Without such a limit, nesting could use up the stack.
  std::string deep = R"({"cmd":"file_write","args":{"content":)" + std::string(200, '[') + std::string(200, ']') + "}}";
  struct Case {
    std::string call;
    std::string refusal;
  } cases[] = {
      {R"({"cmd":"file_write","args":{"content":"a\ud83d"}})", "unexpected end of hex escape at line 1 column 46"},
      {R"({"cmd":"file_write","args":{"content":"\ude00b"}})", "lone leading surrogate in hex escape"},
      {deep, "recursion limit exceeded"},
      {R"({"cmd":3,"args":{}})", "invalid type: integer `3`, expected a string"},
      {R"({"cmd":null})", "invalid type: null, expected a string"},
      {R"({"args":{}})", "missing field `cmd`"},
      {R"([1])", "invalid type: sequence"},
      {R"({"cmd":"x"} trailing)", "trailing characters"},
  };
  for (const auto& [call, refusal] : cases) {
    SCOPED_TRACE(call);
    auto message = parse_bridge_message(envelope(call, 12));
    ASSERT_TRUE(message) << message.error();
    EXPECT_EQ(message->id, 12u);
    ASSERT_TRUE(message->refusal);
    // A substring is enough, because the reader may add the position to its text.
    EXPECT_NE(message->refusal->find(refusal), std::string::npos) << *message->refusal;
  }
  // An absent call is not an absent id: the envelope can be answered, so it comes back as a
  // message with a refusal.
  auto without_call = parse_bridge_message(R"({"id":2,"key":"k1"})");
  ASSERT_TRUE(without_call);
  EXPECT_EQ(without_call->refusal, "bridge message without call");
}

TEST(BridgeMessage, APostedObjectsPartsReadAsItsTextWould) {
  // A note's text: long runs of plain characters between escapes, and text beyond ASCII.
  std::string note;
  // The raw strings hold JSON escapes, not the characters they stand for, while the \xE6\x97\xA5
  // bytes are plain UTF-8. The reader therefore has to join decoded escapes and copied runs
  // thousands of times in one string.
  for (int i = 0; i < 2000; ++i) note += "Line " + std::to_string(i) + R"( \"quoted\" \\ caf\u00e9 )" + "\xE6\x97\xA5" + R"(\n)";
  const std::string call = R"({"cmd":"file_write","args":{"content":")" + note + R"("}})";
  auto message = bridge_message_from_parts(9, "k1", call);
  EXPECT_FALSE(message.refusal);
  EXPECT_EQ(message.id, 9u);
  EXPECT_EQ(message.key, "k1");
  ASSERT_NE(message.args.find("content"), nullptr);
  // note is still in escaped form, so it is put in quotes and decoded by a second JSON library to
  // get the expected text independently.
  EXPECT_EQ(message.args.find("content")->string, nlohmann::json::parse("\"" + note + "\"").get<std::string>());
  // The same call inside an envelope is unescaped once more on its way in, and must still end as
  // the same content.
  auto from_text = parse_bridge_message(envelope(call, 9));
  ASSERT_TRUE(from_text);
  EXPECT_EQ(from_text->args.find("content")->string, message.args.find("content")->string);
  EXPECT_EQ(bridge_message_from_parts(4, "k1", std::nullopt).refusal, "bridge message without call");
}

TEST(BridgeScripts, LargeAnswersGoAsAsciiWithTheSameValue) {
  const std::string text = "plain \"quoted\" back\\slash caf\u00e9 \u201ctypographic\u201d \u65e5\u672c "
                           "\U0001F600 tab\tnew\nline";
  const std::string json = nlohmann::json(text).dump();  // UTF-8 beyond ASCII, as the commands write it
  const std::string ascii = ascii_json(json);
  for (unsigned char c : ascii) ASSERT_LT(c, 0x80);
  EXPECT_EQ(nlohmann::json::parse(ascii).get<std::string>(), text);
  EXPECT_NE(ascii.find("\\ud83d\\ude00"), std::string::npos);  // beyond the first plane: a surrogate pair
  // ASCII input comes back unchanged, with its brackets and quotes intact.
  EXPECT_EQ(ascii_json(R"({"a":[1,"b"]})"), R"({"a":[1,"b"]})");
  // Only where escaping makes the text smaller for the web view: not for ASCII, not for CJK.
  EXPECT_TRUE(ascii_json_is_smaller(json));
  EXPECT_FALSE(ascii_json_is_smaller(R"({"a":"plain"})"));
  // These five characters take 3 bytes each in UTF-8 and 2 in UTF-16, but 6 as an escape: 30 bytes
  // in place of 15 or 10.
  EXPECT_FALSE(ascii_json_is_smaller(nlohmann::json("\u65e5\u672c\u8a9e\u306e\u6587").dump()));
}

TEST(BridgeScripts, OnlyTheBridgesOwnRequestsAreTakenFromTheScheme) {
  struct Case {
    std::string_view path, method;
    BridgeRequest kind;
  };
  // Call needs the exact path and POST. Anything else below "/__quivet_bridge/" is Unknown, and
  // all other paths are None. The slash belongs to the prefix, which is why
  // "/__quivet_bridgework/call" is None.
  for (const Case& c : std::initializer_list<Case>{
           {"/__quivet_bridge/call", "POST", BridgeRequest::Call},
           {"/__quivet_bridge/call", "GET", BridgeRequest::Unknown},
           {"/__quivet_bridge/call/more", "POST", BridgeRequest::Unknown},
           {"/__quivet_bridge/", "POST", BridgeRequest::Unknown},
           {"/__quivet_bridgework/call", "POST", BridgeRequest::None},
           {"/index.html", "GET", BridgeRequest::None},
           {"/", "POST", BridgeRequest::None},
       })
    EXPECT_EQ(classify_bridge_request(c.path, c.method), c.kind) << c.method << " " << c.path;
}

TEST(BridgeScripts, CarryJsonAsEscapedStringLiterals) {
  // U+2028 ends a line inside a JavaScript string literal in older engines; quotes and
  // backslashes must not close the literal.
  EXPECT_EQ(settle_script(3, false, "\"a\\\"b\xE2\x80\xA8\""),
            R"(window.__QUIVET__&&window.__QUIVET__.__settle(3,false,"\"a\\\"b\u2028\"");)");
  // A kind adds a fourth argument; without one, as above, the script passes three.
  EXPECT_EQ(settle_script(4, false, "\"gone\"", "notFound"),
            R"(window.__QUIVET__&&window.__QUIVET__.__settle(4,false,"\"gone\"","notFound");)");
  EXPECT_EQ(dispatch_script("disk-changed", "{\"n\":1}"),
            R"(window.__QUIVET__&&window.__QUIVET__.__dispatch("disk-changed","{\"n\":1}");)");
  std::string script = bridge_script("abc\"def");
  // The key is written as an escaped literal too, so a quote in it cannot end the string early.
  EXPECT_NE(script.find(R"(const KEY = "abc\"def";)"), std::string::npos);
  EXPECT_NE(script.find("const LARGE = " + std::to_string(kLargeBridgeCall) + ";"), std::string::npos);
  EXPECT_NE(script.find(R"(location.origin + "/__quivet_bridge/call")"), std::string::npos);
  EXPECT_NE(script.find(R"(("__QUIVET_PAGE_BRIDGE__"))"), std::string::npos);
  // These are the template's placeholders. One left unfilled would reach the page as an unknown
  // name or a wrong path.
  for (std::string_view mark : {"__KEY__", "__LARGE__", "__PATH__", "__PAGE_BRIDGE__)", "__KEY_WAIT__"})
    EXPECT_EQ(script.find(mark), std::string::npos);
}

// A note's text sent beside its call's JSON is put back in its place; anything else is refused.
TEST(BridgeMessage, PutsATextSentBesideItsCallBackInPlace) {
  // The empty content marks where the text belongs. vaultId and after are there for the cases
  // below: one is text but not empty, the other a number.
  const std::string call = R"({"cmd":"file_write","args":{"vaultId":"v","content":"","after":1}})";
  const std::string text = "caf\xC3\xA9 \"quoted\"\n";
  // The bytes before the split are JSON and the rest is the text as it is, so its quotes and
  // newline need no escaping.
  auto message = bridge_message_with_text(3, "k", call + text, call.size(), "content");
  ASSERT_FALSE(message.refusal) << *message.refusal;
  EXPECT_EQ(message.id, 3u);
  EXPECT_EQ(message.cmd, "file_write");
  ASSERT_NE(message.args.find("content"), nullptr);
  EXPECT_EQ(message.args.find("content")->string, text);
  EXPECT_EQ(message.args.find("vaultId")->string, "v");

  // A split of call.size() + 4 falls between \xC3 and \xA9, after "caf" and half of the next
  // character. A split of 3 leaves only {"c as JSON.
  struct Case {
    const char* name;
    std::string text;
    size_t split;
    const char* argument;
  } cases[] = {
      {"no such argument", call + text, call.size(), "missing"},
      {"the argument is not empty", call + text, call.size(), "vaultId"},
      {"the argument is no text", call + text, call.size(), "after"},
      {"the split past the end", call + text, call.size() + text.size() + 1, "content"},
      {"the split inside a character", call + text, call.size() + 4, "content"},
      {"broken UTF-8 in the text", call + "caf\xC3", call.size(), "content"},
      {"no JSON", call + text, 3, "content"},
  };
  for (const auto& one : cases) {
    SCOPED_TRACE(one.name);
    auto refused = bridge_message_with_text(4, "k", one.text, one.split, one.argument);
    EXPECT_TRUE(refused.refusal);
    EXPECT_EQ(refused.id, 4u);
  }
}

TEST(BridgeMessage, TakesOnlyWholeCallIdsThePageCanCount) {
  EXPECT_EQ(call_id_from_number(0), 0u);
  EXPECT_EQ(call_id_from_number(42), 42u);
  EXPECT_EQ(call_id_from_number(static_cast<double>(kLargestCallId)), kLargestCallId);
  // Converting a negative, infinite or NaN double to an unsigned integer is undefined in C++, so
  // these must be refused before any cast. 1.5 would be cut to 1 and could settle another call.
  for (double number : {-1.0, 1.5, static_cast<double>(kLargestCallId) * 2, std::nan(""), std::numeric_limits<double>::infinity()}) {
    SCOPED_TRACE(number);
    EXPECT_FALSE(call_id_from_number(number));
  }
}

TEST(BridgeScripts, SplitsShellCommandNames) {
  std::string_view plugin, command;
  ASSERT_TRUE(split_plugin_command("plugin:window|minimize", plugin, command));
  EXPECT_EQ(plugin, "window");
  EXPECT_EQ(command, "minimize");
  // Both the "plugin:" prefix and the bar are required; each of these names lacks one.
  EXPECT_FALSE(split_plugin_command("plugin:window", plugin, command));
  EXPECT_FALSE(split_plugin_command("window|minimize", plugin, command));
}

}  // namespace
}  // namespace quivet
