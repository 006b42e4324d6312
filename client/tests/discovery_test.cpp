#include "quivet_client/discovery.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>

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

// Nothing but a regular file is read: a FIFO in the file's place (with or without a link
// to it) must not hold the command, nor a device that never ends.
TEST(Discovery, RefusesWhatIsNotARegularFileWithoutWaiting) {
  TempDir dir;
  auto fifo = dir.path() / "cli.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto link = dir.path() / "link.json";
  std::filesystem::create_symlink(fifo, link);
  auto oversized = dir.path() / "big.json";
  std::ofstream(oversized) << kValid << std::string(kMaxCliJsonBytes, ' ');
  for (const std::filesystem::path& path : {fifo, link, std::filesystem::path("/dev/zero"), oversized}) {
    auto reading = std::async(std::launch::async, [path] { return read_cli_json(path).has_value(); });
    if (reading.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      // Free the reader so the test can end: a writer lets the open return.
      int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (writer >= 0) ::close(writer);
      FAIL() << path << " held the reader";
    }
    EXPECT_FALSE(reading.get()) << path;
  }
}

}  // namespace
}  // namespace quivet::client
