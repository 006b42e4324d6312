#include "shell/boot_block.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>

#include "app/start_up_state.hpp"
#include "shell/embedded_files.hpp"
#include "store/config.hpp"
#include "support/command_runner.hpp"

const quivet::EmbeddedFileTable& quivet_test_interface_files();

namespace quivet {
namespace {

constexpr std::string_view kOpen = "<script type=\"application/json\" id=\"quivet-boot\">";

std::string text_of(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The content of the page's boot element, as the page's HTML parser sees it: everything up
// to the first "</script" in any case.
std::string block_content(const std::string& page) {
  size_t open = page.find(kOpen);
  if (open == std::string::npos) return {};
  size_t start = open + kOpen.size();
  std::string lower = page;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  size_t end = lower.find("</script", start);
  return page.substr(start, end - start);
}

class StartUpState : public testing::AppFixture {};

// A vault path and a theme file with text that would end the element or a script line if
// it were written raw: the served page carries them escaped, and parsing gives them back.
TEST_F(StartUpState, TheServedEntryPageCarriesTheStateEscaped) {
  const std::string hostile = "/home/u/</script><script>alert(1)</script>\xE2\x80\xA8line\xE2\x80\xA9<!--x";
  Vault vault{"v1", "Notes </SCRIPT>", hostile, VaultMode::Edit, "#A78BFA"};
  ASSERT_TRUE(update_config(app, [&](Config& config) -> Status {
                config.vaults.push_back(vault);
                config.last_opened_file = LastOpenedFile{"v1", "a</script>.md"};
                return {};
              }).ok());
  const std::string theme = R"({"name":"</script><b>x</b>","colors":{}})";
  // An edit of the default dark theme, which the first screen may be painted in.
  temp.write("config/com.zelto.quivet/themes/vardeck-dark.json", theme);

  InterfaceResponse response =
      serve_interface_file(quivet_test_interface_files(), "", "quivet://localhost", "quivet://localhost/");
  ASSERT_EQ(response.key, kEntryPageKey);
  ASSERT_TRUE(insert_boot_block(response.body, start_up_state(app)));
  std::string page = text_of(response.body);

  std::string content = block_content(page);
  ASSERT_FALSE(content.empty()) << page;
  EXPECT_EQ(content.find('<'), std::string::npos) << content;
  EXPECT_EQ(content.find("\xE2\x80\xA8"), std::string::npos);
  EXPECT_EQ(content.find("\xE2\x80\xA9"), std::string::npos);
  // The element ends right after its content: nothing of the state leaked into the page.
  EXPECT_EQ(page.substr(page.find(kOpen) + kOpen.size() + content.size(), 9), "</script>");

  auto state = nlohmann::json::parse(content);
  EXPECT_EQ(state["config"]["vaults"][0]["path"], hostile);
  EXPECT_EQ(state["config"]["vaults"][0]["name"], "Notes </SCRIPT>");
  EXPECT_EQ(state["config"]["lastOpenedFile"]["relativePath"], "a</script>.md");
  EXPECT_EQ(state["userThemes"][0]["json"], theme);

  // Each part is what its command answers, so the page's later bridge calls agree with it.
  EXPECT_EQ(state["config"], testing::invoke(app, "config_load").value());
  EXPECT_EQ(state["settings"], testing::invoke(app, "settings_read").value());
  EXPECT_EQ(state["userThemes"], testing::invoke(app, "list_user_themes").value());
  EXPECT_EQ(state["platform"], testing::invoke(app, "platform_os").value());
}

// A folder of many large theme files must not ride in the entry page: only the themes the
// settings' slots name are carried, the rest come through the bridge's listing.
TEST_F(StartUpState, CarriesOnlyTheThemesOfTheSlots) {
  nlohmann::json settings = testing::invoke(app, "settings_read").value();
  settings["appearance"]["lightTheme"] = "paper";
  settings["appearance"]["darkTheme"] = "night";
  ASSERT_TRUE(testing::invoke(app, "settings_write", nlohmann::json{{"settings", settings}}).ok);
  for (const char* id : {"paper", "night", "other", "vardeck-dark"})
    temp.write(std::string("config/com.zelto.quivet/themes/") + id + ".json", std::string(R"({"name":")") + id + R"("})");
  auto state = nlohmann::json::parse(start_up_state(app));
  std::vector<std::string> carried;
  for (const auto& theme : state["userThemes"]) carried.push_back(theme["id"]);
  std::sort(carried.begin(), carried.end());
  EXPECT_EQ(carried, (std::vector<std::string>{"night", "paper"}));
  EXPECT_EQ(testing::invoke(app, "list_user_themes").value().size(), 4u);
}

TEST_F(StartUpState, LeavesOutWhatCannotBeRead) {
  app.set_config_dir_resolver([]() -> Result<std::filesystem::path> { return make_error("no folder"); });
  EXPECT_EQ(start_up_state(app), R"({"platform":"linux"})");
}

TEST(BootBlock, EscapesOnlyWhatTheScriptElementCannotHold) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {R"({"a":"b"})", R"({"a":"b"})"},
      {R"({"p":"</script>"})", R"({"p":"\u003c/script>"})"},
      {R"({"p":"<!--"})", R"({"p":"\u003c!--"})"},
      {"{\"p\":\"a\xE2\x80\xA8" "b\xE2\x80\xA9\"}", R"({"p":"a\u2028b\u2029"})"},
      // Other characters of the same lead byte stay as they are (U+2026, an ellipsis).
      {"{\"p\":\"\xE2\x80\xA6\xC3\xA9\"}", "{\"p\":\"\xE2\x80\xA6\xC3\xA9\"}"},
      // A truncated sequence at the end is copied, not read past.
      {"\xE2\x80", "\xE2\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(escape_for_script_element(c.in), c.out) << c.in;
}

TEST(BootBlock, GoesBeforeTheHeadsFirstScript) {
  const std::string element = boot_block_element("{}");
  const struct {
    std::string page;
    std::string expected;  // empty: the page is left as it is
  } cases[] = {
      {"<html><head><meta charset=\"utf-8\"><script>1</script></head><body><script>2</script></body></html>",
       "<html><head><meta charset=\"utf-8\">" + element + "<script>1</script></head><body><script>2</script></body></html>"},
      {"<HTML><HEAD><META charset=utf-8><SCRIPT src=a.js></SCRIPT></HEAD></HTML>",
       "<HTML><HEAD><META charset=utf-8>" + element + "<SCRIPT src=a.js></SCRIPT></HEAD></HTML>"},
      {"<html><head><title>t</title></head><body><script>2</script></body></html>",
       "<html><head><title>t</title>" + element + "</head><body><script>2</script></body></html>"},
      {"<html><body>no head</body></html>", ""},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> page(c.page.begin(), c.page.end());
    bool inserted = insert_boot_block(page, "{}");
    EXPECT_EQ(inserted, !c.expected.empty()) << c.page;
    EXPECT_EQ(text_of(page), c.expected.empty() ? c.page : c.expected);
  }
}

}  // namespace
}  // namespace quivet
