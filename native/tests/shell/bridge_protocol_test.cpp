#include "shell/bridge_protocol.hpp"

#include <gtest/gtest.h>

namespace quivet {
namespace {

TEST(BridgeMessage, ReadsIdCommandArgumentsAndKey) {
  auto message = parse_bridge_message(R"({"id":7,"cmd":"file_read","args":{"vaultId":"v"},"key":"k1"})");
  ASSERT_TRUE(message) << message.error();
  EXPECT_EQ(message->id, 7u);
  EXPECT_EQ(message->cmd, "file_read");
  ASSERT_NE(message->args.find("vaultId"), nullptr);
  EXPECT_EQ(message->args.find("vaultId")->string, "v");
  EXPECT_EQ(message->key, "k1");

  auto bare = parse_bridge_message(R"({"id":1,"cmd":"platform_os"})");
  ASSERT_TRUE(bare);
  EXPECT_TRUE(bare->args.is_object());
  EXPECT_TRUE(bare->key.empty());
}

TEST(BridgeMessage, RefusesWhatCannotBeAnswered) {
  for (const char* text : {R"([1])", R"({"cmd":"x"})", R"({"id":-1,"cmd":"x"})", R"({"id":1.5,"cmd":"x"})",
                           R"({"id":"1","cmd":"x"})", R"({"id":1,"cmd":3})", "{", ""}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_bridge_message(text));
  }
}

TEST(BridgeScripts, CarryJsonAsEscapedStringLiterals) {
  // U+2028 ends a line inside a JavaScript string literal in older engines; quotes and
  // backslashes must not close the literal.
  EXPECT_EQ(settle_script(3, false, "\"a\\\"b\xE2\x80\xA8\""),
            R"(window.__QUIVET__&&window.__QUIVET__.__settle(3,false,"\"a\\\"b\u2028\"");)");
  EXPECT_EQ(dispatch_script("disk-changed", "{\"n\":1}"),
            R"(window.__QUIVET__&&window.__QUIVET__.__dispatch("disk-changed","{\"n\":1}");)");
  std::string script = bridge_script("abc\"def");
  EXPECT_NE(script.find(R"(const KEY = "abc\"def";)"), std::string::npos);
  EXPECT_EQ(script.find("__KEY__"), std::string::npos);
}

TEST(BridgeScripts, SplitsShellCommandNames) {
  std::string_view plugin, command;
  ASSERT_TRUE(split_plugin_command("plugin:window|minimize", plugin, command));
  EXPECT_EQ(plugin, "window");
  EXPECT_EQ(command, "minimize");
  EXPECT_FALSE(split_plugin_command("plugin:window", plugin, command));
  EXPECT_FALSE(split_plugin_command("window|minimize", plugin, command));
}

}  // namespace
}  // namespace quivet
