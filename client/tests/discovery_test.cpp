#include "quivet_client/discovery.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "temp_dir.hpp"

namespace quivet::client {
namespace {

constexpr const char* kValid =
    R"({"port":22361,"token":"abcdef0123","version":"0.1.0-alpha.4","appIdentifier":"com.zelto.quivet"})";

TEST(Discovery, ReadsTheFourKeys) {
  auto record = parse_cli_json(kValid);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->port, 22361);
  EXPECT_EQ(record->token, "abcdef0123");
  EXPECT_EQ(record->version, "0.1.0-alpha.4");
  EXPECT_EQ(record->app_identifier, "com.zelto.quivet");
  EXPECT_FALSE(record->pid);
  auto with_pid = parse_cli_json(R"({"port":1,"token":"t","version":"v","appIdentifier":"a","pid":4242})");
  ASSERT_TRUE(with_pid);
  EXPECT_EQ(with_pid->pid, 4242u);
  EXPECT_FALSE(parse_cli_json(R"({"port":1,"token":"t","version":"v","appIdentifier":"a","pid":-1})"));
  // Unknown keys and surrounding white space are fine.
  EXPECT_TRUE(parse_cli_json(
      " {\"extra\":[1],\"port\":1,\"token\":\"t\",\"version\":\"v\",\"appIdentifier\":\"a\"}\r\n\t"));
}

TEST(Discovery, RefusesMalformedFiles) {
  const std::vector<std::string> refused = {
      R"({"port":1,"token":"t","version":"v"})",                                   // missing key
      R"({"port":70000,"token":"t","version":"v","appIdentifier":"a"})",           // port out of range
      R"({"port":-1,"token":"t","version":"v","appIdentifier":"a"})",              // negative port
      R"({"port":"1","token":"t","version":"v","appIdentifier":"a"})",             // mistyped port
      R"({"port":1,"token":1,"version":"v","appIdentifier":"a"})",                 // mistyped token
      R"({"port":1,"port":2,"token":"t","version":"v","appIdentifier":"a"})",      // duplicate key
      R"({"port":1,"token":"t","version":"v","appIdentifier":"a"} x)",             // text after the object
      R"({"port":1,"token":"t","version":"v","appIdentifier":"a"}{})",             // a second object
      "\xEF\xBB\xBF" R"({"port":1,"token":"t","version":"v","appIdentifier":"a"})",  // byte-order mark
      R"({"port":1,"token":"t\r\nX-Evil: 1","version":"v","appIdentifier":"a"})",  // header injection
      R"({"port":1,"token":"a b","version":"v","appIdentifier":"a"})",             // space in token
      R"({"port":1,"token":"caf\u00e9","version":"v","appIdentifier":"a"})",       // non-ASCII token
      "{\"port\":1,\"token\":\"t\",\"version\":\"\xFF\",\"appIdentifier\":\"a\"}",  // not UTF-8
      "",
      "[]",
  };
  for (const auto& text : refused) EXPECT_FALSE(parse_cli_json(text)) << text;
}

TEST(Discovery, NeverFollowsALinkAtTheFile) {
  TempDir dir;
  auto real = dir.path() / "real.json";
  std::ofstream(real) << kValid;
  ASSERT_TRUE(read_cli_json(real));
  auto link = dir.path() / "cli.json";
  std::filesystem::create_symlink(real, link);
  EXPECT_FALSE(read_cli_json(link));
  EXPECT_FALSE(read_cli_json(dir.path() / "missing.json"));
  EXPECT_FALSE(read_cli_json(dir.path()));  // a folder
}

}  // namespace
}  // namespace quivet::client
